// Random input for the maildrop's readers and parsers: the line reader against a plain
// reference, and every parser fed arbitrary bytes (run under the sanitizers to catch
// overruns). Seeds are fixed, so every run sees the same inputs.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <random>
#include <unistd.h>

#include "maildrop/classify.h"
#include "maildrop/maildrop.h"
#include "maildrop/maildrop_io.h"
#include "tests/maildrop/maildrop_fixture.h"

namespace cp::test {
namespace {

// One result of the reader: the text without its line end, how it ended (0 for no line end, 1 for
// LF, 2 for CR LF) and the position in the file of its first byte.
struct Piece {
    std::string text;
    int terminator;
    int64_t offset;
    bool operator==(const Piece &o) const {
        return text == o.text && terminator == o.terminator && offset == o.offset;
    }
};

// What the reader must return: lines cut at LF (one CR before it cut too), then split into
// pieces of `limit`; a line that fills whole pieces gets no empty piece after it.
std::vector<Piece> reference(const std::string &text, size_t limit) {
    std::vector<Piece> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        size_t start = pos;
        std::string line;
        int term;
        // Text after the last LF is a line with terminator 0, and a CR at its end stays in the
        // text. A text that ends with LF gets no extra empty line.
        if (nl == std::string::npos) {
            line = text.substr(pos);
            term = 0;
            pos = text.size();
        } else {
            line = text.substr(pos, nl - pos);
            term = 1;
            // Only one CR belongs to the line end: "a\r\r\n" gives "a\r" with terminator 2.
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
                term = 2;
            }
            pos = nl + 1;
        }
        // The loop below makes no piece for an empty line, so it is added here.
        if (line.empty()) {
            out.push_back({"", term, static_cast<int64_t>(start)});
            continue;
        }
        // Only the last piece carries the line's terminator. With limit 2, "abcde\r\n" at offset 0
        // gives "ab" (0, offset 0), "cd" (0, offset 2) and "e" (2, offset 4).
        for (size_t i = 0; i < line.size(); i += limit) {
            bool last = i + limit >= line.size();
            out.push_back({line.substr(i, limit), last ? term : 0, static_cast<int64_t>(start + i)});
        }
    }
    return out;
}

std::string random_text(std::mt19937 &rng, size_t size) {
    static const char alphabet[] = "ab.\r\n\n\r\0 x";
    std::string text;
    // sizeof counts the closing null, so the last index is sizeof - 2, here 9, the x. The null
    // inside the alphabet can be picked; LF and CR stand there twice to come up more often.
    std::uniform_int_distribution<int> pick(0, sizeof alphabet - 2), run(0, 40), longrun(0, 20000);
    while (text.size() < size) {
        // About one run in 50 may reach 20,000 bytes, longer than the 16384 given to the reader
        // below. A run of 0 puts two picked characters side by side, which is how CR LF pairs
        // arise.
        int n = rng() % 50 == 0 ? longrun(rng) : run(rng);
        text.append(static_cast<size_t>(n), 'y');
        text += alphabet[pick(rng)];
    }
    return text;
}

TEST(LineReader, MatchesTheReferenceOnRandomText) {
    TempDir dir;
    std::mt19937 rng(1939);
    for (int round = 0; round < 60; round++) {
        std::string text = random_text(rng, static_cast<size_t>(rng() % 120000));
        dir.write("t", text);
        for (size_t limit : {1u, 2u, 7u, 254u, 1023u, 8189u}) {
            // The file is opened anew for each limit, so every pass starts at offset 0.
            maildrop_detail::LineReader reader(maildrop_detail::LineReader::open_read(dir.file("t").c_str()), true,
                                               16384);
            ASSERT_TRUE(reader.valid());
            std::vector<Piece> got;
            const char *data;
            size_t length;
            // A piece takes at least one byte of the file, so a text of at most about 140,000
            // bytes stays far below the cap. The cap ends the loop if the reader never reports the
            // end.
            while (reader.next(data, length, limit) && got.size() < 10000000)
                got.push_back({std::string(data, length), reader.terminator(), reader.piece_offset()});
            std::vector<Piece> want = reference(text, limit);
            ASSERT_EQ(got.size(), want.size()) << "round " << round << " limit " << limit;
            for (size_t i = 0; i < got.size(); i++)
                ASSERT_TRUE(got[i] == want[i]) << "round " << round << " limit " << limit << " piece " << i
                                               << " offset " << want[i].offset;
        }
    }
}

// The length runs from 0 to max inclusive. About one byte in four comes from the 20 characters
// that headers, dates and cache records are built of, so that parsers get past their first check;
// the others can be any value, null included.
std::string random_bytes(std::mt19937 &rng, size_t max) {
    std::string s(static_cast<size_t>(rng() % (max + 1)), '\0');
    for (char &c : s)
        c = static_cast<char>(rng() % 4 == 0 ? "\r\n: \t.0123456789-+,\""[rng() % 20] : rng());
    return s;
}

TEST(RandomInput, ParsersTakeAnyBytes) {
    std::mt19937 rng(2047);
    for (int i = 0; i < 3000; i++) {
        std::string text = random_bytes(rng, 300);
        (void)parse_date_key(text.c_str());
        VzFlagsRecord r{};
        parse_vzflags_value(text.c_str(), r);
        // A length below the array's size shows that the name was ended inside the array.
        EXPECT_LT(std::strlen(r.name), sizeof r.name);
        // split_header_line takes a writable buffer, so it gets a copy and text stays as it was
        // for the reader below.
        std::string copy = text;
        (void)split_header_line(copy.data());
        // The size includes the string's closing null, so it is never 0, a size for which fmemopen
        // may fail.
        FILE *f = fmemopen(text.data(), text.size() + 1, "rb");
        ASSERT_NE(f, nullptr);
        (void)classify_message(f, r);
        std::fclose(f);
    }
}

class RandomMaildrop : public MaildropTest {};

TEST_F(RandomMaildrop, ScanCacheAndMarkReadTakeAnyMessage) {
    std::mt19937 rng(1734);
    for (int i = 0; i < 150; i++) {
        std::string header = random_bytes(rng, 3000);
        std::string message = header + "\r\n\r\nbody\r\n";
        // Every third message starts with a flags line, so that marking also meets a line that is
        // already there and holds random text.
        if (i % 3 == 0)
            message = "X-VZFLAGS: " + random_bytes(rng, 80) + "\r\n" + message;
        drop.write("A.CNM", message);
        drop.write("CORVANEP.CAC", random_bytes(rng, 2000));
        // Odd rounds select with SHOW, which makes the scan read headers; even rounds select
        // nothing, which leaves room for the random cache file to answer.
        s->selector_flags() = i % 2 ? uint32_t(SEL_SHOW) : 0u;
        std::snprintf(s->show_selector, sizeof s->show_selector, "*");
        ASSERT_EQ(scan(), 1);
        int result = mark_message_read(*s, drop.file("A.CNM").c_str());
        std::string after = drop.read("A.CNM");
        // A mark that reports success must leave a flags line in the file, while any other result
        // must leave each byte as it was.
        if (result == 1)
            EXPECT_NE(after.find("X-VZFLAGS: "), std::string::npos) << i;
        else
            EXPECT_EQ(after, message) << "a failed mark leaves the message: " << i;
        // Whatever the random header holds, the message ends with these 6 bytes, so rewriting the
        // header must not cut or move the end of the body.
        EXPECT_EQ(after.substr(after.size() - 6), "body\r\n") << i;
        ::unlink(drop.file("A.CNM").c_str());
    }
}

} // namespace
} // namespace cp::test
