// Text helpers: parse_line, the two tokenisers, quote_string's round trip, matchstr2 and the
// trimming functions, as case tables ("got X, want Y").
#include "platform/baselib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// keyword and value are compared only where ok is 1; for a refused line the test demands nothing
// of the buffers.
struct ParseCase {
    const char *line;
    char separator;
    int ok;
    const char *keyword;
    const char *value;
};

TEST(ParseLine, SplitsKeywordAndValue)
{
    const ParseCase cases[] = {
        {"Server_Port: 110\r\n", ':', 1, "Server_Port", "110"},
        {"Timeout : 30\n", ':', 1, "Timeout", "30"},
        {"  MYNAME :  mail.example.com  \r\n", ':', 1, "MYNAME", "mail.example.com"},
        {"SCRATCH:\t/var/tmp/corvane\t\r", ':', 1, "SCRATCH", "/var/tmp/corvane"},
        {"LOGFILE: a value  with blanks inside \n", ':', 1, "LOGFILE", "a value  with blanks inside"},
        {"INTERFACE: 127.0.0.1:110", ':', 1, "INTERFACE", "127.0.0.1:110"},
        {"KEY:", ':', 1, "KEY", ""},
        {"KEY :   \r\n", ':', 1, "KEY", ""},
        {"Two words: x", ':', 1, "Two words", "x"},
        {"", ':', 0, "", ""},
        {"   \t\r\n", ':', 0, "", ""},
        {"\r\n", ':', 0, "", ""},
        {"no separator here\r\n", ':', 0, "", ""},
        {": value without keyword", ':', 0, "", ""},
        {"   : value", ':', 0, "", ""},
        {"; comment: ignored", ':', 0, "", ""},
        {"# comment: ignored", ':', 0, "", ""},
        {"key=value", '=', 1, "key", "value"},
        {"key: value", '=', 0, "", ""},
        {"\xff\xfe: \x01\x80", ':', 1, "\xff\xfe", "\x01\x80"},
    };
    for (const auto &c : cases) {
        // The buffers start with text in them, so the empty value of "KEY:" passes only if
        // parse_line writes it.
        char keyword[64] = "junk";
        char value[120] = "junk";
        int got = parse_line(c.line, keyword, sizeof keyword, value, sizeof value, c.separator);
        EXPECT_EQ(got != 0, c.ok != 0) << "line \"" << c.line << "\"";
        if (c.ok) {
            EXPECT_STREQ(keyword, c.keyword) << "line \"" << c.line << "\"";
            EXPECT_STREQ(value, c.value) << "line \"" << c.line << "\"";
        }
    }
}

TEST(ParseLine, CutsPartsToTheirSizes)
{
    // The sizes include the terminator, so five bytes keep "LONG" and four keep "lon". Cutting a
    // part is no failure: the call still returns nonzero.
    char keyword[5];
    char value[4];
    keyword[4] = value[3] = '\0';
    ASSERT_TRUE(parse_line("LONGKEYWORD : long value\r\n", keyword, sizeof keyword, value, sizeof value, ':'));
    EXPECT_STREQ(keyword, "LONG");
    EXPECT_STREQ(value, "lon");
    EXPECT_EQ(parse_line(nullptr, keyword, 5, value, 4, ':'), 0);
}

// Every token get_token_2 yields for a text, from position 0 until it reports none.
std::vector<std::string> tokens2(const char *text, const char *delims, const char *specials, int size = 256)
{
    // A positive result is the position to continue from and is passed back as the next start;
    // zero or less means there are no more tokens. `size` may be smaller than the buffer, which
    // lets callers test cut tokens.
    std::vector<std::string> out;
    int pos = 0;
    for (int guard = 0; guard < 1000; ++guard) {
        char token[256];
        int next = get_token_2(text, delims, specials, token, size, pos, 0);
        if (next <= 0)
            break;
        // Each position must lie beyond the last, even for an empty token: in ",x" the first call
        // has to step over the comma.
        EXPECT_GT(next, pos) << "no progress in \"" << text << "\"";
        out.emplace_back(token);
        pos = next;
    }
    return out;
}

