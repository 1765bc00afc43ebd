// The recipient map: netstring framing (whole, one byte at a time, refused forms), the reply
// to a request, the settings, and the socket server with pipelined requests, bad input and
// a live server never displaced.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "host_netstring.h"
#include "host_recipient_map.h"

namespace {

using host::NetstringStatus;

// Turns a status into text so that a failed comparison prints a word. The switch has no default,
// which lets a compiler warn when a new status is not handled.
const char *status_name(NetstringStatus s) {
    switch (s) {
    case NetstringStatus::done: return "done";
    case NetstringStatus::need_more: return "need_more";
    case NetstringStatus::bad: return "bad";
    }
    return "?";
}

// Runs with a limit of 16 payload bytes. The consumed count covers the whole frame: "9:recipient,"
// is 1 digit, the colon, 9 bytes and the comma, so 12. A length over the limit is refused before
// any payload arrives, so a caller need not gather bytes for it.
TEST(Netstring, Parse) {
    struct Case {
        const char *label;
        std::string in;
        const char *status;
        std::string payload;
        size_t consumed;
    } cases[] = {
        {"good", "9:recipient,", "done", "recipient", 12},
        {"empty payload", "0:,", "done", "", 3},
        {"rest left for the next", "1:a,2:bc,", "done", "a", 4},
        {"bytes of any kind", std::string("3:\0,:,", 6), "done", std::string("\0,:", 3), 6},
        {"at the limit", "16:" + std::string(16, 'x') + ",", "done", std::string(16, 'x'), 20},
        {"nothing yet", "", "need_more", "", 0},
        {"length only", "12", "need_more", "", 0},
        {"truncated payload", "5:abc", "need_more", "", 0},
        {"no comma yet", "3:abc", "need_more", "", 0},
        {"over the limit", "17:", "bad", "", 0},
        {"over the limit before the colon", "170", "bad", "", 0},
        {"huge length", "99999999999999999999999999:", "bad", "", 0},
        {"leading zero", "01:a,", "bad", "", 0},
        {"zero then colon is fine, then digits are not", "00:", "bad", "", 0},
        {"no length", ":a,", "bad", "", 0},
        {"not a digit", "a:b,", "bad", "", 0},
        {"sign", "+1:a,", "bad", "", 0},
        {"blank", " 1:a,", "bad", "", 0},
        {"missing comma", "3:abc;", "bad", "", 0},
        {"length too short for the payload", "2:abc,", "bad", "", 0},
    };
    for (const auto &c : cases) {
        auto r = host::netstring_parse(c.in, 16);
        EXPECT_STREQ(status_name(r.status), c.status) << c.label << ": '" << c.in << "' (" << r.reason << ")";
        // Payload and count have a meaning only for a complete netstring, so the other rows leave
        // them empty and they are not compared.
        if (r.status == NetstringStatus::done) {
            EXPECT_EQ(std::string(r.payload), c.payload) << c.label;
            EXPECT_EQ(r.consumed, c.consumed) << c.label;
        }
    }
}

TEST(Netstring, FedOneByteAtATime) {
    // Every prefix of a good netstring asks for more; the whole gives it; a bad one is
    // refused at the first byte that shows it, as a whole parse refuses it.
    const std::string inputs[] = {"9:recipient,", "0:,", "16:" + std::string(16, 'y') + ",", "3:abc;", "01:a,",
                                  "x", "2:abc,", "170:"};
    for (const std::string &in : inputs) {
        const auto whole = host::netstring_parse(in, 16);
        std::string held;
        auto r = host::netstring_parse(held, 16);
        size_t fed = 0;
        // Each pass parses everything held so far from its start, so the parser needs no memory
        // between calls. The loop stops at the first answer other than need_more; "170:" is
        // refused by its third digit at the latest, without waiting for the colon.
        while (fed < in.size() && r.status == NetstringStatus::need_more) {
            held += in[fed++];
            r = host::netstring_parse(held, 16);
        }
        EXPECT_STREQ(status_name(r.status), status_name(whole.status)) << in;
        if (r.status == NetstringStatus::done) {
            // Ending early would mean that the payload was handed out before its closing comma had
            // been checked.
            EXPECT_EQ(fed, in.size()) << in << ": done before the comma";
            EXPECT_EQ(r.payload, whole.payload) << in;
        }
    }
}

TEST(Netstring, EncodeAndParseAgain) {
    // The last payload needs its explicit length of 3, since the NUL inside would otherwise end it
    // after "a". The empty one covers the shortest frame, "0:,".
    for (std::string payload : {std::string(), std::string("OK bob"), std::string(1000, 'z'), std::string("a\0b", 3)}) {
        const std::string framed = host::netstring_encode(payload);
        auto r = host::netstring_parse(framed, 100000);
        ASSERT_EQ(r.status, NetstringStatus::done) << framed;
        EXPECT_EQ(std::string(r.payload), payload);
        EXPECT_EQ(r.consumed, framed.size());
    }
    // The trailing blank is part of the payload: 8 letters and the blank make the 9.
    EXPECT_EQ(host::netstring_encode("NOTFOUND "), "9:NOTFOUND ,");
}

// A stand-in for the mail services: a few names and what they answer.
host::RecipientAnswer fake_lookup(std::string_view name, std::string &user, std::string &error) {
    // The transparent std::less<> lets find take the string_view directly, without building a
    // std::string for each lookup.
    static const std::map<std::string, std::string, std::less<>> known = {{"bob", "bob"}, {"sales", "Olga"}};
    if (name == "broken") {
        // The line break is there on purpose: the reply tests expect it to come out as "?", so
        // that a reply stays on one line.
        error = "cannot read the user list /b/CORVANE.USR: Permission denied\nsecond line";
        return host::RecipientAnswer::temporary;
    }
    auto it = known.find(name);
    if (it == known.end()) {
        error = "no such user";
        return host::RecipientAnswer::unknown;
    }
    // For "sales" the user is "Olga", so a reply built from the user instead of the name asked
    // would show at once.
    user = it->second;
    return host::RecipientAnswer::found;
}

// The map name ends at the first blank; without a blank the request is refused as PERM, while an
// empty key is merely NOTFOUND. A domain is dropped for the lookup but kept in the reply. As
// fake_lookup knows "bob", the NOTFOUND for "bob@a@b" shows that the name is not simply cut at its
// first @.
TEST(RecipientMap, Replies) {
    struct Case {
        std::string request, want;
    } cases[] = {
        {"recipient bob", "OK bob"},
        {"recipient sales", "OK sales"}, // the name asked, never the alias's user
        {"recipient nosuch", "NOTFOUND "},
        {"recipient bob@pop.test", "OK bob@pop.test"}, // the MTA asks only for its own domains
        {"recipient sales@pop.test", "OK sales@pop.test"},
        {"recipient bob@a@b", "NOTFOUND "},
        {"recipient @bob", "NOTFOUND "},
        {"recipient bob@", "OK bob@"},
        {"recipient nosuch@pop.test", "NOTFOUND "},
        {"recipient broken@pop.test", "TEMP cannot read the user list /b/CORVANE.USR: Permission denied?second line"},
        {"recipient ", "NOTFOUND "},
        {"recipient broken", "TEMP cannot read the user list /b/CORVANE.USR: Permission denied?second line"},
        {"virtual bob", "PERM unknown map; this server answers \"recipient\""},
        {"recipientbob", "PERM request is not \"map key\""},
        {"", "PERM request is not \"map key\""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(host::recipient_map_reply(c.request, fake_lookup), c.want) << "request '" << c.request << "'";
}

TEST(RecipientMap, AddressExtensions) {
    // Wraps the lookup so that it gets the name without its extension, while the reply still
    // repeats the full address. "bob-x+y" is cut at the "-", the first of either delimiter, and
    // looked up as "bob". "bo+b" becomes "bo", which is unknown, and "=" is not in the list, so
    // "bob=x" stays whole.
    const auto lookup = host::without_extension(fake_lookup, "+-");
    struct Case {
        std::string request, want;
    } cases[] = {
        {"recipient bob+tag@pop.test", "OK bob+tag@pop.test"},
        {"recipient bob-x+y@pop.test", "OK bob-x+y@pop.test"}, // at the first delimiter
        {"recipient sales+news", "OK sales+news"},
        {"recipient bob@pop.test", "OK bob@pop.test"},
        {"recipient +bob@pop.test", "NOTFOUND "},
        {"recipient bo+b@pop.test", "NOTFOUND "},
        {"recipient bob=x@pop.test", "NOTFOUND "},
    };
    for (const auto &c : cases)
        EXPECT_EQ(host::recipient_map_reply(c.request, lookup), c.want) << "request '" << c.request << "'";
    EXPECT_EQ(host::recipient_map_reply("recipient bob+tag@pop.test", fake_lookup), "NOTFOUND ")
        << "without delimiters, no extension";
}

// Each test gets a directory of its own, so socket files and settings left by one test cannot
// disturb another. Removing the directory also clears what a failed test left behind.
class RecipientMapFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/corvane-rmap-XXXXXX";
        // mkdtemp writes the final name over the X's in place, so the template must be a writable
        // array, and dir can be taken from it only afterwards.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path = dir + "/recipients.sock";
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    // The temporary stream is destroyed at the end of the statement, which writes out and closes
    // the file before anything reads it. Each call replaces the former text.
    void write_ini(const std::string &text) { std::ofstream(dir + "/CORVANE.INI") << text; }

    // The caller owns the descriptor and closes it. The path must fit in sun_path, 108 bytes on
    // Linux; the fixture's path takes 40 characters.
    int connect_client() {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path.c_str());
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0) << std::strerror(errno);
        return fd;
    }
    // What the server sends until it has sent `want` bytes or closes (bounded by time-outs).
    static std::string receive(int fd, size_t want) {
        // A stream keeps no message boundaries, so one reply may arrive in pieces and two may
        // arrive together. Whole chunks are appended, so the result can be longer than want, and
        // surplus bytes that came along make the comparison fail.
        std::string got;
        for (int rounds = 0; rounds < 100 && got.size() < want; ++rounds) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0)
                break;
            char buffer[4096];
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }
    // True when the server closes the connection without sending anything.
    static bool closed_silently(int fd) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0)
            return false;
        char byte;
        // Zero from recv means an orderly close. A byte of reply gives 1 and a reset gives -1, so
        // neither passes as silent, nor does a time-out above.
        return recv(fd, &byte, 1, 0) == 0;
    }

    std::string dir, path;
};

