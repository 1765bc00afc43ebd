// The SASL parsing under AUTH: the argument split, strict base64 (RFC 4648's vectors and the
// forms it lets a decoder refuse), the PLAIN message (RFC 4616) and the authorization check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/sasl.h"
#include "tests/session/base64_encode.h"

namespace cp {
namespace {

// The tests go through the parsing layers one by one: base64 decoding, the split of the AUTH
// argument, the PLAIN message with its three fields, and the comparison of the authorization name
// with the user. Each works from a table of inputs and expected results, with no session or
// connection. This helper decodes into a buffer of its own and hands back the length through
// result, where a negative value means refused and gives an empty string.
std::string decode(const std::string &text, long &result) {
    // The extra byte keeps the buffer non-empty for an empty text. The 0xAA fill would show in the
    // result if the decoder counted a byte it had not written.
    std::vector<unsigned char> out(text.size() + 1, 0xAA);
    result = base64_decode(text.c_str(), out.data(), out.size());
    return result < 0 ? "" : std::string(reinterpret_cast<const char *>(out.data()), static_cast<size_t>(result));
}

TEST(Base64, Rfc4648VectorsAndRefusals) {
    struct Case {
        const char *text;
        long want_length; // -1: refused
        const char *want;
    };
    // Refusing unused bits leaves one spelling for each value. "Zg==" and "Zh==" both begin with
    // the eight bits of "f", but the four bits left over are 0000 in the first and 0001 in the
    // second, so only the first is accepted.
    const Case cases[] = {
        {"", 0, ""},
        {"Zg==", 1, "f"},
        {"Zm8=", 2, "fo"},
        {"Zm9v", 3, "foo"},
        {"Zm9vYg==", 4, "foob"},
        {"Zm9vYmE=", 5, "fooba"},
        {"Zm9vYmFy", 6, "foobar"},
        {"+/+/", 3, "\xfb\xff\xbf"},
        {"Zg", -1, ""},         // padding is required
        {"Zg=", -1, ""},
        {"Zm9vY", -1, ""},
        {"Zh==", -1, ""},       // unused bits not zero
        {"Zm9=", -1, ""},
        {"Zg==Zm9v", -1, ""},   // padding only at the end
        {"Z===", -1, ""},
        {"====", -1, ""},
        {"Zm=v", -1, ""},
        {"Zm9v\r\n", -1, ""},   // no line end, no white space
        {"Zm 9v", -1, ""},
        {"Zm9-", -1, ""},       // not the URL alphabet
        {"Zm9_", -1, ""},
        {"Zm9\x80", -1, ""},
    };
    for (const auto &c : cases) {
        long length = 0;
        const std::string got = decode(c.text, length);
        EXPECT_EQ(length, c.want_length) << "got " << length << " for \"" << c.text << "\"";
        if (c.want_length >= 0)
            EXPECT_EQ(got, std::string(c.want, static_cast<size_t>(c.want_length))) << c.text;
    }
}

TEST(Base64, InPlaceAndOutputBound) {
    char text[] = "Zm9vYmFy";
    // Decoding over the input works because four characters are read for every three bytes
    // written, so the output never overtakes the text still to be read.
    EXPECT_EQ(base64_decode(text, reinterpret_cast<unsigned char *>(text), sizeof text), 6);
    EXPECT_EQ(std::string(text, 6), "foobar");

    // The decoder is told of four bytes only; the fifth is a marker that must survive the refusal.
    unsigned char small[5] = {0, 0, 0, 0, 0x5A};
    EXPECT_EQ(base64_decode("Zm9vYmFy", small, 4), -1) << "6 bytes do not fit in 4";
    EXPECT_EQ(small[4], 0x5A) << "nothing written past the given size";
}

TEST(SplitAuthArgument, MechanismAndInitialResponse) {
    struct Case {
        const char *argument;
        const char *mechanism;
        const char *initial; // null: none
    };
    // A run of blanks and tabs counts as one separator, and only the first run splits. "PLAIN "
    // gives null, meaning no initial response, which differs from "=", a response that was sent.
    const Case cases[] = {
        {"PLAIN", "PLAIN", nullptr},
        {"plain AGEAYg==", "plain", "AGEAYg=="},
        {"PLAIN \t AGEAYg==", "PLAIN", "AGEAYg=="},
        {"PLAIN =", "PLAIN", "="},
        {"PLAIN AGEA Yg==", "PLAIN", "AGEA Yg=="}, // the rest as sent: not base64, refused later
        {"PLAIN ", "PLAIN", nullptr},
        {"X-OTHER", "X-OTHER", nullptr},
    };
    for (const auto &c : cases) {
        // The function takes a writable buffer, so each case gets a copy of its literal. The copy
        // must outlive the checks, which read the returned strings.
        std::string buffer = c.argument;
        const AuthArgument a = split_auth_argument(buffer.data());
        EXPECT_STREQ(a.mechanism, c.mechanism) << c.argument;
        if (c.initial)
            EXPECT_STREQ(a.initial_response, c.initial) << c.argument;
        else
            EXPECT_EQ(a.initial_response, nullptr) << c.argument;
    }
}

TEST(DecodePlainResponse, FieldsAndRefusals) {
    using namespace std::string_literals;
    // 255 octets is the longest field accepted. Three of them and two NULs make 767 bytes, or 1024
    // base64 characters.
    const std::string n255(255, 'n');
    struct Case {
        const char *name;
        std::string response; // as the client sends it
        PlainResult want;
        std::string authzid, authcid, password;
    };
    // The s suffix keeps the NULs inside a literal; without it the string would end at the first
    // one. Exactly two NULs are required, and authcid must not be empty, while an empty authzid or
    // password still gives Ok.
    const std::vector<Case> cases = {
        {"no authzid", test::base64("\0alice\0secret"s), PlainResult::Ok, "", "alice", "secret"},
        {"authzid", test::base64("alice\0alice\0secret"s), PlainResult::Ok, "alice", "alice", "secret"},
        {"empty password (judged later)", test::base64("\0alice\0"s), PlainResult::Ok, "", "alice", ""},
        {"RFC 4616 example", "dGltAHRpbQB0YW5zdGFhZnRhbnN0YWFm", PlainResult::Ok, "tim", "tim",
         "tanstaaftanstaaf"},
        {"password with blanks and UTF-8", test::base64("\0bob\0p w\xc3\xa9"s), PlainResult::Ok, "", "bob",
         "p w\xc3\xa9"},
        {"fields of 255", test::base64(n255 + '\0' + n255 + '\0' + n255), PlainResult::Ok, n255, n255, n255},
        {"cancel", "*", PlainResult::Cancelled, "", "", ""},
        {"empty response", "=", PlainResult::Malformed, "", "", ""},
        {"nothing", "", PlainResult::Malformed, "", "", ""},
        {"bad base64", "AGFsaWNlAHNlY3JldA=", PlainResult::BadBase64, "", "", ""},
        {"base64 with a blank", "AGFsaWNl AHNlY3JldA==", PlainResult::BadBase64, "", "", ""},
        {"no NUL", test::base64("alicesecret"), PlainResult::Malformed, "", "", ""},
        {"one NUL", test::base64("alice\0secret"s), PlainResult::Malformed, "", "", ""},
        {"three NULs", test::base64("\0alice\0sec\0ret"s), PlainResult::Malformed, "", "", ""},
        {"empty authcid", test::base64("alice\0\0secret"s), PlainResult::Malformed, "", "", ""},
        {"authcid of 256", test::base64("\0"s + n255 + "n\0secret"), PlainResult::Malformed, "", "", ""},
        {"authzid of 256", test::base64(n255 + "n\0alice\0secret"s), PlainResult::Malformed, "", "", ""},
        {"password of 256", test::base64("\0alice\0"s + n255 + "n"), PlainResult::Malformed, "", "", ""},
    };
    for (const auto &c : cases) {
        std::string buffer = c.response;
        PlainCredentials got;
        const PlainResult result = decode_plain_response(buffer.data(), got);
        EXPECT_EQ(static_cast<int>(result), static_cast<int>(c.want)) << c.name;
        if (result != PlainResult::Ok) {
            // A refused response leaves authcid null, so the loop goes on before the fields are
            // compared as strings.
            EXPECT_EQ(got.authcid, nullptr) << c.name;
            continue;
        }
        // These comparisons read each field as a C string, so each must end in a NUL of its own,
        // the password included.
        EXPECT_EQ(got.authzid, c.authzid) << c.name;
        EXPECT_EQ(got.authcid, c.authcid) << c.name;
        EXPECT_EQ(got.password, c.password) << c.name;
        EXPECT_GE(got.authzid, buffer.data()) << "decoded in place: " << c.name;
        // The limit allows the position of the buffer's own terminator.
        EXPECT_LT(got.password, buffer.data() + buffer.size() + 1) << c.name;
    }
}

TEST(AuthzidIsUser, EmptyOrTheSameUser) {
    struct Case {
        const char *authzid, *authcid, *user;
        bool want;
    };
    // An empty authzid passes; otherwise it must equal the name as sent or the user it resolved
    // to, ignoring case. With "short" resolving to "alice", both names pass and "admin" does not.
    // Blanks are not trimmed, so "alice " is refused.
    const Case cases[] = {
        {"", "alice", "alice", true},
        {"alice", "alice", "alice", true},
        {"ALICE", "alice", "alice", true},
        {"alice", "short", "alice", true}, // the alias's target
        {"short", "short", "alice", true}, // the alias as sent
        {"bob", "alice", "alice", false},
        {"admin", "short", "alice", false},
        {"alice ", "alice", "alice", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(authzid_is_user(c.authzid, c.authcid, c.user), c.want)
            << c.authzid << " / " << c.authcid << " / " << c.user;
}

} // namespace
} // namespace cp