// Delimiters separate tokens and vanish, while a character in `specials` ends a token and is then
// returned as a token of its own.
struct TokenCase {
    const char *text;
    const char *delims;
    const char *specials;
    std::vector<std::string> want;
};

TEST(GetToken2, SplitsItems)
{
    // "a,,b," gives three tokens: the doubled comma makes an empty one, but the final comma starts
    // no fourth. After a special, the next delimiter adds no empty token, so "UNREAD) ,NEW" gives
    // "UNREAD", ")" and "NEW". Inside quotes a comma is plain text and \x2C is read as one. \x00
    // yields nothing, and \xZZ, not being hexadecimal, loses only its backslash. A missing closing
    // quote makes the token run to the end of the text.
    const TokenCase cases[] = {
        {"1,\"A.CNM\",,12,34", ",", "", {"1", "A.CNM", "", "12", "34"}},
        {"a,,b,", ",", "", {"a", "", "b"}},
        {",x", ",", "", {"", "x"}},
        {"", ",", "", {}},
        {"   ", ",", "", {}},
        {"UNREAD) ,NEW", ",", ")", {"UNREAD", ")", "NEW"}},
        {"new, urgent)", ",", ")", {"new", "urgent", ")"}},
        {"FROM=sales, SUBJECT=weekly)", ",", ")", {"FROM=sales", "SUBJECT=weekly", ")"}},
        {"FROM = sales", " =", "", {"FROM", "sales"}},
        {"FROM=sales", " =", "", {"FROM", "sales"}},
        {"\"a,b\",c", ",", "", {"a,b", "c"}},
        {"\"say \\\"hi\\\"\",\"back\\\\slash\"", ",", "", {"say \"hi\"", "back\\slash"}},
        {"\"a\\x2Cb\\x0D\\x0A\"", ",", "", {"a,b\r\n"}},
        {"\"unterminated,rest", ",", "", {"unterminated,rest"}},
        {"\"ends in backslash\\", ",", "", {"ends in backslash"}},
        {"\"glued\"tail,next", ",", "", {"gluedtail", "next"}},
        {"\"a\" , \"b\" ", ",", "", {"a", "b"}},
        {"x)y,z", ",", ")", {"x", ")", "y", "z"}},
        {") )", ",", ")", {")", ")"}},
        {"\"\\x00\\xZZ\"", ",", "", {"xZZ"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tokens2(c.text, c.delims, c.specials), c.want) << "text \"" << c.text << "\"";
}

TEST(GetToken2, CutsLongTokensAndKeepsPosition)
{
    // Size 4 keeps three characters, but the whole token is consumed, so the next one is "gh" and
    // not "def". Quoted text behaves the same.
    EXPECT_EQ(tokens2("abcdef,gh", ",", "", 4), (std::vector<std::string>{"abc", "gh"}));
    EXPECT_EQ(tokens2("\"abcdef\",gh", ",", "", 4), (std::vector<std::string>{"abc", "gh"}));
    char token[8];
    // A start beyond the text, a negative start and a null text all count as having no token.
    EXPECT_LE(get_token_2("abc", ",", "", token, sizeof token, 99, 0), 0);
    EXPECT_LE(get_token_2("abc", ",", "", token, sizeof token, -1, 0), 0);
    EXPECT_LE(get_token_2(nullptr, ",", "", token, sizeof token, 0, 0), 0);
}

TEST(QuoteString, ReadsBackThroughGetToken2)
{
    // "\\x41" must come back as those four characters and not as "A", so quote_string has to
    // escape the backslash itself. The blanks at either end survive only inside quotes, as
    // get_token_2 trims them from bare text.
    const char *names[] = {
        "A0000001.CNM", "", "a,b", ",,,", "say \"hi\"", "back\\slash", "\\", "\"", "trailing\\",
        " leading blank", "trailing blank ", "tab\there", "line\nbreak\r", "x)y", "\\x41", "\x7f\x80\xff",
    };
    for (const char *name : names) {
        char quoted[128];
        quote_string(name, quoted, sizeof quoted);
        std::string q = quoted;
        // Stricter than reading back needs: get_token_2 would accept a comma between quotes, yet
        // the quoted form may hold no comma or line end at all.
        EXPECT_EQ(q.find(','), std::string::npos) << "quoted " << q;
        EXPECT_EQ(q.find('\n'), std::string::npos) << "quoted " << q;
        EXPECT_EQ(q.find('\r'), std::string::npos) << "quoted " << q;
        // As the cache writes an entry: type, the name twice, a number.
        std::string line = "1," + q + "," + q + ",42";
        // Having the name twice with a number behind it shows that each quoted field ends exactly
        // where it should.
        std::vector<std::string> want = {"1", name, name, "42"};
        EXPECT_EQ(tokens2(line.c_str(), ",", ""), want) << "line " << line;
    }
}

TEST(QuoteString, EmptyTextIsAnEmptyField)
{
    // The buffer starts as "junk" so that the empty result has to be written. Empty text gives no
    // pair of quotes, just nothing between two commas.
    char quoted[16] = "junk";
    EXPECT_STREQ(quote_string("", quoted, sizeof quoted), "");
}

TEST(QuoteString, CutShortStillReadsBack)
{
    // Whatever the size, the form keeps its closing quote and never splits an escape.
    const char *name = "ab\"c\\d,e";
    // The sizes run from room for the terminator alone to more than enough, so the cut falls at
    // each possible place. At size 1 the result is "", the line is ",next", and the tokens are ""
    // and "next".
    for (int size = 1; size <= 24; ++size) {
        char quoted[32];
        memset(quoted, 'Z', sizeof quoted);
        quote_string(name, quoted, size);
        ASSERT_LT(strlen(quoted), static_cast<size_t>(size)) << "size " << size;
        // The byte just past the given size was set to 'Z' and must still hold it.
        EXPECT_EQ(quoted[size], 'Z') << "wrote past size " << size;
        std::string line = std::string(quoted) + ",next";
        auto got = tokens2(line.c_str(), ",", "");
        ASSERT_EQ(got.size(), 2u) << "size " << size << " quoted " << quoted;
        EXPECT_EQ(got[1], "next") << "size " << size << " quoted " << quoted;
        // What survives the cut must be a prefix of the name; half an escape would read back as
        // characters the name does not have there.
        EXPECT_EQ(std::string(name).substr(0, got[0].size()), got[0]) << "size " << size;
    }
}

TEST(GetToken, SplitsAtAnyDelimiter)
{
    const char *text = "a b,c,,d";
    std::vector<std::string> got;
    int pos = 0;
    char token[16];
    // get_token moves `pos` on by itself and returns 0 when no token is left, unlike get_token_2,
    // which returns the new position.
    for (int guard = 0; guard < 100 && get_token(text, &pos, " ,", token, sizeof token); ++guard)
        got.emplace_back(token);
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c", "", "d"}));
    pos = 0;
    // Only three letters fit, but the position goes to 8, the end of the text, so the rest of a
    // cut token is not returned as another one.
    ASSERT_TRUE(get_token("abcdefgh", &pos, ",", token, 4));
    EXPECT_STREQ(token, "abc");
    EXPECT_EQ(pos, 8);
}

struct MatchCase {
    const char *pattern;
    const char *text;
    bool want;
};

TEST(Matchstr2, Wildcards)
{
    // '*' stands for any run, even an empty one, '?' for exactly one character, and the pattern
    // must cover the whole text: "*a*b*c" fails on "xaybzcd" because of the final 'd'. For "*ab"
    // on "aab" a first try at the start fails at the second 'a', so the star has to take one
    // character and try again.
    const MatchCase cases[] = {
        {"*", "", true},
        {"*", "anything", true},
        {"", "", true},
        {"", "a", false},
        {"*.CNM", "0001.cnm", true},
        {"*.CNM", "0001.CNM.bak", false},
        {"*sales*", "From: Sales Dept <s@example.com>", true},
        {"*sales*", "From: someone", false},
        {"*WEEKLY*", "Subject: the weekly report", true},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"?", "", false},
        {"*a*b*c", "xaybzc", true},
        {"*a*b*c", "xaybzcd", false},
        {"a*", "b", false},
        {"**x", "x", true},
        {"x*", "x", true},
        {"*ab", "aab", true},
        {"\xc4*", "\xc4\x01", true},
        {"\xc4", "\xe4", false}, // only ASCII letters fold
    };
    for (const auto &c : cases)
        EXPECT_EQ(matchstr2(c.pattern, c.text) != 0, c.want)
            << "pattern \"" << c.pattern << "\" text \"" << c.text << "\"";
    // A null pattern or text is no match, not even for each other's plain text.
    EXPECT_EQ(matchstr2(nullptr, "a"), 0);
    EXPECT_EQ(matchstr2("a", nullptr), 0);
}

TEST(Matchstr2, ManyStarsOnALongTextEnd)
{
    // Trying every placement of eight 'a's among 5000 would practically never end, so this test
    // finishes only if the matcher limits its backtracking. Without the final 'b' the same text
    // matches.
    std::string text(5000, 'a');
    EXPECT_EQ(matchstr2("*a*a*a*a*a*a*a*a*b", text.c_str()), 0);
    EXPECT_NE(matchstr2("*a*a*a*a*a*a*a*a*", text.c_str()), 0);
}

struct TrimCase {
    const char *in;
    const char *newline;
    const char *whitespace;
};

TEST(Trim, LineEndsAndWhitespace)
{
    // trim_newline removes any run of '\r' and '\n' and stops at the first other character, so
    // "text \t\r\n" keeps its blank and tab. trim_trailing_whitespace removes those too. Neither
    // touches leading blanks.
    const TrimCase cases[] = {
        {"text\r\n", "text", "text"},
        {"text\n", "text", "text"},
        {"text\r", "text", "text"},
        {"text\r\n\r\n", "text", "text"},
        {"text \t\r\n", "text \t", "text"},
        {"  inner  ", "  inner  ", "  inner"},
        {"", "", ""},
        {"\r\n", "", ""},
    };
    for (const auto &c : cases) {
        // Both functions cut the text in place, so each gets its own writable copy. The string's
        // own length does not change, which is why the results are compared through c_str().
        std::string a = c.in, b = c.in;
        trim_newline(a.data());
        trim_trailing_whitespace(b.data());
        EXPECT_STREQ(a.c_str(), c.newline) << "trim_newline \"" << c.in << "\"";
        EXPECT_STREQ(b.c_str(), c.whitespace) << "trim_trailing_whitespace \"" << c.in << "\"";
    }
    // A blank, a tab and a blank come before the 'x', hence an offset of 3.
    const char *t = " \t x y";
    EXPECT_EQ(skipws(t), t + 3);
    const char *n = "\n x"; // only blanks and tabs are skipped
    EXPECT_EQ(skipws(n), n);
}

// Each character's length and whether a terminal acts on it: C0, DEL and C1, the last raw
// (an 8-bit control) or in UTF-8, while the continuation bytes of other UTF-8 characters
// (0x9B in U+011B) and an 8-bit character set's letters are plain text.
TEST(TextChar, ControlCharactersInEveryForm)
{
    // `length` is that of the first character only, so "\x1b[2J" gives 1. C2 9B decodes to 2 * 64
    // + 27 = 0x9B, a control, while C4 9B decodes to 4 * 64 + 27 = 0x11B, a letter. Malformed
    // sequences count as one byte, judged by itself. Some literals are split because a hex escape
    // would otherwise take the following '2' as another digit.
    struct Case {
        const char *label;
        std::string text;
        int length, control;
    } cases[] = {
        {"letter", "a", 1, 0},
        {"escape", "\x1b[2J", 1, 1},
        {"tab", "\t", 1, 1},
        {"DEL", "\x7f", 1, 1},
        {"raw CSI", "\x9b" "2J", 1, 1},
        {"raw NEL", "\x85", 1, 1},
        {"UTF-8 CSI", "\xc2\x9b" "2J", 2, 1},
        {"UTF-8 U+0080", "\xc2\x80", 2, 1},
        {"UTF-8 no-break space", "\xc2\xa0", 2, 0},
        {"e with caron (0x9B inside)", "\xc4\x9b", 2, 0},
        {"three bytes", "\xe2\x82\xac", 3, 0},
        {"four bytes", "\xf0\x9f\x98\x80", 4, 0},
        {"Latin-1 letter", "\xe9t\xe9", 1, 0},
        {"lead byte cut short", std::string("\xc2", 1), 1, 0},
        {"overlong form of CSI", "\xc0\x9b", 1, 0},
        {"surrogate", "\xed\xa0\x80", 1, 0},
    };
    for (const auto &c : cases) {
        // Starts at -1, which is neither answer, so text_char has to store a result in every case.
        int control = -1;
        EXPECT_EQ(text_char(c.text.data(), c.text.size(), &control), c.length) << c.label;
        EXPECT_EQ(control, c.control) << c.label;
    }
    int control = -1;
    // With no bytes to read the length is 0. The control pointer may be null when only the length
    // is wanted.
    EXPECT_EQ(text_char("x", 0, &control), 0);
    EXPECT_EQ(text_char("\xc2\x9b", 1, nullptr), 1) << "a sequence past the length is not read";
    // What follows a cut sequence is judged on its own: the 0x9B is a raw control.
    const char cut[] = "\xc2" "\xe0\x9b";
    // E0 opens a three-byte sequence but only one byte follows within the length, so it counts
    // alone. The next call then starts at 9B.
    EXPECT_EQ(text_char(cut + 1, 2, &control), 1);
    EXPECT_EQ(text_char(cut + 2, 1, &control), 1);
    EXPECT_EQ(control, 1);
}

TEST(TextHelpers, TakeAnyBytesWithinTheirSizes)
{
    // Random texts built from the characters the parsers treat specially, plus any byte;
    // the sanitizers catch a read or write out of bounds, the checks a lost terminator.
    const char alphabet[] = "\"\\,=:;#) \t\r\nxX*?\x80\xff";
    // A fixed seed repeats the same texts on each run, so a failing round can be reproduced.
    g_srand(12345);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        int len = g_random(40);
        // The alphabet's closing zero is left out of the choice and the random byte starts at 1,
        // as a zero byte would end the C string early.
        for (int i = 0; i < len; ++i)
            text += g_random(4) ? alphabet[g_random(sizeof alphabet - 1)] : static_cast<char>(1 + g_random(255));
        // The size stays below the 16 bytes of `token`, so token[size] is a byte inside the buffer
        // that must keep its 'Z'.
        int size = 1 + g_random(8);
        char token[16];
        memset(token, 'Z', sizeof token);
        int pos = 0;
        // Each token advances by at least one character, so a text of `len` characters allows at
        // most `len` tokens and then the call that reports the end.
        for (int guard = 0; guard <= len + 1; ++guard) {
            int next = get_token_2(text.c_str(), ",=", ")", token, size, pos, 0);
            if (next <= 0)
                break;
            ASSERT_GT(next, pos);
            // The position may reach the end of the text but not pass it, or the next call would
            // start outside the string.
            ASSERT_LE(next, len);
            ASSERT_LT(strlen(token), static_cast<size_t>(size));
            ASSERT_EQ(token[size], 'Z');
            pos = next;
        }
        // Nine bytes each, of which parse_line is told about eight; the ninth shows any write past
        // the size.
        char keyword[9], value[9];
        memset(keyword, 'Z', sizeof keyword);
        memset(value, 'Z', sizeof value);
        (void)parse_line(text.c_str(), keyword, 8, value, 8, ':');
        ASSERT_EQ(keyword[8], 'Z');
        ASSERT_EQ(value[8], 'Z');
        (void)matchstr2(text.c_str(), text.c_str() + len / 2);
        char quoted[12];
        memset(quoted, 'Z', sizeof quoted);
        quote_string(text.c_str(), quoted, 11);
        ASSERT_EQ(quoted[11], 'Z');
        // Holds for cut results too: an escaped comma that does not fit must be left out whole,
        // not written raw.
        ASSERT_EQ(std::string(quoted).find(','), std::string::npos);
    }
}

} // namespace
