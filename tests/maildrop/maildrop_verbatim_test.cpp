// The run of lines RETR passes on as stored, against a plain line-by-line reading of the same
// bytes: random blocks of line ends, CRs, dots and text, at every length and start, so that
// every place of a stop inside and across the 64-byte blocks and the tail is met.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "maildrop/maildrop_verbatim.h"

namespace cp::maildrop_detail {
namespace {

// Line by line: whole lines that end in CR LF and do not start with '.'.
size_t reference(const char *data, size_t length) {
    size_t done = 0;
    while (done < length && data[done] != '.') {
        const void *lf = std::memchr(data + done, '\n', length - done);
        if (!lf)
            break;
        size_t end = static_cast<size_t>(static_cast<const char *>(lf) - data);
        if (end == done || data[end - 1] != '\r')
            break;
        done = end + 1;
    }
    return done;
}

TEST(VerbatimLines, Table) {
    struct Case {
        std::string data;
        size_t want;
    };
    const Case cases[] = {
        {"", 0},
        {".dot\r\n", 0},
        {"\n", 0},
        {"\r\n", 2},
        {"a\r\nb\r\n", 6},
        {"a\r\n.b\r\n", 3},
        {"a\r\nb\nc\r\n", 3},
        {"a\r\nb\rc\r\n", 8},
        {"a\r\nno end", 3},
        {"a\r\n\n", 3},
        {std::string(100, 'x') + "\r\n" + std::string(100, 'y') + "\r\n.", 204},
        {std::string(63, 'x') + "\n" + std::string(100, 'y') + "\r\n", 0},
        {std::string(62, 'x') + "\r\n." + std::string(100, 'y') + "\r\n", 64},
    };
    for (const auto &c : cases)
        EXPECT_EQ(verbatim_lines(c.data.data(), c.data.size()), c.want) << testing::PrintToString(c.data);
}

TEST(VerbatimLines, AgreesWithLineByLineReading) {
    std::mt19937 random(27);
    const char alphabet[] = {'a', 'b', '\r', '\n', '.', 'z', ' ', '\t'};
    for (int round = 0; round < 4000; round++) {
        // Mostly good lines of random length, with a stop (bare LF, dot, lone CR) now and then.
        std::string data;
        const size_t size = random() % 400;
        while (data.size() < size) {
            const int kind = static_cast<int>(random() % 40);
            if (kind == 0)
                data += alphabet[random() % sizeof alphabet];
            else if (kind == 1)
                data += ".";
            else
                data += std::string(random() % 90, 'x') + "\r\n";
        }
        // The whole block, and every start and end inside it that begins a line.
        for (size_t from = 0; from <= data.size(); from++) {
            if (from > 0 && data[from - 1] != '\n')
                continue;
            const size_t length = data.size() - from;
            ASSERT_EQ(verbatim_lines(data.data() + from, length), reference(data.data() + from, length))
                << "round " << round << " from " << from << ": " << testing::PrintToString(data.substr(from));
        }
    }
}

} // namespace
} // namespace cp::maildrop_detail
