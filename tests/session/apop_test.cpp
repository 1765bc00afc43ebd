// MD5 against RFC 1321's test suite and block-boundary lengths; APOP against the worked
// example of RFC 1939.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "session/apop.h"
#include "session/md5.h"
#include "tests/support/fake_host.h"

namespace cp {
namespace {

std::string hex(const uint8_t digest[16]) {
    char out[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(out + 2 * i, 3, "%02x", digest[i]);
    return out;
}

struct DigestCase {
    std::string text;
    const char *want;
};

const DigestCase kDigests[] = {
    // RFC 1321, appendix A.5.
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
    // Around the padding and block boundaries (55/56 bytes decide whether padding spills).
    {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
    {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
    {std::string(57, 'a'), "652b906d60af96844ebd21b674f35e93"},
    {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
    {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
    {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
    {std::string(119, 'a'), "8a7bd0732ed6a28ce75f6dabc90e1613"},
    {std::string(120, 'a'), "5f61c0ccad4cac44c75ff505e1f1e537"},
    {std::string(128, 'a'), "e510683b3f5ffe4093d021808bc6ff70"},
};

TEST(Md5, HexOfTestSuite) {
    for (const auto &c : kDigests) {
        char out[40];
        std::memset(out, 'x', sizeof out);
        md5_hex(c.text.c_str(), out);
        EXPECT_STREQ(out, c.want) << "length " << c.text.size();
    }
}

TEST(Md5, PiecewiseUpdatesMatchOneShot) {
    // Every split point of a 130-byte text, including pieces that straddle a block.
    std::string text;
    for (int i = 0; i < 130; ++i)
        text += static_cast<char>('A' + i % 26);
    uint8_t whole[16];
    Md5Context ctx;
    md5_init(ctx);
    md5_update(ctx, text.data(), text.size());
    md5_final(ctx, whole);
    for (size_t split = 0; split <= text.size(); ++split) {
        uint8_t pieces[16];
        md5_init(ctx);
        md5_update(ctx, text.data(), split);
        md5_update(ctx, text.data() + split, text.size() - split);
        md5_final(ctx, pieces);
        EXPECT_EQ(hex(pieces), hex(whole)) << "split at " << split;
    }
}

TEST(Md5, BinaryInputByteByByte) {
    std::string text;
    for (int r = 0; r < 40; ++r)
        for (int b = 1; b < 256; ++b)
            text += static_cast<char>(b);
    Md5Context ctx;
    md5_init(ctx);
    for (char c : text)
        md5_update(ctx, &c, 1);
    uint8_t digest[16];
    md5_final(ctx, digest);
    EXPECT_EQ(hex(digest), "ce60f600ab57fe4e0960a015557ecda4");
}

class Apop : public ::testing::Test {
  protected:
    void SetUp() override { host.passwords["mrose"] = "tanstaaf"; }
    test::FakeHost host;
    char username[256] = {};
    static constexpr const char *kTimestamp = "<1896.697170952@dbc.mtview.ca.us>";
};

TEST_F(Apop, Rfc1939Example) {
    struct Case {
        const char *arguments;
        int want;
        const char *want_name;
    };
    const Case cases[] = {
        {"mrose c4c9334bac560ecc979e58001b3e22fb", 1, "mrose"},
        {"mrose C4C9334BAC560ECC979E58001B3E22FB", 1, "mrose"},
        {"mrose \t  \tc4c9334bac560ecc979e58001b3e22fb", 1, "mrose"},
        {"  mrose c4c9334bac560ecc979e58001b3e22fb", 1, "mrose"},
        {"mrose c4c9334bac560ecc979e58001b3e22fb extra", 0, "mrose"},
        {"mrose c4c9334bac560ecc979e58001b3e22f", 0, "mrose"},  // one digit short
        {"mrose c4c9334bac560ecc979e58001b3e22fc", 0, "mrose"}, // wrong digit
        {"mrose", 0, "mrose"},                                  // no digest
        {"mrose ", 0, "mrose"},
        {"nobody c4c9334bac560ecc979e58001b3e22fb", 0, "nobody"}, // host has no password
        {"", 0, ""},
    };
    for (const auto &c : cases) {
        std::memset(username, 'x', sizeof username);
        EXPECT_EQ(apop_check(c.arguments, kTimestamp, username), c.want) << c.arguments;
        EXPECT_STREQ(username, c.want_name) << c.arguments;
    }
}

TEST_F(Apop, WrongTimestampFails) {
    EXPECT_EQ(apop_check("mrose c4c9334bac560ecc979e58001b3e22fb", "<1896.697170953@dbc.mtview.ca.us>", username), 0);
}

TEST_F(Apop, LongNameIsCutTo255) {
    std::string name(300, 'n');
    std::string arguments = name + " c4c9334bac560ecc979e58001b3e22fb";
    EXPECT_EQ(apop_check(arguments.c_str(), kTimestamp, username), 0);
    EXPECT_EQ(std::string(username), std::string(255, 'n'));
}

// Greetings of sessions that start at the same moment on several threads: every timestamp
// differs (a captured digest cannot be replayed in another session), each keeps the form
// "<tick.random@host>", and the random parts are not a function of the tick.
TEST(ApopTimestamp, UniqueAcrossThreadsWithinOneMillisecond) {
    constexpr int THREADS = 4, PER_THREAD = 2000;
    std::vector<std::vector<std::string>> made(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&made, t] {
            char text[144];
            for (int i = 0; i < PER_THREAD; ++i) {
                make_apop_timestamp(text, sizeof text, "pop.test");
                made[t].push_back(text);
            }
        });
    for (auto &thread : threads)
        thread.join();
    std::set<std::string> all;
    std::set<std::string> randoms;
    const std::regex form(R"(<(\d+)\.(\d+)@pop\.test>)");
    for (const auto &list : made)
        for (const auto &text : list) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(text, m, form)) << "got " << text;
            all.insert(text);
            randoms.insert(m[2]);
        }
    EXPECT_EQ(all.size(), static_cast<size_t>(THREADS * PER_THREAD)) << "a timestamp was handed out twice";
    // 31 random bits: among 8000 draws a repeat is rare, a generator seeded from the tick
    // repeats whenever two sessions share a millisecond.
    EXPECT_GT(randoms.size(), static_cast<size_t>(THREADS * PER_THREAD - 8));
}

} // namespace
} // namespace cp
