// Every configuration parser takes random bytes (NULs, line ends, long runs) without
// crashing or reading past a buffer; run under the sanitizers to make that visible.
#include <cstring>
#include <random>

#include "config/acl.h"
#include "config/aliases.h"
#include "config/profile.h"
#include "config/settings_load.h"
#include "tests/config/config_fixture.h"

namespace cp::test {
namespace {

// Random text biased towards the characters the parsers look for.
std::string random_text(std::mt19937 &rng, size_t max_length) {
    static const char kInteresting[] = "\0\r\n :;=[]#*.0123456789YyNn\t\xff";
    std::uniform_int_distribution<size_t> length(0, max_length);
    std::uniform_int_distribution<int> pick(0, 3);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<size_t> special(0, sizeof kInteresting - 2);
    std::string text(length(rng), '\0');
    for (char &c : text)
        c = pick(rng) == 0 ? static_cast<char>(byte(rng)) : kInteresting[special(rng)];
    return text;
}

class RandomInputTest : public ConfigTest {};

TEST_F(RandomInputTest, ParsersSurvive) {
    std::mt19937 rng(20261222);
    for (int round = 0; round < 300; ++round) {
        std::string text = random_text(rng, round % 10 == 0 ? 20000 : 600);

        std::string line = text.substr(0, text.find('\0'));
        AclEntry entry;
        (void)acl_parse_line(line.c_str(), entry);

        write("CORVANEP.ACL", text);
        AclList list;
        EXPECT_EQ(acl_load(list, "CORVANEP.ACL"), 1);
        (void)acl_lookup(list, 0x0100007F, nullptr);

        write("POP3.PRO", text);
        uint32_t flags = 0;
        EXPECT_EQ(read_profile(path("POP3.PRO").c_str(), flags), 1);
        EXPECT_EQ(flags & ~0x1Fu, 0u);

        write("POPALIAS.COR", text);
        char name[16] = "user";
        resolve_login_alias(name, sizeof name);
        EXPECT_LT(std::strlen(name), sizeof name);

        write("CORVANE.INI", "[GENERAL]\n[CorvaneP]\n" + text);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(load_settings(), 1);
        ::testing::internal::GetCapturedStdout();
        settings_reset();
    }
}

} // namespace
} // namespace cp::test
