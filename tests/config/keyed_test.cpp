// The keyed configuration handlers: names, sizes and transfer kinds, the values they read
// and write, file transfers in and out, describe and the save command.
#include <arpa/inet.h>
#include <cstring>
#include <unistd.h>

#include "config/acl.h"
#include "config/aliases.h"
#include "config/config_keyed.h"
#include "tests/config/config_fixture.h"

namespace cp::test {
namespace {

// Exercises the keyed handlers config_get, config_set, config_describe and config_command by name,
// with a fake host and a temporary base directory. The wrappers in KeyedTest pack a transfer kind
// and a size into one word and hand back the handler's code, so a test checks the code and then
// the settings field or file behind it. Two host services are replaced by the functions below: one
// creates the file an outgoing transfer is copied to, the other counts saves. They get no fixture
// pointer, so they share g_temp_dir and g_saves, which SetUp sets before a handler runs.
std::string g_temp_dir;
int g_saves = 0;

int RunHostUtility(int id, void *buffer, intptr_t) {
    if (id != HOST_UTILITY_TEMPFILE)
        return 0;
    // mkstemp overwrites the six X characters in place, so the name must be a writable string and
    // not a literal.
    std::string name = g_temp_dir + "/hostXXXXXX";
    int fd = mkstemp(name.data());
    if (fd < 0)
        return 0;
    // The caller needs the name and not the open descriptor. The empty file stays in the base
    // directory and goes away with it in TearDown.
    close(fd);
    // strncpy writes exactly 259 bytes, padding a shorter name with NULs, so the buffer passed in
    // must have room for that many whatever the length of the name.
    std::strncpy(static_cast<char *>(buffer), name.c_str(), 259);
    return 1;
}

// Reports success and drops the section text: a test can see that a save reached the host, not
// what it contained.
int ReplaceIniSection(const char *, const char *) {
    ++g_saves;
    return 1;
}

class KeyedTest : public ConfigTest {
  protected:
    // The base SetUp comes first because it creates base_ and host_, both used below. Changing the
    // table is not enough by itself; reinstall_host assigns it to the module again.
    void SetUp() override {
        ConfigTest::SetUp();
        g_temp_dir = base_;
        g_saves = 0;
        host_->table.RunHostUtility = RunHostUtility;
        host_->table.ReplaceIniSection = ReplaceIniSection;
        reinstall_host();
    }
    int get(const char *name, void *buffer, int size, uint32_t kind = 0) {
        // The cast lets a test pass a negative size: -1 enters the size word as 0xFFFFFFFF.
        return config_get(0, 0, 0, name, 0, buffer, CV_SIZE_WORD(kind, static_cast<uint32_t>(size)));
    }
    int get_int(const char *name, int32_t &value) { return get(name, &value, 4); }
    std::string get_text(const char *name, int size = 260, uint32_t kind = 0, int *result = nullptr) {
        char buffer[300];
        // The '#' fill shows what the handler wrote. If it writes nothing the result is 299 '#'
        // characters, and the NUL in the last byte keeps the returned string bounded even then.
        std::memset(buffer, '#', sizeof buffer);
        buffer[sizeof buffer - 1] = '\0';
        int r = get(name, buffer, size, kind);
        if (result)
            *result = r;
        return buffer;
    }
    int set(const char *name, const void *data, int size, uint32_t kind = 0) {
        return config_set(0, 0, 0, name, 0, data, CV_SIZE_WORD(kind, static_cast<uint32_t>(size)));
    }
    int set_int(const char *name, int32_t value) { return set(name, &value, 4); }
    int set_text(const char *name, const char *text, uint32_t kind = CV_TRANSFER_TEXT) {
        // The size counts the terminating NUL, so "2110" is passed with size 5.
        return set(name, text, static_cast<int>(std::strlen(text) + 1), kind);
    }
};

// The answers tell three situations apart: 1 for a usable key in either letter case, -44 for a
// name that is known but not available this way, and -9 for an unknown name, including a known one
// without the "Config." prefix.
TEST_F(KeyedTest, NamesAndCodes) {
    int32_t v = 0;
    struct Case {
        const char *name;
        int want;
    } cases[] = {
        {"Config.server_port", 1}, {"CONFIG.SERVER_PORT", 1}, {"Config.Form3", -44}, {"Config.switch", -44},
        {"Config.nonsense", -9},   {"Other.timeout", -9},      {"timeout", -9},       {"Config.", -9},
    };
    for (const Case &c : cases)
        EXPECT_EQ(get_int(c.name, v), c.want) << c.name;
    // An integer needs four bytes: a two-byte buffer gets -20, while a negative size gets -3.
    char small[2];
    EXPECT_EQ(get("Config.timeout", small, 2), -20);
    EXPECT_EQ(get("Config.timeout", &v, -1), -3);
    // These two keys can be written, as LegacyKeysAddEntries does, but they have no value to read
    // back.
    char text[8];
    EXPECT_EQ(get("Config.refuse", text, sizeof text), -44);
    EXPECT_EQ(get("Config.allow", text, sizeof text), -44);
    EXPECT_EQ(set_int("Config.form3", 1), -44);
    EXPECT_EQ(set_int("Config.switch", 1), -44);
    EXPECT_EQ(set_int("Config.nonsense", 1), -9);
    EXPECT_EQ(set_int("Other.timeout", 1), -9);
}

TEST_F(KeyedTest, IntegerValues) {
    ServerSettings &s = settings();
    // 0x88 is 136; taken as a signed byte it is 136 - 256 = -120, the value expected for ssl_mode.
    // The profile 0x15 must come back whole, while mark_read, one bit of that same profile, reads
    // 0 because the bit is clear in it.
    s.ssl_mode = 0x88;
    s.default_profile = 0x15;
    struct Case {
        const char *name;
        int32_t want;
    } cases[] = {
        {"Config.server_port", 110},  {"Config.timeout", 30},     {"Config.stack", 32768},
        {"Config.rfc1939_list", 1},   {"Config.mark_read", 0},    {"Config.ssl_mode", -120}, // widened with sign
        {"Config.uidl_nul_list", 1},  {"Config.no_nul_passwords", 1}, {"Config.default_profile", 0x15},
        {"Config.ssld_port", 0},      {"Config.session_logmode", 0}, {"Config.new_uids", 0},
        {"Config.login_disabled", 0}, {"Config.apop_disabled", 0},
    };
    for (const Case &c : cases) {
        // 12345 is none of the expected values, so a handler that answers 1 without storing
        // anything fails the second check.
        int32_t v = 12345;
        EXPECT_EQ(get_int(c.name, v), 1) << c.name;
        EXPECT_EQ(v, c.want) << c.name;
    }
}

// A stack the session threads could not run with is refused and leaves the setting alone.
TEST_F(KeyedTest, StackOutsideItsRangeIsRefused) {
    ServerSettings &s = settings();
    struct Case {
        int32_t value, answer, after;
    } cases[] = {
        {8192, -45, 32768}, {16383, -45, 32768}, {0, -45, 32768}, {-1, -45, 32768},
        {(16 << 20) + 1, -45, 32768}, {16384, 1, 16384}, {16 << 20, 1, 16 << 20}, {40960, 1, 40960},
    };
    // The cases share one settings object and their order matters: the refusals come first, while
    // the stack still has its default of 32768. Both limits are inclusive: 16384 and 16777216 (16
    // << 20) are taken, 16383 and 16777217 are not.
    for (const Case &c : cases) {
        EXPECT_EQ(set_int("Config.stack", c.value), c.answer) << c.value;
        EXPECT_EQ(s.stack, c.after) << c.value;
    }
}

TEST_F(KeyedTest, SetIntegers) {
    ServerSettings &s = settings();
    // A number may arrive as text or as a four-byte integer. The two-byte integer below is refused
    // with -3 and leaves 2110 in place.
    EXPECT_EQ(set_text("Config.server_port", "2110"), 1);
    EXPECT_EQ(s.server_port, 2110);
    int16_t two = 7;
    EXPECT_EQ(set("Config.server_port", &two, 2), -3);
    EXPECT_EQ(s.server_port, 2110);
    EXPECT_EQ(set_int("Config.server_port", 3110), 1);
    EXPECT_EQ(s.server_port, 3110);
    // 265 is 0x109, and the low 8 bits leave 9.
    EXPECT_EQ(set_int("Config.ssl_mode", 265), 1);
    EXPECT_EQ(s.ssl_mode, 9);
    EXPECT_EQ(set_int("Config.no_nul_passwords", 256), 1);
    EXPECT_EQ(s.no_nul_passwords, 256); // whole 32 bits here
    // mark_read has no field of its own; it sets or clears one bit of default_profile. Any
    // non-zero value sets it, so 5 stores the bit and not the number 5.
    EXPECT_EQ(set_int("Config.mark_read", 0), 1);
    EXPECT_EQ(s.default_profile & PROFILE_MARK_READ, 0u);
    EXPECT_EQ(set_int("Config.mark_read", 5), 1);
    EXPECT_EQ(s.default_profile & PROFILE_MARK_READ, PROFILE_MARK_READ);
    EXPECT_EQ(set_int("Config.default_profile", 0x1F), 1);
    EXPECT_EQ(s.default_profile, 0x1Fu);
    // 0x103 is cut to its low 8 bits, which gives 3.
    EXPECT_EQ(set_int("Config.session_logmode", 0x103), 1);
    EXPECT_EQ(s.session_logmode, 3);
    // Text that does not start with a number is not an error: it stores 0 and still answers 1.
    EXPECT_EQ(set_text("Config.timeout", "not a number"), 1);
    EXPECT_EQ(s.timeout, 0);
    EXPECT_EQ(set_int("Config.APOP_Disabled", 0x101), 1);
    EXPECT_EQ(s.apop_disabled, 1); // low 8 bits
    EXPECT_EQ(set_text("Config.apop_disabled", "0"), 1);
    EXPECT_EQ(s.apop_disabled, 0);
}

TEST_F(KeyedTest, TextValues) {
    int result = 0;
    // With no value set, the two interface keys answer an empty text, whereas scratch below
    // answers 1 and writes nothing. A caller must therefore initialise its buffer before reading
    // scratch.
    EXPECT_EQ(get_text("Config.interface", 260, 0, &result), "");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(get_text("Config.ssld_interface"), "");
    std::string untouched = get_text("Config.scratch", 260, 0, &result); // unset: buffer untouched
    EXPECT_EQ(result, 1);
    EXPECT_EQ(untouched, std::string(299, '#'));

    EXPECT_EQ(set_text("Config.scratch", "/var/tmp"), 1);
    EXPECT_STREQ(settings().scratch, "/var/tmp");
    EXPECT_EQ(get_text("Config.scratch"), "/var/tmp");
    // The size includes the NUL: 4 leaves room for "/va", 1 for the NUL alone, and with 0 not even
    // that is written.
    EXPECT_EQ(get_text("Config.scratch", 4), "/va");
    EXPECT_EQ(get_text("Config.scratch", 1), "");
    EXPECT_EQ(get_text("Config.scratch", 0, 0, &result), std::string(299, '#')); // no room at all
    EXPECT_EQ(result, 1);
    EXPECT_EQ(set("Config.interface", "10.0.0.1garbage", 8), 1); // read no further than the size
    EXPECT_STREQ(settings().interface_addr, "10.0.0.1");

    EXPECT_EQ(set_text("Config.session_logging", "/var/log/cp"), 1);
    EXPECT_EQ(get_text("Config.session_logging"), "/var/log/cp");
}

// A saved text comes back from CORVANE.INI through 119-character value fields with its end
// blanks trimmed: a text the loader could not read back whole is refused and the old value
// stays, so that a save and a restart neither cut a value nor add a setting.
TEST_F(KeyedTest, TextsTheLoaderCannotReadBackAreRefused) {
    const char *keys[] = {"Config.scratch",      "Config.logfile",      "Config.interface",
                          "Config.popalias_file", "Config.ssl_certfile", "Config.ssld_interface",
                          "Config.session_logging"};
    // The last 14 characters form a complete Logfile line, so 186 x's bring the total to 200. If a
    // save wrote this value and its tail were read as a separate line, it would set another key.
    const std::string injected = std::string(200 - 14, 'x') + "Logfile: /path";
    struct Case {
        const char *what;
        std::string value;
        int want;
    } cases[] = {
        {"119 characters, the value field", "/" + std::string(118, 'a'), 1},
        {"120 characters", "/" + std::string(119, 'b'), -3},
        {"169 characters", "/" + std::string(168, 'c'), -3},
        {"200 characters ending in a setting", injected, -3},
        {"a line end", "/tmp\nLogfile: /path", -3},
        {"a carriage return", "/tmp\rx", -3},
        {"a leading blank", " /tmp", -3},
        {"a trailing tab", "/tmp\t", -3},
        {"blanks inside", "/a b\tc", 1},
        {"empty", "", 1},
    };
    for (const char *key : keys) {
        // A known old value is put in place before the first case and again after each one, so a
        // refusal shows as "/before" and no case depends on the one ahead of it. The limit lies
        // between "/" plus 118 characters, which is taken, and "/" plus 119.
        ASSERT_EQ(set_text(key, "/before"), 1) << key;
        for (const Case &c : cases) {
            EXPECT_EQ(set_text(key, c.value.c_str()), c.want) << key << ": " << c.what;
            const std::string now = get_text(key);
            EXPECT_EQ(now, c.want == 1 ? c.value : "/before") << key << ": " << c.what;
            ASSERT_EQ(set_text(key, "/before"), 1) << key;
        }
    }
}

// The file transfers resolve a "base:" name as the setting's users do (the alias reader, the
// general log): in the base directory, never a file named "base:..." where the process runs.
TEST_F(KeyedTest, FileTransfersResolveBaseNames) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const std::string stray = std::string(cwd) + "/base:ALIAS.COR";
    // A file left by an earlier run would make the access check below fail for the wrong reason,
    // so it is removed first.
    unlink(stray.c_str());
    struct Case {
        const char *key, *value;
    } cases[] = {
        {"Config.popalias_file", "base:ALIAS.COR"},
        {"Config.logfile", "BASE:ALIAS.COR"},
        {"Config.ssl_certfile", "Base:ALIAS.COR"},
    };
    for (const Case &c : cases) {
        // Written again for each key because the previous round replaced the content. The three
        // values also vary the letter case of the prefix.
        write("ALIAS.COR", "old = alice\n");
        ASSERT_EQ(set_text(c.key, c.value), 1) << c.key;
        int result = 0;
        const std::string temp = get_text(c.key, 260, CV_TRANSFER_FILE, &result);
        ASSERT_EQ(result, 1) << c.key;
        // An outgoing transfer answers with the full path of a temporary copy. read() takes a name
        // relative to the base directory, so the base path and its slash are cut off.
        EXPECT_EQ(read(temp.substr(base_.size() + 1)), "old = alice\n") << c.key;

        write("incoming", "new = bob\n");
        // For an incoming transfer the text is the path of the source file, and its content goes
        // to the file the setting names. The answer is 2 here, not the 1 of a plain value.
        EXPECT_EQ(set_text(c.key, path("incoming").c_str(), CV_TRANSFER_FILE), 2) << c.key;
        EXPECT_EQ(read("ALIAS.COR"), "new = bob\n") << c.key;
        EXPECT_EQ(access(stray.c_str(), F_OK), -1) << c.key << ": a file was written where the process runs";
        EXPECT_EQ(get_text(c.key), c.value) << c.key; // the name stays as given
    }
}

// With no alias file named, the logins read POPALIAS.COR in the base directory: the
// console's alias editor must get and store that file, not find nothing and beep.
TEST_F(KeyedTest, AliasTransfersWithoutANameReachTheDefaultFile) {
    // A null pointer means unset, which differs from the empty text that FileSettingNames stores.
    settings_set_text(settings().popalias_file, nullptr);
    write("POPALIAS.COR", "sales = alice\n");
    int result = 0;
    const std::string temp = get_text("Config.popalias_file", 260, CV_TRANSFER_FILE, &result);
    ASSERT_EQ(result, 1);
    EXPECT_EQ(read(temp.substr(base_.size() + 1)), "sales = alice\n");

    write("incoming", "sales = bob\n");
    EXPECT_EQ(set_text("Config.popalias_file", path("incoming").c_str(), CV_TRANSFER_FILE), 2);
    EXPECT_EQ(read("POPALIAS.COR"), "sales = bob\n");
    EXPECT_EQ(settings().popalias_file.load(), nullptr) << "the name stays unset";
    // The alias is resolved in place, so the array is larger than "sales" and its size is passed
    // along.
    char name[64] = "sales";
    resolve_login_alias(name, sizeof name);
    EXPECT_STREQ(name, "bob") << "the logins read the file the editor stored";
}

TEST_F(KeyedTest, FileSettingNames) {
    int result = 0;
    char buffer[8];
    EXPECT_EQ(get("Config.logfile", buffer, 0), -3);
    EXPECT_EQ(set_text("Config.logfile", "/var/log/corvanep.log", 0), 1);
    EXPECT_STREQ(settings().logfile, "/var/log/corvanep.log");
    // File settings keep one character fewer than the other texts: size 6 gives the 4 characters
    // "/var", where scratch with size 4 gives 3.
    EXPECT_EQ(get_text("Config.logfile", 6, 0, &result), "/var"); // size - 2 characters
    EXPECT_EQ(result, 1);
    EXPECT_EQ(get_text("Config.logfile", 1), "");
    // An empty value needs the text kind. It is then stored as an empty string and not as null.
    EXPECT_EQ(set("Config.popalias_file", "", 0), -3); // a plain value of size 0
    EXPECT_EQ(set("Config.popalias_file", "", 0, CV_TRANSFER_TEXT), 1);
    EXPECT_STREQ(settings().popalias_file, "");
    EXPECT_EQ(set_text("Config.ssl_certfile", path("cert.pem").c_str(), 0), 1);
    EXPECT_STREQ(settings().ssl_certfile, path("cert.pem").c_str());
}

TEST_F(KeyedTest, FileTransferOut) {
    int result = 0;
    // An unset name and a name whose file does not exist both answer -13.
    get_text("Config.logfile", 260, CV_TRANSFER_FILE, &result);
    EXPECT_EQ(result, -13); // unset
    settings_set_text(settings().logfile, path("cp.log").c_str());
    get_text("Config.logfile", 260, CV_TRANSFER_FILE, &result);
    EXPECT_EQ(result, -13); // no such file
    write("cp.log", "line one\nline two\n");
    std::string temp = get_text("Config.logfile", 260, CV_TRANSFER_FILE, &result);
    ASSERT_EQ(result, 1);
    // The caller must receive a copy, never the path of the live log.
    EXPECT_NE(temp, path("cp.log"));
    EXPECT_EQ(read(temp.substr(base_.size() + 1)), "line one\nline two\n");

    write("CORVANEP.ACL", "1 10.0.0.1\n");
    // The control list can be read as a file transfer but not as a plain value, hence -3. A
    // transfer also accepts -1 as the size, so the receiving buffer must have room for a full
    // path.
    get_text("Config.acls_file", 260, 0, &result);
    EXPECT_EQ(result, -3);
    temp = get_text("Config.acls_file", -1, CV_TRANSFER_FILE, &result); // no size given
    ASSERT_EQ(result, 1);
    EXPECT_EQ(read(temp.substr(base_.size() + 1)), "1 10.0.0.1\n");
}

TEST_F(KeyedTest, FileTransferOutFailsWithoutHostTemporaryFile) {
    write("CORVANEP.ACL", "1 10.0.0.1\n");
    // Without this service there is no temporary file to copy into, so the transfer fails with -38
    // although the list file exists.
    host_->table.RunHostUtility = nullptr;
    reinstall_host();
    int result = 0;
    get_text("Config.acls_file", 260, CV_TRANSFER_FILE, &result);
    EXPECT_EQ(result, -38);
}

TEST_F(KeyedTest, FileTransferIn) {
    write("new.pem", "NEW CERT\n");
    // The source exists, but with no certificate name set there is no target. Unlike the alias
    // file, this key has no default name to fall back on.
    EXPECT_EQ(set_text("Config.ssl_certfile", path("new.pem").c_str(), CV_TRANSFER_FILE), -38); // unset
    write("cert.pem", "OLD CERT\n");
    settings_set_text(settings().ssl_certfile, path("cert.pem").c_str());
    EXPECT_EQ(set_text("Config.ssl_certfile", path("new.pem").c_str(), CV_TRANSFER_FILE), 2);
    EXPECT_EQ(read("cert.pem"), "NEW CERT\n");
    EXPECT_STREQ(settings().ssl_certfile, path("cert.pem").c_str()); // the name stays
    // A missing source must leave the current certificate file as it was.
    EXPECT_EQ(set_text("Config.ssl_certfile", path("missing.pem").c_str(), CV_TRANSFER_FILE), -38);
    EXPECT_EQ(read("cert.pem"), "NEW CERT\n");
}

TEST_F(KeyedTest, AclFileTransferInReloadsList) {
    write("CORVANEP.ACL", "1 10.0.0.1\n");
    write("incoming.acl", "4 10.0.0.0 10.0.0.255; lab\n1 10.0.0.66\n");
    EXPECT_EQ(set_text("Config.acls_file", path("incoming.acl").c_str(), 0), -3);
    EXPECT_EQ(set_text("Config.acls_file", path("missing.acl").c_str(), CV_TRANSFER_FILE), -38);
    EXPECT_EQ(read("CORVANEP.ACL"), "1 10.0.0.1\n");
    // This transfer answers 1, not the 2 of the other file keys, and the list in memory follows
    // the new file at once.
    EXPECT_EQ(set_text("Config.acls_file", path("incoming.acl").c_str(), CV_TRANSFER_FILE), 1);
    EXPECT_EQ(read("CORVANEP.ACL"), "4 10.0.0.0 10.0.0.255; lab\n1 10.0.0.66\n");
    uint32_t flags = 0;
    ASSERT_EQ(acl_lookup(settings().acl, inet_addr("10.0.0.66"), &flags), 1);
    EXPECT_EQ(flags, 1u);
    ASSERT_EQ(acl_lookup(settings().acl, inet_addr("10.0.0.7"), &flags), 1);
    EXPECT_EQ(flags, 4u);
}

TEST_F(KeyedTest, LegacyKeysAddEntries) {
    EXPECT_EQ(set_text("Config.allow", "10.1.2.3"), 1);
    EXPECT_EQ(set_text("Config.refuse", "10.4.0.0"), 1);
    auto entries = settings().acl.entries();
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[0].flags, ACL_ALLOW_PLAINTEXT);
    EXPECT_EQ((*entries)[1].flags, ACL_REFUSE);
    EXPECT_NE((*entries)[1].to, 0u);
}

TEST_F(KeyedTest, DescribeAndCommand) {
    unsigned char answer[280];
    // The non-zero fill proves that the whole 280-byte answer is cleared even though the call
    // reports -9.
    std::memset(answer, 0xAB, sizeof answer);
    EXPECT_EQ(config_describe(0, 0, 0, "Config.timeout", 0, answer), -9);
    for (unsigned char b : answer)
        ASSERT_EQ(b, 0);
    EXPECT_EQ(config_command(0, 0, 0, "Config.save", 0, 0, 0, 0, 0, 0), 1);
    EXPECT_EQ(g_saves, 1);
    settings().timeout = 31; // a save hands the section over when it has something to write
    EXPECT_EQ(config_command(0, 0, 0, "CONFIG.SAVE", 0, 0, 0, 0, 0, 0), 1);
    EXPECT_EQ(g_saves, 2);
    // An unknown command and a null name both answer -12, and the unchanged count shows that
    // neither saved.
    EXPECT_EQ(config_command(0, 0, 0, "Config.Reload", 0, 0, 0, 0, 0, 0), -12);
    EXPECT_EQ(config_command(0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0), -12);
    EXPECT_EQ(g_saves, 2);
}

} // namespace
} // namespace cp::test
