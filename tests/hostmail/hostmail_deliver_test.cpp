/* Local delivery: line ends stored as CRLF, byte-exact otherwise; complete files only; fresh
 * upper-case 8.3 names that sort in arrival order, also across threads and clock steps.
 */
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <thread>

#include "hostmail_fixture.h"

namespace hostmail_test {
namespace {

class Deliver : public MailBase {
protected:
    // The base set-up runs first, then one user is added, so each test starts with Olga and her
    // maildrop. FailuresAreClassifiedForTheMta also calls this by hand between its cases.
    void SetUp() override {
        MailBase::SetUp();
        add_user("Olga", "pw");
    }
    // Delivers to "olga" although the user was added as "Olga": the lookup ignores case and the
    // file lands in the maildrop with the stored spelling. A failure is recorded but doesn't stop
    // the test, so callers may get an empty name back.
    std::string deliver(const std::string &text) {
        std::string name, error;
        EXPECT_TRUE(host::deliver_text("olga", text, name, error)) << error;
        return name;
    }
};

// LF, CR and CR LF each count as one line end. In "a\r\r\nb\n" the first CR ends a line by itself
// and the CR LF after it ends an empty one, which gives "a", a blank line and "b". A last line
// without an end gets one. Leading dots are not doubled. The NUL case passes its length, 9 bytes
// in and 12 out, because a plain literal would stop at the NUL.
TEST_F(Deliver, LineEndsBecomeCrlf) {
    struct Case {
        const char *label;
        std::string in, want;
    } cases[] = {
        {"LF", "Subject: a\n\nbody\n", "Subject: a\r\n\r\nbody\r\n"},
        {"CRLF kept", "Subject: a\r\n\r\nbody\r\n", "Subject: a\r\n\r\nbody\r\n"},
        {"lone CR", "Subject: a\r\rbody\r", "Subject: a\r\n\r\nbody\r\n"},
        {"CR CR LF", "a\r\r\nb\n", "a\r\n\r\nb\r\n"},
        {"mixed", "a\nb\r\nc\rd", "a\r\nb\r\nc\r\nd\r\n"},
        {"last line completed", "Subject: x\n\nno end", "Subject: x\r\n\r\nno end\r\n"},
        {"only a line end", "\n", "\r\n"},
        {"dots and NUL stay", std::string("..x\n.\n\0y\n", 9), std::string("..x\r\n.\r\n\0y\r\n", 12)},
        {"8-bit stays", "S: \xe9\xff\n", "S: \xe9\xff\r\n"},
    };
    for (const auto &c : cases) {
        std::string name = deliver(c.in);
        ASSERT_FALSE(name.empty()) << c.label;
        EXPECT_EQ(read_file(maildrop("Olga") / name), c.want) << c.label;
    }
}

TEST_F(Deliver, CrAtTheEndOfOneReadAndLfAtTheStartOfTheNext) {
    // The reader takes 64 KiB at a time: put the CR LF across that boundary.
    std::string text(65535, 'a');
    // After 65535 letters the CR is byte 65536, the last of the first read, and the LF opens the
    // second. A reader that forgot the CR between reads would store two line ends and so add a
    // blank line.
    text += "\r\nb\n";
    FILE *in = tmpfile();
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(fwrite(text.data(), 1, text.size(), in), text.size());
    // Delivery reads from the current position, which is at the end after writing. C also requires
    // a repositioning between writing a stream and reading it.
    rewind(in);
    std::string name, error;
    ASSERT_TRUE(host::deliver_message("Olga", in, name, error)) << error;
    fclose(in);
    EXPECT_EQ(read_file(maildrop("Olga") / name), std::string(65535, 'a') + "\r\nb\r\n");
}

// Names have a fixed width and use digits and capitals, and digits come before letters in ASCII,
// so a plain string comparison gives arrival order. The 25 messages may well arrive within one
// clock step, so the clock alone can't keep the names apart.
TEST_F(Deliver, NamesAreUpperCaseEightThreeAndSortInArrivalOrder) {
    std::vector<std::string> names;
    for (int i = 0; i < 25; ++i)
        names.push_back(deliver("Subject: " + std::to_string(i) + "\n\nx\n"));
    std::regex form("[0-9A-Z]{8}\\.CNM");
    for (const auto &n : names)
        EXPECT_TRUE(std::regex_match(n, form)) << n;
    for (size_t i = 1; i < names.size(); ++i)
        EXPECT_LT(names[i - 1], names[i]) << "message " << i << " sorts before its predecessor";
    // The directory holds exactly these messages, complete, and no temporary file.
    EXPECT_EQ(names_in(maildrop("Olga"), ".CNM"), names);
    EXPECT_TRUE(names_in(maildrop("Olga"), ".TMP").empty());
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(read_file(maildrop("Olga") / names[i]), "Subject: " + std::to_string(i) + "\r\n\r\nx\r\n");
}

TEST_F(Deliver, OrderHoldsWhenTheClockIsBehindTheLastName) {
    std::string first = deliver("a\n");
    // As if the clock had been far ahead when the last message came.
    {
        // CORVANE.SEQ holds the last name given, without its extension. The inner scope closes the
        // stream, so the text is on disk before the next delivery reads it.
        std::ofstream seq(maildrop("Olga") / "CORVANE.SEQ", std::ios::trunc);
        seq << "ZZZZZZZ0\n";
    }
    std::string second = deliver("b\n");
    std::string third = deliver("c\n");
    // When the stored name is ahead of the clock, the next one is the stored name plus one:
    // ZZZZZZZ0 is followed by ZZZZZZZ1. Falling back to the clock would sort the new message
    // before older ones.
    EXPECT_EQ(second, "ZZZZZZZ1.CNM");
    EXPECT_LT(second, third);
    EXPECT_LT(first, second);
}

TEST_F(Deliver, ExistingFilesAreNeverReplaced) {
    // Someone put a file under the next name the sequence would give.
    {
        std::ofstream seq(maildrop("Olga") / "CORVANE.SEQ", std::ios::trunc);
        seq << "ZZZZZZZ0\n";
        std::ofstream other(maildrop("Olga") / "ZZZZZZZ1.CNM", std::ios::binary);
        other << "other\r\n";
    }
    std::string name = deliver("mine\n");
    // The sequence would give ZZZZZZZ1, finds it taken and moves on to ZZZZZZZ2. The file already
    // there must keep its content, whoever made it.
    EXPECT_EQ(name, "ZZZZZZZ2.CNM");
    EXPECT_EQ(read_file(maildrop("Olga") / "ZZZZZZZ1.CNM"), "other\r\n");
    EXPECT_EQ(read_file(maildrop("Olga") / name), "mine\r\n");
}

TEST_F(Deliver, ConcurrentDeliveriesGetDistinctNames) {
    constexpr int kThreads = 4, kEach = 15;
    // Sized before the threads start, and each thread appends to its own element, so no lock is
    // needed around the results.
    std::vector<std::vector<std::string>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                std::string name, error;
                if (host::deliver_text("Olga", "T" + std::to_string(t) + "\n", name, error))
                    got[t].push_back(name);
            }
        });
    for (auto &th : threads)
        th.join();
    std::set<std::string> all;
    for (const auto &v : got) {
        EXPECT_EQ(v.size(), static_cast<size_t>(kEach));
        // Within one thread a delivery ends before the next begins, so its names must rise.
        // Between threads no order is defined, and distinct names are all that is asked.
        for (size_t i = 1; i < v.size(); ++i)
            EXPECT_LT(v[i - 1], v[i]) << "one thread's messages out of order";
        all.insert(v.begin(), v.end());
    }
    // The set drops duplicates, so two threads given the same name would leave fewer than 4 * 15 =
    // 60 entries. The directory count then shows that no message was overwritten by another.
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ(names_in(maildrop("Olga"), ".CNM").size(), all.size());
}