// A relative socket name is placed in the local directory given as second argument; a full path is
// kept as it is. Client names must exist as users on the system, which is why root serves as the
// good one. Without a Socket line the map is off and the clients are not looked at.
TEST_F(RecipientMapFiles, Settings) {
    struct Case {
        const char *label, *ini;
        bool ok;
        const char *socket;
    } cases[] = {
        {"no section: no map", "[GENERAL]\nMYNAME: x\n", true, ""},
        {"in the local directory", "[Recipients]\nSocket : recipients.sock\nClients : root\n", true,
         "/local/recipients.sock"},
        {"a full path", "[Recipients]\nSocket : /run/x.sock\nClients : root, root\nDelimiter : +\n", true,
         "/run/x.sock"},
        {"unknown client", "[Recipients]\nSocket : r.sock\nClients : no-such-user-here\n", false, ""},
        {"no socket: clients unchecked", "[Recipients]\nClients : no-such-user-here\n", true, ""},
    };
    for (const auto &c : cases) {
        write_ini(c.ini);
        host::RecipientMapSettings s;
        std::string error;
        EXPECT_EQ(host::recipient_map_settings(dir + "/CORVANE.INI", "/local", s, error), c.ok) << c.label << error;
        if (c.ok)
            EXPECT_EQ(s.socket, c.socket) << c.label;
        else
            EXPECT_NE(error.find("no-such-user-here"), std::string::npos) << error;
    }
}

