// Session logs: one file per connection while the mode is on, the client's lines and the
// first line of each reply, secrets masked, message text left out, control bytes neutralised.
#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <ctime>
#include <fstream>
#include <sstream>
#include <atomic>
#include <thread>

#include "tests/tcpip/tcpip_test_support.h"

namespace {

using namespace tcpip_test;

// Reads in binary mode so the bytes are compared as written. A file that cannot be opened yields
// an empty string.
std::string read_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The client sends the lines at once; the server reads each of them.
void play(TcpConn *conn, int client, const std::vector<std::string> &lines) {
    std::string all;
    for (const auto &l : lines)
        all += l;
    ASSERT_TRUE(send_all(client, all));
    // The read stops after exactly as many lines as were sent, so it does not wait for more input
    // while the connection stays open. Each line must fit in 8191 bytes to come back in one piece.
    Read r = read_lines(conn, 8191, static_cast<int>(lines.size()));
    ASSERT_EQ(r.lines, lines);
}

// "CP", six upper-case hexadecimal digits, ".LOG".
bool is_log_name(const std::string &name) {
    // The length is checked first: 2 + 6 + 4 characters make 12, which keeps the comparison at 8
    // and the loop below inside the name.
    if (name.size() != 12 || name.compare(0, 2, "CP") != 0 || name.compare(8, 4, ".LOG") != 0)
        return false;
    for (size_t i = 2; i < 8; ++i) {
        // The cast is needed because isdigit is undefined for negative char values. Lower-case
        // digits are refused, so CP0000af.LOG is not a log name.
        if (!std::isdigit(static_cast<unsigned char>(name[i])) && !(name[i] >= 'A' && name[i] <= 'F'))
            return false;
    }
    return true;
}

// Every test here starts with logging on, in a directory of its own. The directory is declared
// before the instance and so outlives it, which matters while the instance may still have log
// files there.
struct LogFixture : ::testing::Test {
    TempDir dir;
    Instance instance;
    void SetUp() override {
        ASSERT_FALSE(dir.path.empty());
        ASSERT_EQ(tcp_set_global_logging(instance.tcp, dir.path.c_str(), "CP", 1), 1);
    }
    // Call this after the connection's block has ended, so that the log is complete. With no file
    // it reports the failure and returns an empty string instead of indexing an empty list.
    std::string only_log() {
        auto files = dir.files();
        EXPECT_EQ(files.size(), 1u);
        return files.empty() ? "" : read_file(files[0]);
    }
};

TEST_F(LogFixture, SecretsAreMaskedAndOrdinaryLinesKept) {
    struct Case {
        const char *sent;   // the client's line (CR LF added)
        const char *logged; // what the log shows after "C: "
        const char *secret; // must appear nowhere in the log ("" for none)
    };
    // The command word is kept as the client typed it, in either case, and so is the user name of
    // APOP. Separators come out as single blanks: a tab after PASS, or the double blanks in the
    // second APOP line, are not preserved.
    const Case cases[] = {
        {"USER bob", "USER bob", ""},
        {"PASS s3cret-one", "PASS ****", "s3cret-one"},
        {"pass s3cret-two", "pass ****", "s3cret-two"},
        {"PASS\tspaced s3cret three", "PASS ****", "s3cret three"},
        {"RPOP s3cret-four", "RPOP ****", "s3cret-four"},
        {"APOP bob c4c9334bac560ecc979e58001b3e22fb", "APOP bob ****", "c4c9334bac560ecc979e58001b3e22fb"},
        {"apop  alice  0123456789abcdef0123456789abcdef", "apop alice ****", "0123456789abcdef0123456789abcdef"},
        {"AUTH PLAIN AGJvYgBzM2NyZXQ=", "AUTH PLAIN ****", "AGJvYgBzM2NyZXQ="},
        {"PASS", "PASS", ""},
        {"STAT", "STAT", ""},
    };
    {
        // The inner block closes the connection before the log is read back.
        Pair pair(instance.tcp);
        ASSERT_TRUE(pair.ok());
        EXPECT_EQ(tcp_debug_fprintf(pair.conn, "Connection from %s, %s", "127.0.0.1", "Tue Dec 22 16:00:00 2026"), 1);
        for (const auto &c : cases) {
            play(pair.conn, pair.client, {std::string(c.sent) + "\r\n"});
            ASSERT_GE(tcp_puts(pair.conn, "+OK\r\n"), 1);
        }
    }
    std::string log = only_log();
    // A note from the server itself is marked with a star, and the log supplies the line end that
    // the format string lacks.
    EXPECT_NE(log.find("* Connection from 127.0.0.1, Tue Dec 22 16:00:00 2026\n"), std::string::npos) << log;
    for (const auto &c : cases) {
        // The search includes the prefix and the line end, so it compares the whole line: "C:
        // PASS" followed by a line end is not found in "C: PASS ****".
        EXPECT_NE(log.find(std::string("C: ") + c.logged + "\n"), std::string::npos) << c.sent << "\n" << log;
        // An empty secret has to be skipped, because searching for an empty string succeeds at
        // position 0 in any log.
        if (c.secret[0] != '\0') {
            EXPECT_EQ(log.find(c.secret), std::string::npos) << c.sent << "\n" << log;
        }
    }
    EXPECT_NE(log.find("S: +OK\n"), std::string::npos);
}

TEST_F(LogFixture, TheTailOfALongSecretIsNotLogged) {
    {
        Pair pair(instance.tcp);
        ASSERT_TRUE(pair.ok());
        // Read in pieces of 16: the pieces after the first are not lines of their own.
        ASSERT_TRUE(send_all(pair.client, "PASS " + std::string(40, 'S') + "tail-secret\r\nNOOP\r\n"));
        // The first line has 5 + 40 + 11 + 2 = 58 bytes, which gives pieces of 16, 16, 16 and 10.
        // NOOP is therefore the fifth read.
        Read r = read_lines(pair.conn, 16, 5);
        ASSERT_EQ(r.lines.back(), "NOOP\r\n");
    }
    std::string log = only_log();
    EXPECT_NE(log.find("C: PASS ****\n"), std::string::npos) << log;
    // The second and third pieces hold long runs of S, so either of them logged as a line of its
    // own would be caught here.
    EXPECT_EQ(log.find("SSSS"), std::string::npos) << log;
    EXPECT_EQ(log.find("tail-secret"), std::string::npos) << log;
    // The masking ends with the long line: the next command is logged in full again.
    EXPECT_NE(log.find("C: NOOP\n"), std::string::npos) << log;
}

TEST_F(LogFixture, TheAnswerToASaslChallengeIsMasked) {
    {
        Pair pair(instance.tcp);
        ASSERT_TRUE(pair.ok());
        // Without an initial response the secret is not on this line, so nothing is masked here
        // and the line is expected in the log unchanged.
        play(pair.conn, pair.client, {"AUTH PLAIN\r\n"});
        // The reply starting with a plus and a blank is the challenge. It makes the client's next
        // line an answer, which has no command word by which a secret could be recognised.
        ASSERT_GE(tcp_puts(pair.conn, "+ \r\n"), 1);
        play(pair.conn, pair.client, {"AGJvYgBzM2NyZXQ=\r\n"});
        ASSERT_GE(tcp_puts(pair.conn, "-ERR Username or password is invalid or incorrect.\r\n"), 1);
        // Only the one line after the challenge: the next command is logged as usual.
        play(pair.conn, pair.client, {"NOOP\r\n"});
        ASSERT_GE(tcp_puts(pair.conn, "+OK\r\n"), 1);
        play(pair.conn, pair.client, {"STAT\r\n"});
    }
    std::string log = only_log();
    // The answer is replaced as a whole, leaving just the four stars after the prefix, since no
    // part of it is known to be harmless.
    EXPECT_EQ(log.find("AGJvYgBzM2NyZXQ="), std::string::npos) << log;
    for (const char *want : {"C: AUTH PLAIN\n", "S: + \n", "C: ****\n", "C: NOOP\n", "C: STAT\n"})
        EXPECT_NE(log.find(want), std::string::npos) << want << "\n" << log;
}

TEST_F(LogFixture, MessageTextIsLeftOut) {
    {
        Pair pair(instance.tcp);
        ASSERT_TRUE(pair.ok());
        play(pair.conn, pair.client, {"RETR 1\r\n"});
        // Sending a message: the first line of the reply is logged, the text is not.
        ASSERT_GE(tcp_puts(pair.conn, "+OK Here it comes...\r\n"), 1);
        // No client line comes between these writes and the reply above, so they continue that
        // reply and must not be logged as replies of their own.
        ASSERT_GE(tcp_bputs(1, pair.conn, "Subject: outgoing-private\r\n"), 1);
        ASSERT_GE(tcp_bputs(1, pair.conn, "\r\nbody outgoing-private\r\n"), 1);
        ASSERT_GE(tcp_bputs(0, pair.conn, ".\r\n"), 1);

        // A message submitted by the client: the command and its end are logged.
        play(pair.conn, pair.client, {"XTND XMIT\r\n"});
        ASSERT_GE(tcp_puts(pair.conn, "+OK Send message now...\r\n"), 1);
        // The PASS line is message content that merely looks like a command, so its words must
        // stay out of the log. The lone dot ends the text and is logged, which shows where the
        // message stopped.
        play(pair.conn, pair.client,
             {"To: a@example.test\r\n", "Subject: incoming-private\r\n", "\r\n", "PASS not-a-command\r\n", ".\r\n"});
        ASSERT_GE(tcp_puts(pair.conn, "+OK Message accepted.\r\n"), 1);

        // Refused before any text came: logging goes on as usual.
        play(pair.conn, pair.client, {"XTND XMIT\r\n"});
        // The same command now gets an error, so no message text follows. The NOOP after it must
        // be taken as a command; if the log still waited for a lone dot, it would be left out.
        ASSERT_GE(tcp_puts(pair.conn, "-ERR File creation error.\r\n"), 1);
        play(pair.conn, pair.client, {"NOOP\r\n"});
        ASSERT_GE(tcp_puts(pair.conn, "+OK\r\n"), 1);
    }
    std::string log = only_log();
    // Both messages carry this word, so one search covers the text sent and the text received.
    EXPECT_EQ(log.find("private"), std::string::npos) << log;
    EXPECT_EQ(log.find("not-a-command"), std::string::npos) << log;
    for (const char *want : {"C: RETR 1\n", "S: +OK Here it comes...\n", "C: XTND XMIT\n", "S: +OK Send message now...\n",
                             "C: .\n", "S: +OK Message accepted.\n", "S: -ERR File creation error.\n", "C: NOOP\n"})
        EXPECT_NE(log.find(want), std::string::npos) << want << "\n" << log;
}

TEST_F(LogFixture, FileNameModeAndControlBytes) {
    {
        Pair pair(instance.tcp);
        ASSERT_TRUE(pair.ok());
        // The escape byte must come out as a question mark, while the printable characters after
        // it stay. The second line is long enough to be cut: of its 300 characters 240 are kept,
        // followed by three dots.
        play(pair.conn, pair.client, {"NOOP\x1b[2J\r\n", std::string(300, 'L') + "\n"});
        // Both lines go out in a single write, so the log has to find the first line end inside
        // the data.
        ASSERT_GE(tcp_puts(pair.conn, "+OK two\r\nlines\r\n"), 1);
    }
    auto files = dir.files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(is_log_name(files[0].filename().string())) << files[0].filename();
    struct stat st {};
    ASSERT_EQ(stat(files[0].c_str(), &st), 0);
    // The mask drops the file type bits. What remains must be read and write for the owner and
    // nothing for others, as a log shows user names and commands.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::string log = read_file(files[0]);
    EXPECT_NE(log.find("C: NOOP?[2J\n"), std::string::npos) << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
    EXPECT_NE(log.find("C: " + std::string(240, 'L') + "...\n"), std::string::npos) << "long lines are cut";
    EXPECT_NE(log.find("S: +OK two\n"), std::string::npos);
    EXPECT_EQ(log.find("lines"), std::string::npos) << "only the first line of a reply";
}

TEST_F(LogFixture, OneFilePerConnection) {
    // The connections follow one another, each closed at the end of its round. Three files at the
    // end mean that a later log neither reused nor replaced an earlier one.
    for (int i = 0; i < 3; ++i) {
        Pair pair(instance.tcp);
        ASSERT_TRUE(pair.ok());
        play(pair.conn, pair.client, {"QUIT\r\n"});
    }
    EXPECT_EQ(dir.files().size(), 3u);
}

// A connection refused at admission never had its log started: whatever it was sent and sent
// leaves no file.
TEST_F(LogFixture, NoFileBeforeTheSessionLogStarts) {
    {
        // With false the pair is set up without opening its session log, which the second half of
        // the test then does by hand.
        Pair pair(instance.tcp, false);
        ASSERT_TRUE(pair.ok());
        ASSERT_GE(tcp_puts(pair.conn, "-ERR Sorry - server too busy at present: please try again later.\r\n"), 1);
        play(pair.conn, pair.client, {"USER bob\r\n"});
        // A note is accepted with the usual result even without a log, so callers need not know
        // whether one is open.
        EXPECT_EQ(tcp_debug_fprintf(pair.conn, "note"), 1);
    }
    EXPECT_TRUE(dir.files().empty());
    {
        Pair pair(instance.tcp, false);
        ASSERT_TRUE(pair.ok());
        // Opening the log is what creates the file; the reply sent after it is the first thing
        // that can be recorded.
        EXPECT_EQ(tcp_open_session_log(pair.conn), 1);
        ASSERT_GE(tcp_puts(pair.conn, "+OK\r\n"), 1);
    }
    EXPECT_NE(only_log().find("S: +OK\n"), std::string::npos) << "an admitted session is logged";
}

// Retention: logs of this library older than the kept days go when a session log is opened;
// other names, links and directories stay, and 0 days keeps everything.
TEST_F(LogFixture, OldLogsArePrunedOnceAnHour) {
    // Taken once, so all ages are measured from the same moment.
    const time_t now = time(nullptr);
    auto make = [&](const std::string &name, int age_days) {
        const std::filesystem::path path = dir.path / name;
        // The temporary stream is closed at the end of this statement. The times must be set after
        // that, or the write would make the file new again.
        std::ofstream(path) << "old\n";
        const struct timespec times[2] = {{now - age_days * 86400L, 0}, {now - age_days * 86400L, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << name;
    };
    TempDir outside;
    std::ofstream(outside.path / "target") << "keep\n";
    struct Case {
        std::string name;
        int age_days;
        bool pruned; // with 30 days kept
    };
    // Ages of 31 and 29 days lie on either side of the 30 kept days. The other names are old
    // enough at 40 days but break the pattern: G is no hexadecimal digit, the prefix is lower
    // case, or there is extra text behind or in front.
    const Case cases[] = {
        {"CP000001.LOG", 40, true},  {"CP0000AF.LOG", 31, true},  {"CP000002.LOG", 29, false},
        {"NOTES.LOG", 40, false},    {"CP00000G.LOG", 40, false}, {"cp000003.log", 40, false},
        {"CP000003.LOG.bak", 40, false}, {"XXCP000004.LOG", 40, false},
    };
    for (const auto &c : cases)
        make(c.name, c.age_days);
    // The link and the directory below carry valid log names, so what they are, and not their
    // names, must keep them from being pruned.
    ASSERT_EQ(symlink((outside.path / "target").c_str(), (dir.path / "CP000005.LOG").c_str()), 0);
    ASSERT_EQ(mkdir((dir.path / "CP000006.LOG").c_str(), 0700), 0);
    const struct timespec old_times[2] = {{now - 90 * 86400L, 0}, {now - 90 * 86400L, 0}};
    // The flag dates the link itself. Without it the call would follow the link and age the
    // target, leaving the link new and the check below without meaning.
    ASSERT_EQ(utimensat(AT_FDCWD, (dir.path / "CP000005.LOG").c_str(), old_times, AT_SYMLINK_NOFOLLOW), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, (dir.path / "CP000006.LOG").c_str(), old_times, 0), 0);

    // Opening the session log on a new connection is what starts the pruning, so connecting and
    // closing again is enough.
    auto session = [&] {
        Pair pair(instance.tcp);
        ASSERT_TRUE(pair.ok());
    };
    // symlink_status looks at the link itself, so the answer does not depend on whether its target
    // still exists.
    auto exists = [&](const std::string &name) { return std::filesystem::exists(std::filesystem::symlink_status(dir.path / name)); };

    // The run with 0 days has to come first, while all the old files are still there to be kept.
    ASSERT_EQ(tcp_set_global(instance.tcp, TCP_GLOBAL_LOG_DAYS, 0), 1);
    session();
    for (const auto &c : cases)
        EXPECT_TRUE(exists(c.name)) << c.name << ": 0 days keeps every log";

    // Setting the days makes the next session scan at once, although another session ran only a
    // moment ago.
    ASSERT_EQ(tcp_set_global(instance.tcp, TCP_GLOBAL_LOG_DAYS, 30), 1);
    session();
    for (const auto &c : cases)
        EXPECT_EQ(exists(c.name), !c.pruned) << c.name;
    EXPECT_TRUE(exists("CP000005.LOG")) << "a link is never pruned";
    // Pruning must not reach through the link to a file outside the log directory.
    EXPECT_TRUE(std::filesystem::exists(outside.path / "target"));
    EXPECT_TRUE(exists("CP000006.LOG")) << "a directory is never pruned";

    // Within the hour a new session does not scan the directory again; a changed retention
    // applies at the next session.
    make("CP000007.LOG", 40);
    session();
    EXPECT_TRUE(exists("CP000007.LOG"));
    // The value is the same 30 as before: setting it again, even unchanged, is enough to bring the
    // next scan forward.
    ASSERT_EQ(tcp_set_global(instance.tcp, TCP_GLOBAL_LOG_DAYS, 30), 1);
    session();
    EXPECT_FALSE(exists("CP000007.LOG"));
}

TEST_F(LogFixture, ModeZeroOrNoDirectoryWritesNothing) {
    // Mode 0 turns off the logging that the fixture switched on, and a null directory is accepted
    // with it.
    ASSERT_EQ(tcp_set_global_logging(instance.tcp, nullptr, "CP", 0), 1);
    {
        Pair pair(instance.tcp);
        ASSERT_TRUE(pair.ok());
        play(pair.conn, pair.client, {"PASS x\r\n"});
        EXPECT_EQ(tcp_debug_fprintf(pair.conn, "note"), 1);
    }
    EXPECT_TRUE(dir.files().empty());

    std::string gone = (dir.path / "missing").string();
    // The directory does not exist, yet the setting is accepted. The failure arises only when a
    // session tries to open its log, and it must not disturb that session.
    ASSERT_EQ(tcp_set_global_logging(instance.tcp, gone.c_str(), "CP", 1), 1);
    {
        Pair pair(instance.tcp);
        ASSERT_TRUE(pair.ok());
        play(pair.conn, pair.client, {"NOOP\r\n"});
        EXPECT_GE(tcp_puts(pair.conn, "+OK\r\n"), 1) << "the session runs without its log";
    }
    EXPECT_TRUE(dir.files().empty());
}

} // namespace

namespace {

using namespace tcpip_test;

// The host's thread changes settings while sessions run (meant to run under ThreadSanitizer).
TEST(TcpInstance, SettingsChangeWhileSessionsRun) {
    TempDir dir;
    Instance instance;
    // Atomic because this thread writes the flag while the host thread polls it.
    std::atomic<bool> done{false};
    std::thread host([&] {
        for (int i = 0; !done.load(); ++i) {
            // Runs through the values 5 to 9; a pass with i = 7 sets 7. None is so short that it
            // should end the quick exchanges below.
            tcp_set_global(instance.tcp, TCP_GLOBAL_TIMEOUT, 5 + i % 5);
            // The path travels as an integer that holds a pointer. Both are string literals, so
            // they remain valid however long the pointer is kept.
            tcp_set_global(instance.tcp, TCP_GLOBAL_CERTFILE, reinterpret_cast<intptr_t>(i % 2 ? "/a.pem" : "/b.pem"));
            // The mode alternates between 0 and 1, so a session may start with or without a log.
            tcp_set_global_logging(instance.tcp, dir.path.c_str(), "CP", i % 2);
            char buffer[256];
            (void)tcp_get_global_logging(instance.tcp, buffer, sizeof buffer);
        }
    });
    // The checks in this loop hold under each combination of settings, since the host thread may
    // change them at any point of a session.
    for (int i = 0; i < 20; ++i) {
        Pair pair(instance.tcp);
        ASSERT_TRUE(pair.ok());
        ASSERT_TRUE(send_all(pair.client, "USER bob\r\nPASS x\r\n"));
        EXPECT_EQ(read_lines(pair.conn, 8191, 2).lines.size(), 2u);
        EXPECT_GE(tcp_puts(pair.conn, "+OK\r\n"), 1);
        (void)tcp_debug_fprintf(pair.conn, "session %d", i);
    }
    // Must come before the join, as the host loop ends on this flag alone. The join in turn keeps
    // the thread from using the instance and the directory after they are destroyed.
    done = true;
    host.join();
}

} // namespace
