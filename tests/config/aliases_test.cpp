// Login aliases: the first matching line maps a login name once; names without a match,
// and every name when there is no alias file, stay as they are.
#include <cstring>

#include "config/aliases.h"
#include "tests/config/config_fixture.h"

namespace cp::test {
namespace {

// Writes alias files into the fixture's base directory and runs names through resolve_login_alias,
// which rewrites a name in the caller's buffer. The resolve helper supplies that buffer at a
// chosen size, so matching and cutting are tested the same way. POPALIAS.COR is read by default,
// and another file if the popalias_file setting names one.
class AliasTest : public ConfigTest {
  protected:
    // The buffer starts zeroed and at most size - 1 characters are copied, so the name is always
    // terminated. size must be at least 1, because size() - 1 would wrap around at 0.
    std::string resolve(const char *name, int size = 255) {
        std::vector<char> buffer(static_cast<size_t>(size), '\0');
        std::strncpy(buffer.data(), name, buffer.size() - 1);
        resolve_login_alias(buffer.data(), size);
        return buffer.data();
    }
};

TEST_F(AliasTest, Mappings) {
    // The order of the lines matters: the second "sales" must lose to the first, and "jsmith" has
    // a mapping of its own to show that a result is not looked up again.
    write("POPALIAS.COR", "# administrators' aliases\n"
                          "; another comment\n"
                          "*star comment = root\n"
                          "\n"
                          "sales = jsmith\n"
                          "sales = second\n"
                          "jsmith = loop\n"
                          "  padded = pad\n"
                          "tabbed\t=\t tab   \n"
                          "empty =\n"
                          "noequals\n"
                          "Windows = win\r\n");
    struct Case {
        const char *name;
        const char *want;
    } cases[] = {
        {"SALES", "jsmith"},   // case ignored, the first line decides, no chaining
        {"sales", "jsmith"},
        {"jsmith", "loop"},
        {"padded", "padded"},  // blanks before the login name belong to it
        {"  padded", "pad"},
        {"tabbed", "tab"},
        {"empty", ""},
        {"noequals", "noequals"},
        {"windows", "win"},
        {"nobody", "nobody"},
        {"*star comment", "*star comment"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(resolve(c.name), c.want) << c.name;
}

TEST_F(AliasTest, LongMappingIsCutToBuffer) {
    write("POPALIAS.COR", "long = " + std::string(240, 'q') + "\n");
    EXPECT_EQ(resolve("long", 255), std::string(240, 'q'));
    EXPECT_EQ(resolve("long", 10), std::string(9, 'q'));
    // With one byte the name itself is already cut to nothing before the call, so an empty result
    // is all that fits.
    EXPECT_EQ(resolve("long", 1), "");
}

TEST_F(AliasTest, NoFileLeavesNames) {
    EXPECT_EQ(resolve("sales"), "sales");
    settings_set_text(settings().popalias_file, path("missing.txt").c_str());
    EXPECT_EQ(resolve("sales"), "sales");
}

TEST_F(AliasTest, ConfiguredFileIsUsed) {
    write("POPALIAS.COR", "sales = fromdefault\n");
    write("other.txt", "sales = fromother\n");
    // Both files exist and both map "sales", so the result shows which one was read.
    settings_set_text(settings().popalias_file, path("other.txt").c_str());
    EXPECT_EQ(resolve("sales"), "fromother");
}

TEST_F(AliasTest, GarbageNeverCrashes) {
    std::string garbage;
    garbage += std::string("nul") + '\0' + "x = bad\n";
    garbage += std::string(600, 'a') + " = overlong\n";
    garbage += "\xff\xfe = \x80\n";
    garbage += "=\n";
    // The last line has no line end and follows one of over 600 characters; it must still be read
    // as a line of its own.
    garbage += "good = fine";
    write("POPALIAS.COR", garbage);
    EXPECT_EQ(resolve("good"), "fine");
    EXPECT_EQ(resolve("nul"), "nul");
    EXPECT_EQ(resolve(""), "");
}

} // namespace
} // namespace cp::test