// A user name containing a path is refused even though "../Olga" could be joined to a directory. A
// null stream and an empty text fail as well, and no refusal may leave a message or a temporary
// file behind.
TEST_F(Deliver, RefusesUnknownUsersAndEmptyMessages) {
    std::string name, error;
    EXPECT_FALSE(host::deliver_text("nobody", "x\n", name, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(host::deliver_text("../Olga", "x\n", name, error));
    EXPECT_FALSE(host::deliver_text("Olga", "", name, error));
    EXPECT_FALSE(host::deliver_message("Olga", nullptr, name, error));
    EXPECT_TRUE(names_in(maildrop("Olga"), ".CNM").empty());
    EXPECT_TRUE(names_in(maildrop("Olga"), ".TMP").empty());
}

// What an MTA is told: the kind of each failure decides between returning the mail, trying
// again later and refusing the input, and the reason must name the real cause.
TEST_F(Deliver, FailuresAreClassifiedForTheMta) {
    using host::DeliverFailure;
    // One failure per case, with the state it needs. The sender is written into a Return-Path line
    // of the stored message, so a line break in it would start a header of its own, and stray
    // brackets would spoil the address.
    struct Case {
        const char *label;
        std::string user, text;
        host::DeliverEnvelope envelope;
        // Damages the fresh mail directory before the delivery; null means that the case needs no
        // damage.
        std::function<void(const fs::path &base)> before;
        DeliverFailure want;
        const char *reason; // a part of the error text
    } cases[] = {
        {"unknown user", "nobody", "x\n", {}, nullptr, DeliverFailure::unknown_user, "no such user: nobody"},
        {"unsafe name", "../Olga", "x\n", {}, nullptr, DeliverFailure::unknown_user, "no such user"},
        {"empty message", "Olga", "", {}, nullptr, DeliverFailure::unusable_input, "empty message"},
        {"line break in the sender", "Olga", "x\n", {std::string("a@b\r\nX-Evil: 1"), std::nullopt}, nullptr,
         DeliverFailure::unusable_input, "control characters"},
        {"bracket inside the sender", "Olga", "x\n", {std::string("<<>>"), std::nullopt}, nullptr,
         DeliverFailure::unusable_input, "angle bracket"},
        {"half-bracketed sender", "Olga", "x\n", {std::string("<ann@example.org"), std::nullopt}, nullptr,
         DeliverFailure::unusable_input, "angle bracket"},
        {"empty recipient", "Olga", "x\n", {std::nullopt, std::string()}, nullptr, DeliverFailure::unusable_input,
         "empty recipient"},
        {"user list unreadable", "Olga", "x\n", {},
         [](const fs::path &base) {
             fs::remove(base / "CORVANE.USR");
             fs::create_directory(base / "CORVANE.USR"); // opens, but cannot be read (even by root)
         },
         DeliverFailure::temporary, "cannot read the user list"},
        {"maildrop not a directory", "Olga", "x\n", {},
         [](const fs::path &base) {
             fs::remove_all(base / "MAIL" / "Olga");
             std::ofstream(base / "MAIL" / "Olga") << "x";
         },
         DeliverFailure::temporary, "cannot open the maildrop of Olga: Not a directory"},
    };
    for (const auto &c : cases) {
        // Rebuilds the fixture for each case, because the later ones destroy the user list or the
        // maildrop. The framework's own SetUp and TearDown surround the loop, so the calls stay
        // paired.
        TearDown();
        SetUp();
        if (c.before)
            c.before(base);
        std::string name, error;
        // Starts as none, so the expected kind can come only from the call.
        DeliverFailure got = DeliverFailure::none;
        FILE *in = tmpfile();
        ASSERT_NE(in, nullptr);
        fputs(c.text.c_str(), in);
        rewind(in);
        EXPECT_FALSE(host::deliver_message(c.user, in, c.envelope, name, error, got)) << c.label;
        fclose(in);
        EXPECT_EQ(static_cast<int>(got), static_cast<int>(c.want)) << c.label << ": " << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.label << ": got \"" << error << "\"";
        // A temporary fault must not read as an unknown user: that would tell the MTA to return
        // mail which could be delivered later.
        if (c.want == DeliverFailure::temporary) {
            EXPECT_EQ(error.find("no such user"), std::string::npos) << c.label;
        }
    }
}

// An absent value and an empty one differ: without a sender there is no Return-Path line, while an
// empty sender is the null sender of a bounce and gives "Return-Path: <>". Brackets already around
// the sender are not doubled. The lines precede the message's own headers and end in CR LF like
// the rest.
TEST_F(Deliver, TheEnvelopeComesFirstInTheStoredMessage) {
    struct Case {
        const char *label;
        host::DeliverEnvelope envelope;
        std::string want_top;
    } cases[] = {
        {"sender and recipient", {"ann@example.org", "olga@pop.test"},
         "Return-Path: <ann@example.org>\r\nDelivered-To: olga@pop.test\r\n"},
        {"null sender of a bounce", {"", std::nullopt}, "Return-Path: <>\r\n"},
        {"null sender in brackets", {"<>", std::nullopt}, "Return-Path: <>\r\n"},
        {"sender in brackets", {"<ann@example.org>", std::nullopt}, "Return-Path: <ann@example.org>\r\n"},
        {"recipient only", {std::nullopt, "olga@pop.test"}, "Delivered-To: olga@pop.test\r\n"},
        {"neither", {}, ""},
    };
    for (const auto &c : cases) {
        FILE *in = tmpfile();
        ASSERT_NE(in, nullptr);
        fputs("Subject: s\n\nbody\n", in);
        rewind(in);
        std::string name, error;
        // Has no starting value, so deliver_message must set it to none on success too.
        host::DeliverFailure failure;
        ASSERT_TRUE(host::deliver_message("olga", in, c.envelope, name, error, failure)) << c.label << ": " << error;
        fclose(in);
        EXPECT_EQ(static_cast<int>(failure), static_cast<int>(host::DeliverFailure::none));
        EXPECT_EQ(read_file(maildrop("Olga") / name), c.want_top + "Subject: s\r\n\r\nbody\r\n") << c.label;
    }
}

TEST_F(Deliver, DemoMaildropHoldsTheSampleMessages) {
    std::string error;
    ASSERT_TRUE(host::demo_populate("olga", error)) << error;
    auto names = names_in(maildrop("Olga"), ".CNM");
    ASSERT_EQ(names.size(), 7u);
    std::vector<std::string> texts;
    for (const auto &n : names)
        texts.push_back(read_file(maildrop("Olga") / n));
    // True when at least one stored message contains the text; which of the seven it is doesn't
    // matter.
    auto any = [&](const std::string &needle) {
        return std::any_of(texts.begin(), texts.end(), [&](const std::string &t) { return t.find(needle) != std::string::npos; });
    };
    EXPECT_TRUE(any("\r\n.\r\n")) << "a body line that is a single dot";
    EXPECT_TRUE(any("\r\n..")) << "a line starting with two dots";
    EXPECT_TRUE(any("multipart/alternative"));
    EXPECT_TRUE(any("text/html"));
    EXPECT_TRUE(any("Subject: =?UTF-8?"));
    EXPECT_TRUE(any("From: =?UTF-8?"));
    // The header refers to a file beside the messages, so the next check requires that SAMPLE.TXT
    // was put into the maildrop too.
    EXPECT_TRUE(any("\r\nX-FILE: SAMPLE.TXT\r\n"));
    EXPECT_TRUE(fs::is_regular_file(maildrop("Olga") / "SAMPLE.TXT"));
    size_t largest = 0;
    for (const auto &t : texts) {
        largest = std::max(largest, t.size());
        // Every line ends in CR LF.
        for (size_t i = 0; i < t.size(); ++i) {
            if (t[i] == '\n') {
                // Testing i > 0 first keeps a line feed at the very start from reading before the
                // string.
                ASSERT_TRUE(i > 0 && t[i - 1] == '\r');
            }
        }
        EXPECT_NE(t.find("\r\nDate: "), std::string::npos);
    }
    // The largest message must lie between 2 MiB (2097152 bytes) and 5 MiB, so the samples include
    // one far bigger than a single 64 KiB read.
    EXPECT_GT(largest, 2u << 20);
    EXPECT_LT(largest, 5u << 20);
}

// Nothing in a maildrop is written through a symbolic link or into something that is not a
// plain file: the delivery fails (to be tried again) and the link's target stays as it was.
TEST_F(Deliver, NeverWritesThroughWhatStandsInPlaceOfTheSequenceFile) {
    // Stands outside the maildrop and is the target of both links; its content tells whether a
    // write went through.
    const fs::path outside = fs::path(base) / "outside";
    struct Case {
        const char *label;
        // Puts the obstacle at the path of the sequence file. An ASSERT that fails inside one of
        // these leaves just the lambda, not the test.
        std::function<void(const fs::path &seq)> plant;
    } cases[] = {
        {"link to a file", [&](const fs::path &seq) { fs::create_symlink(outside, seq); }},
        {"link to a link", [&](const fs::path &seq) {
             fs::create_symlink(outside, fs::path(base) / "hop");
             fs::create_symlink(fs::path(base) / "hop", seq);
         }},
        {"FIFO", [&](const fs::path &seq) { ASSERT_EQ(mkfifo(seq.c_str(), 0600), 0); }},
    };
    for (const auto &c : cases) {
        std::error_code ec;
        // Clears away the obstacle of the previous case. Removing a symbolic link removes the link
        // and not its target, and the error code keeps a missing "hop" from throwing.
        fs::remove_all(maildrop("Olga"), ec);
        fs::remove(fs::path(base) / "hop", ec);
        fs::create_directories(maildrop("Olga"));
        {
            std::ofstream(outside, std::ios::binary) << "precious\n";
        }
        c.plant(maildrop("Olga") / "CORVANE.SEQ");
        std::string name, error;
        // For the FIFO this also shows that the call returns: a plain open for writing would wait
        // for a reader that doesn't exist here.
        EXPECT_FALSE(host::deliver_text("olga", "Subject: x\n\nbody\n", name, error)) << c.label;
        EXPECT_EQ(read_file(outside), "precious\n") << c.label;
        EXPECT_TRUE(names_in(maildrop("Olga"), ".CNM").empty()) << c.label;
        EXPECT_TRUE(names_in(maildrop("Olga"), ".TMP").empty()) << c.label;
    }
}

// A user list that is a symbolic link is not read: its target names no users.
TEST_F(Deliver, UserListBehindALinkNamesNoOne) {
    const fs::path list = fs::path(base) / "CORVANE.USR", elsewhere = fs::path(base) / "elsewhere.usr";
    // The list moves intact and still names Olga, so a reader that followed the link would find
    // her and deliver. The refusal therefore comes from the link itself and not from a missing
    // entry.
    fs::rename(list, elsewhere);
    fs::create_symlink(elsewhere, list);
    std::string name, error;
    EXPECT_FALSE(host::deliver_text("olga", "Subject: x\n\nbody\n", name, error));
    EXPECT_TRUE(names_in(maildrop("Olga"), ".CNM").empty());
}

} // namespace
} // namespace hostmail_test