TEST_F(RecipientMapFiles, ServesRequestsOverTheSocket) {
    host::RecipientMapServer server;
    std::string error;
    // The steps are bind, start, stop: the socket file is there after bind, before any request can
    // be served, and stop removes it.
    ASSERT_TRUE(server.bind(path, {}, error)) << error;
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    // The mask drops the file type bits. Under the common umask of 022 a plain bind would leave
    // 0755, so 0666 has to be set explicitly.
    EXPECT_EQ(st.st_mode & 0777, 0666u) << "the peer check decides, not the mode";
    server.start(fake_lookup, nullptr);

    // Several requests on one connection, the second and third in one write.
    int fd = connect_client();
    const std::string first = host::netstring_encode("recipient bob");
    // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE would
    // end the whole test program.
    ASSERT_EQ(send(fd, first.data(), first.size(), MSG_NOSIGNAL), static_cast<ssize_t>(first.size()));
    EXPECT_EQ(receive(fd, 9), "6:OK bob,");
    const std::string two = host::netstring_encode("recipient nosuch") + host::netstring_encode("recipient sales");
    ASSERT_EQ(send(fd, two.data(), two.size(), MSG_NOSIGNAL), static_cast<ssize_t>(two.size()));
    // "9:NOTFOUND ," is 12 bytes and "8:OK sales," is 11. The replies come in the order of the
    // requests, as a client that sends several at once must match them by position.
    EXPECT_EQ(receive(fd, 12 + 11), "9:NOTFOUND ,8:OK sales,");
    // A request in pieces.
    const std::string third = host::netstring_encode("recipient bob");
    // Every byte is a write of its own, so the server has to hold an unfinished request between
    // reads and answer once, after the comma.
    for (char c : third)
        ASSERT_EQ(send(fd, &c, 1, MSG_NOSIGNAL), 1);
    EXPECT_EQ(receive(fd, 9), "6:OK bob,");
    close(fd);

    // Bad framing and over-long requests end the connection unanswered; others go on.
    const std::string bad[] = {"13:recipient bob;", "x", "99999:", std::to_string(host::RecipientMapServer::kMaxRequest + 1) + ":"};
    // Each sample needs its own connection, because the server closes it. The last sample is one
    // past kMaxRequest, built from the constant so that it follows a change of the limit.
    for (const std::string &bytes : bad) {
        int b = connect_client();
        ASSERT_EQ(send(b, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
        EXPECT_TRUE(closed_silently(b)) << bytes;
        close(b);
    }
    // A new connection that gets its answer shows that the refusals ended only their own
    // connections, not the server.
    fd = connect_client();
    ASSERT_EQ(send(fd, first.data(), first.size(), MSG_NOSIGNAL), static_cast<ssize_t>(first.size()));
    EXPECT_EQ(receive(fd, 9), "6:OK bob,");
    close(fd);

    // A second server never displaces a live one; a stale socket is replaced.
    host::RecipientMapServer second;
    // This has to run while the first server is still answering; after its stop the path would be
    // free.
    EXPECT_FALSE(second.bind(path, {}, error));
    EXPECT_NE(error.find("another server answers"), std::string::npos) << error;
    server.stop();
    EXPECT_NE(lstat(path.c_str(), &st), 0) << "the socket is removed at the stop";
}

TEST_F(RecipientMapFiles, RefusesWhatIsNotASocketAndReplacesAStaleOne) {
    std::ofstream(path) << "a file";
    host::RecipientMapServer server;
    std::string error;
    EXPECT_FALSE(server.bind(path, {}, error));
    EXPECT_NE(error.find("Cannot serve recipient lookups on " + path + ": it exists and is not a socket"),
              std::string::npos)
        << error;
    unlink(path.c_str());
    // Closing a bound Unix socket does not remove its name, so this leaves the kind of file that a
    // program which ended without cleaning up leaves behind. The bind below must take the path
    // over, on the same server object that was refused a moment ago.
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    close(listener); // a socket file that nobody listens on
    EXPECT_TRUE(server.bind(path, {}, error)) << error;
    server.stop();
    // With 120 letters in the file name alone, the path cannot fit in a Unix socket address and
    // gets an error text of its own. The missing directory below is reported with the system's
    // text instead.
    const std::string far = dir + "/" + std::string(120, 'd') + ".sock";
    EXPECT_FALSE(server.bind(far, {}, error));
    EXPECT_NE(error.find("longer than a socket's name can be"), std::string::npos) << error;
    EXPECT_FALSE(server.bind("/nonexistent-dir/r.sock", {}, error));
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

} // namespace
