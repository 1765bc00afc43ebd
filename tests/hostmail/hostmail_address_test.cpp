/* Header helpers: bare addresses, display names, address-list items and encoded-words, with
 * aliasing of output and input, bounded outputs, and arbitrary bytes.
 */
#include <cstring>
#include <atomic>
#include <random>
#include <thread>

#include "hostmail_fixture.h"

namespace hostmail_test {
namespace {

using host::hs_DecodeHeaderWords;
using host::hs_ExtractAddress;
using host::hs_ExtractAddressName;
using host::hs_NextListAddress;

class Address : public MailBase {};

// Input text and the exact output expected for it, shared by the address, name and encoded-word
// tables; an empty want means the helper must produce an empty string.
struct Pair {
    const char *in;
    const char *want;
};

TEST_F(Address, ExtractAddressTable) {
    const Pair cases[] = {
        {"John Doe <john@example.com>", "john@example.com"},
        {"john@example.com", "john@example.com"},
        {"  <john@example.com>  ", "john@example.com"},
        {"\"Doe, John\" <j@x.org>, other@y.org", "j@x.org"},
        {"friends: a@x.org, b@y.org;", "a@x.org"},
        {"a@b.example (Comment Name)", "a@b.example"},
        {"=?UTF-8?B?SsO2cmc=?= <j@x.de>", "j@x.de"},
        {"<>", ""},
        {"undisclosed-recipients:;", ""},
        {"", ""},
    };
    for (const auto &c : cases) {
        char out[1024];
        // The filler is not a terminator, so a helper that left the buffer untouched on "" or "<>"
        // would fail the comparison instead of passing by luck.
        std::memset(out, 'x', sizeof out);
        int got = hs_ExtractAddress(out, c.in, sizeof out);
        EXPECT_STREQ(out, c.want) << "in: " << c.in;
        // The return value has to agree with the text: nonzero exactly when an address was found,
        // so 0 for "<>", for a group without members and for empty input.
        EXPECT_EQ(got != 0, *c.want != 0) << "in: " << c.in;
    }
}

// The name comes from the text before the brackets, else from a trailing comment, else it is the
// address itself. Quotes are removed and encoded-words become UTF-8, so the ISO-8859-1 byte E9
// comes out as the two bytes C3 A9. "<>" has none of the three and gives an empty string.
TEST_F(Address, ExtractAddressNameTable) {
    const Pair cases[] = {
        {"John Doe <john@example.com>", "John Doe"},
        {"\"Doe, John\" <j@x.org>", "Doe, John"},
        {"john@example.com", "john@example.com"}, // no name: the address
        {"=?UTF-8?B?SsO2cmc=?= <j@x.de>", "J\xc3\xb6rg"},
        {"=?ISO-8859-1?Q?Andr=E9?= Pirard <PIRARD@vm1.ulg.ac.be>", "Andr\xc3\xa9 Pirard"},
        {"a@b.example (Comment Name)", "Comment Name"},
        {"<>", ""},
    };
    for (const auto &c : cases) {
        char out[1024];
        hs_ExtractAddressName(out, c.in, sizeof out);
        EXPECT_STREQ(out, c.want) << "in: " << c.in;
    }
}

TEST_F(Address, OutputMayBeTheInputAndIsBounded) {
    char buf[2048] = "Sales Team <sales@example.com>";
    // Output and input share one buffer, and the address sits behind the name, so the result has
    // to be moved to the front without destroying text still to be read. The buffer is refilled
    // before the next two calls because each one replaces its input.
    hs_ExtractAddress(buf, buf, 2047);
    EXPECT_STREQ(buf, "sales@example.com");
    std::strcpy(buf, "Sales Team <sales@example.com>");
    hs_ExtractAddressName(buf, buf, 2047);
    EXPECT_STREQ(buf, "Sales Team");
    std::strcpy(buf, "=?UTF-8?Q?caf=C3=A9?= au lait");
    hs_DecodeHeaderWords(buf, sizeof buf, buf, 0);
    EXPECT_STREQ(buf, "caf\xc3\xa9 au lait");

    char small[8];
    std::memset(small, '#', sizeof small);
    // The size counts the terminator. A result that doesn't fit is dropped whole, with 0 returned
    // and an empty string left behind, unlike decoded header text, which may be shortened.
    EXPECT_EQ(hs_ExtractAddress(small, "someone@example.com", 5), 0) << "a cut address is another address";
    EXPECT_STREQ(small, "");
    EXPECT_EQ(small[5], '#') << "wrote past the given size";
    EXPECT_EQ(hs_ExtractAddress(small, "a@b", 0), 0);
    EXPECT_EQ(small[0], '\0') << "size 0 must write nothing";
    EXPECT_EQ(hs_ExtractAddress(small, "a@b.cd", 7), 1) << "an address that just fits";
    EXPECT_STREQ(small, "a@b.cd");
}

// Text outside encoded-words passes through unchanged, and "_" in a Q word becomes a blank. Some
// expected strings are split into two literals because a hex escape takes in as many hex digits as
// follow: without the split, the "c" of "clair" would be read as part of \xa9.
TEST_F(Address, DecodeHeaderWordsTable) {
    const Pair cases[] = {
        {"=?ISO-8859-1?Q?Caf=E9?=", "Caf\xc3\xa9"},
        {"=?UTF-8?B?w6ljbGFpcg==?=", "\xc3\xa9" "clair"},
        {"Re: =?utf-8?q?Gr=C3=BC=C3=9Fe?= aus Bonn", "Re: Gr\xc3\xbc\xc3\x9f" "e aus Bonn"},
        {"=?UTF-8?Q?a?= =?UTF-8?Q?b?=", "ab"}, // blanks between encoded-words vanish
        {"=?UTF-8?Q?a_b?=", "a b"},
        {"plain subject", "plain subject"},
        {"", ""},
    };
    for (const auto &c : cases) {
        char out[1024];
        // Success is reported for plain and empty input too, so a nonzero return doesn't mean that
        // something was decoded.
        EXPECT_NE(hs_DecodeHeaderWords(out, sizeof out, c.in, 0), 0) << c.in;
        EXPECT_STREQ(out, c.want) << "in: " << c.in;
    }
}

TEST_F(Address, DecodedTextIsCutAtACharacterBoundary) {
    // "é" is two bytes in UTF-8: a 2-byte buffer holds one byte, so nothing of it.
    struct Case {
        int size;
        const char *want;
    } cases[] = {{1, ""}, {2, ""}, {3, "\xc3\xa9"}, {4, "\xc3\xa9" "c"}};
    // The word decodes to "éclair", 7 bytes. Size 3 has room for the two bytes of "é" and the
    // terminator, and size 4 adds the "c". The '#' at out[size] shows that the terminator also
    // stayed within the size.
    for (const auto &c : cases) {
        char out[16];
        std::memset(out, '#', sizeof out);
        hs_DecodeHeaderWords(out, c.size, "=?UTF-8?B?w6ljbGFpcg==?=", 0);
        EXPECT_STREQ(out, c.want) << "size " << c.size;
        EXPECT_EQ(out[c.size], '#') << "size " << c.size;
    }
}

// Walks a list as a caller would, feeding the returned position into the next call. An empty
// output is the end signal, which works because blank items are skipped inside hs_NextListAddress
// and not handed out. The guard turns a position that fails to advance into a failed comparison
// instead of an endless loop.
std::vector<std::string> list_items(const char *list) {
    std::vector<std::string> items;
    char out[1024];
    int pos = 0;
    for (int guard = 0; guard < 100; ++guard) {
        pos = hs_NextListAddress(out, list, pos);
        if (!*out)
            break;
        items.push_back(out);
    }
    return items;
}

TEST_F(Address, NextListAddressTable) {
    struct Case {
        const char *list;
        std::vector<std::string> want;
    } cases[] = {
        {"a@x.org", {"a@x.org"}},
        {"a@x.org, b@y.org,c@z.org", {"a@x.org", "b@y.org", "c@z.org"}},
        {"\"Doe, John\" <j@x.org>, b@y.org", {"\"Doe, John\" <j@x.org>", "b@y.org"}},
        {"(comment, with comma) a@x.org, b@y.org", {"(comment, with comma) a@x.org", "b@y.org"}},
        {"<@r1.example,@r2.example:x@y.org>, z@w.org", {"<@r1.example,@r2.example:x@y.org>", "z@w.org"}},
        {"team: a@x.org, b@y.org; c@z.org", {"a@x.org", "b@y.org", "c@z.org"}},
        {"undisclosed-recipients:;", {}},
        {"a@x.org, , ,b@y.org,", {"a@x.org", "b@y.org"}},
        {"\tTab <t@x.org>\t", {"Tab <t@x.org>"}},
        {"", {}},
        {"\"unterminated, quote <q@x.org>", {"\"unterminated, quote <q@x.org>"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(list_items(c.list), c.want) << "list: " << c.list;
}

TEST_F(Address, NextListAddressPositionsOutsideTheListGiveNothing) {
    char out[1024] = "x";
    // Position 3 is the terminator of "a@b", the normal end of a walk, and it comes back
    // unchanged. For positions far outside the list just the empty output is required. Refilling
    // out with "x" shows that the call itself cleared it.
    EXPECT_EQ(hs_NextListAddress(out, "a@b", 3), 3);
    EXPECT_STREQ(out, "");
    std::strcpy(out, "x");
    hs_NextListAddress(out, "a@b", 1000);
    EXPECT_STREQ(out, "");
    std::strcpy(out, "x");
    hs_NextListAddress(out, "a@b", -5);
    EXPECT_STREQ(out, "");
    hs_NextListAddress(out, nullptr, 0);
    EXPECT_STREQ(out, "");
}

TEST_F(Address, ListItemsReduceToBareAddressesAsTheSubmissionDoes) {
    const char *to = "Ann <ann@x.org>, \"Bo, B.\" <bo@y.org>, crew: cy@z.org;";
    std::vector<std::string> got;
    char out[2048];
    int pos = 0;
    for (int guard = 0; guard < 20; ++guard) {
        pos = hs_NextListAddress(out, to, pos);
        if (!*out)
            break;
        // Reduces the item in place. The list is a separate string, so overwriting out doesn't
        // disturb pos for the next call.
        hs_ExtractAddress(out, out, 2047);
        got.push_back(out);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"ann@x.org", "bo@y.org", "cy@z.org"}));
}

// An item longer than the item buffer is never cut: its first part ("bob" of "bob   ...
// @example.com") would be routed as a local user. It comes back as its bare address, or not
// at all when even that does not fit; the items after it are still given.
TEST_F(Address, OverlongListItemsAreNeverCut) {
    // 1100 blanks make "bob" + blanks + "@example.com" 1115 characters long, more than the 1024
    // bytes an item may take, while the address without its blanks is 15.
    const std::string blanks(1100, ' ');
    const std::string long_name = "\"" + std::string(1500, 'n') + "\" <ann@x.org>";
    const std::string long_local = std::string(1100, 'l') + "@x.org";
    struct Case {
        const char *label;
        std::string list;
        std::vector<std::string> want;
    } cases[] = {
        {"blanks inside the address", "bob" + blanks + "@example.com", {"bob@example.com"}},
        {"blanks before the next item", "bob" + blanks + "@example.com, cy@z.org", {"bob@example.com", "cy@z.org"}},
        {"a long display name", long_name + ", cy@z.org", {"ann@x.org", "cy@z.org"}},
        {"an address too long to keep", long_local + ", cy@z.org", {"cy@z.org"}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> got;
        char out[2048];
        int pos = 0;
        for (int guard = 0; guard < 20; ++guard) {
            pos = hs_NextListAddress(out, c.list.c_str(), pos);
            if (!*out)
                break;
            // out is larger than the 1024 bytes hs_NextListAddress may fill, so an overrun is
            // caught by its length here instead of corrupting the stack.
            ASSERT_LT(std::strlen(out), 1024u) << c.label;
            hs_ExtractAddress(out, out, 2047);
            got.push_back(out);
        }
        EXPECT_EQ(got, c.want) << c.label;
    }
}

TEST_F(Address, AnyBytesInStayWithinTheBuffers) {
    // A fixed seed gives the same inputs on each run, so a failing round can be repeated.
    std::mt19937 rng(20261222);
    // Mostly characters that steer the parsers: brackets, quotes, separators, line ends and pieces
    // of encoded-words. One byte in four is drawn from 1 to 255 instead; 0 is left out because it
    // would end the C string early.
    const char alphabet[] = "<>\"(),:;@\\ \t\r\n=?QBab.\x80\xc3\xff";
    constexpr int kSize = 64;
    for (int round = 0; round < 3000; ++round) {
        std::string in;
        int len = static_cast<int>(rng() % 200);
        for (int i = 0; i < len; ++i)
            in += rng() % 4 == 0 ? static_cast<char>(rng() % 255 + 1) : alphabet[rng() % (sizeof alphabet - 1)];
        // The 8 bytes past kSize keep their '#' unless a helper writes beyond the size it was
        // told. They are checked once after all three calls.
        char out[kSize + 8];
        std::memset(out, '#', sizeof out);
        hs_ExtractAddress(out, in.c_str(), kSize);
        ASSERT_LT(std::strlen(out), static_cast<size_t>(kSize));
        hs_ExtractAddressName(out, in.c_str(), kSize);
        ASSERT_LT(std::strlen(out), static_cast<size_t>(kSize));
        hs_DecodeHeaderWords(out, kSize, in.c_str(), 0);
        ASSERT_LT(std::strlen(out), static_cast<size_t>(kSize));
        for (int i = kSize; i < kSize + 8; ++i)
            ASSERT_EQ(out[i], '#') << "wrote past the buffer for input of " << in.size() << " bytes";
        char item[1024];
        int pos = 0;
        for (int guard = 0; guard < 300; ++guard) {
            int next = hs_NextListAddress(item, in.c_str(), pos);
            if (!*item)
                break;
            // While items are given, the position must grow. Inputs have at most 199 bytes, so
            // with steps of at least one the walk ends well before the guard of 300.
            ASSERT_GT(next, pos) << "no progress";
            pos = next;
        }
    }
}

TEST_F(Address, SessionsMayCallTheHelpersAtOnce) {
    // Counts mismatches from all threads, hence atomic. The calls alternate between two character
    // sets and between names, words and groups, so state shared between calls would show up as a
    // wrong string.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                char out[256];
                hs_ExtractAddressName(out, "=?ISO-8859-1?Q?Andr=E9?= <a@x.org>", sizeof out);
                if (std::strcmp(out, "Andr\xc3\xa9") != 0)
                    ++wrong;
                hs_DecodeHeaderWords(out, sizeof out, "=?KOI8-R?B?8NLJ18XU?=", 0);
                if (std::strcmp(out, "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82") != 0)
                    ++wrong;
                hs_ExtractAddress(out, "list: a@x.org, b@y.org;", sizeof out);
                if (std::strcmp(out, "a@x.org") != 0)
                    ++wrong;
            }
        });
    // Joining comes before the count is read, and before the locals captured by reference go out
    // of scope.
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
} // namespace hostmail_test
