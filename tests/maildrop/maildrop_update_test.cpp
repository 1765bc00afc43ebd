// The update at the end of a session and the X-VZFLAGS: writer: deletions with their events,
// read marks in place and by rewrite, kept file times, and failures that leave the message
// as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <set>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/settings.h"
#include "maildrop/classify.h"
#include "maildrop/maildrop.h"
#include "tests/maildrop/maildrop_fixture.h"

namespace cp::test {
namespace {

// The earlier tests mostly call write_vzflags on one path, with no scan. The later ones scan, set
// flags on the entries and let update_maildrop carry out deletions, read marks and the cache.
class Update : public MaildropTest {
  protected:
    void set_times(const std::string &name, time_t t) {
        // The access time lies 100 seconds before the modification time, so a copy that swapped
        // the two would be noticed.
        struct timespec times[2] = {{t - 100, 0}, {t, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, drop.file(name).c_str(), times, 0), 0);
    }
    struct stat status(const std::string &name) {
        struct stat st {};
        EXPECT_EQ(::stat(drop.file(name).c_str(), &st), 0) << name;
        return st;
    }
    VzFlagsRecord record(int32_t flags, const char *name) {
        // Zeroed first, so the two numbers between flags and name come out as "0 0" in the
        // expected lines. A name too long for the field is cut.
        VzFlagsRecord r{};
        r.vz_flags = flags;
        std::snprintf(r.name, sizeof r.name, "%s", name);
        return r;
    }
};

// The body has a dotted line, an empty line and no final line end, so a rewrite that treated it as
// lines or as more header would change it.
const std::string BODY = "first body line\r\n.dotted\r\n\r\nlast line without end";

TEST_F(Update, RewriteAddsA60CharacterLineAndKeepsBodyAndTimes) {
    // The new text "X-VZFLAGS: 128 0 0 A.CNM" has 24 characters. The old lines have 19 and 12, too
    // few to take it, so the file is copied: both old lines go, whatever their case, and the new
    // one comes last in the header.
    std::string header = crlf({"Subject: x", "X-VZ-PLACEHOLDER: 1", "x-vzflags: 1", "From: y"});
    drop.write("A.CNM", header + "\r\n" + BODY);
    ::chmod(drop.file("A.CNM").c_str(), 0640);
    set_times("A.CNM", 1600000000);
    ASSERT_EQ(write_vzflags(drop.file("A.CNM").c_str(), record(0x80, "A.CNM")), 1);
    // The spaces up to 60 leave room in the line, so that a later mark can overwrite it in place.
    std::string line = "X-VZFLAGS: 128 0 0 A.CNM";
    line.resize(60, ' ');
    struct stat st = status("A.CNM"); // before reading it, which moves the access time
    EXPECT_EQ(drop.read("A.CNM"), crlf({"Subject: x", "From: y", line, ""}) + BODY);
    EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
    EXPECT_EQ(st.st_atim.tv_sec, 1600000000 - 100);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(drop.names(), std::vector<std::string>{"A.CNM"}) << "no copy or backup is left";
}

TEST_F(Update, InPlaceTable) {
    struct Case {
        const char *name;
        std::string before;
        std::string after;
    };
    auto padded = [](std::string text, size_t n) {
        text.resize(n, ' ');
        return text;
    };
    const std::string old47 = padded("X-VZFLAGS: 0", 47), new47 = padded("X-VZFLAGS: 128 0 0 A.CNM", 47);
    // The new line is padded to the length of the old one, so nothing behind it moves. In the
    // placeholder case the X-VZFLAGS line has 12 characters and is too short; the placeholder, 18
    // + 30 = 48 characters, takes the text, and the short line stays as it is.
    const Case cases[] = {
        {"long X-VZFLAGS line", crlf({"S: x", old47, ""}) + "b\r\n", crlf({"S: x", new47, ""}) + "b\r\n"},
        {"last X-VZFLAGS line is used", crlf({old47, "S: x", old47, ""}) + "b", crlf({old47, "S: x", new47, ""}) + "b"},
        {"placeholder when X-VZFLAGS is short", crlf({"X-VZFLAGS: 1", "X-VZ-PLACEHOLDER: " + std::string(30, '-'), ""}),
         crlf({"X-VZFLAGS: 1", padded("X-VZFLAGS: 128 0 0 A.CNM", 48), ""})},
        {"LF line ends keep their length", "S: x\n" + old47 + "\n\nb\n", "S: x\n" + new47 + "\n\nb\n"},
        {"exact length", crlf({"X-VZFLAGS: 999999 9 9 ZZZZZ", ""}), crlf({padded("X-VZFLAGS: 128 0 0 A.CNM", 27), ""})},
    };
    for (const auto &c : cases) {
        drop.write("A.CNM", c.before);
        ASSERT_EQ(write_vzflags(drop.file("A.CNM").c_str(), record(0x80, "A.CNM")), 1) << c.name;
        EXPECT_EQ(drop.read("A.CNM"), c.after) << c.name;
    }
}

TEST_F(Update, OnlyTheFlagsHeadersLeaveARewrittenHeader) {
    std::string line = "X-VZFLAGS: 128 0 0 A.CNM";
    line.resize(60, ' ');
    struct Case {
        const char *name;
        std::string before, after;
    };
    // A field matches by its whole name up to the colon and goes together with its continuation
    // lines. A message that opens with SMF-71 is not classified, so old lines stay at the top if
    // removing them would bring such a line there. In the fourth case SMF-7 moves to the top,
    // which is accepted, and the \x03 line stays below it. In the last case 52 characters would be
    // room enough, but the continuation would then belong to the new line.
    const Case cases[] = {
        {"a header whose name begins like X-VZFLAGS stays",
         crlf({"X-VZFLAGS-Origin: gateway", "X-VZ-PLACEHOLDERS: kept", "Subject: hi", ""}) + "body\r\n",
         crlf({"X-VZFLAGS-Origin: gateway", "X-VZ-PLACEHOLDERS: kept", "Subject: hi", line, ""}) + "body\r\n"},
        {"a folded X-VZFLAGS header leaves with its continuation",
         crlf({"Subject: a", "X-VZFLAGS: 1", " 2 3", "From: b", ""}) + "body",
         crlf({"Subject: a", "From: b", line, ""}) + "body"},
        {"old lines opening the header stay when the next line would make the message unclassifiable",
         crlf({"X-VZFLAGS: 1", " 2", "X-VZ-PLACEHOLDER: 3", "\rsmf-71 notice", "Subject: a", ""}) + "body",
         crlf({"X-VZFLAGS: 1", " 2", "X-VZ-PLACEHOLDER: 3", "\rsmf-71 notice", "Subject: a", line, ""}) + "body"},
        {"and leave when it would not",
         crlf({"X-VZFLAGS: 1", "SMF-7 notice", "X-VZFLAGS: 2", "\x03 later", ""}) + "body",
         crlf({"SMF-7 notice", "\x03 later", line, ""}) + "body"},
        {"a folded line is never overwritten in place",
         crlf({"X-VZFLAGS: 1" + std::string(40, ' '), "\tcontinued", ""}) + "body",
         crlf({line, ""}) + "body"},
    };
    for (const auto &c : cases) {
        drop.write("A.CNM", c.before);
        ASSERT_EQ(write_vzflags(drop.file("A.CNM").c_str(), record(0x80, "A.CNM")), 1) << c.name;
        EXPECT_EQ(drop.read("A.CNM"), c.after) << c.name;
        VzFlagsRecord again{};
        FILE *file = std::fopen(drop.file("A.CNM").c_str(), "rb");
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(classify_message(file, again), 1) << c.name << ": still classifiable";
        // In the third case the old "X-VZFLAGS: 1" is still in front; reading 0x80 shows that the
        // later line wins.
        EXPECT_EQ(again.vz_flags, 0x80) << c.name << ": the new line reads back";
        std::fclose(file);
    }
}

TEST_F(Update, BatchedRewritesAppearOnlyWhenCommitted) {
    const std::string a = crlf({"Subject: a", ""}) + BODY, b = crlf({"Subject: b", ""}) + BODY;
    drop.write("A.CNM", a);
    drop.write("B.CNM", b);
    std::string line = "X-VZFLAGS: 128 0 0 A.CNM";
    line.resize(60, ' ');
    {
        RewriteBatch batch;
        // With a batch, 1 means that the copy is ready beside the message; the rename waits for
        // commit().
        ASSERT_EQ(write_vzflags(drop.file("A.CNM").c_str(), record(0x80, "A.CNM"), &batch), 1);
        ASSERT_EQ(write_vzflags(drop.file("B.CNM").c_str(), record(0x80, "B.CNM"), &batch), 1);
        EXPECT_EQ(drop.read("A.CNM"), a) << "nothing is renamed before the commit";
        EXPECT_EQ(batch.commit(), std::vector<std::string>{});
    }
    EXPECT_EQ(drop.read("A.CNM"), crlf({"Subject: a", line, ""}) + BODY);
    EXPECT_EQ(drop.names(), (std::vector<std::string>{"A.CNM", "B.CNM"})) << "no copy is left";
    {
        RewriteBatch abandoned; // a batch that is never committed takes its copies away
        drop.write("C.CNM", a);
        ASSERT_EQ(write_vzflags(drop.file("C.CNM").c_str(), record(0x80, "C.CNM"), &abandoned), 1);
    }
    EXPECT_EQ(drop.read("C.CNM"), a);
    EXPECT_EQ(drop.names(), (std::vector<std::string>{"A.CNM", "B.CNM", "C.CNM"}));
}

// Number of the step that is to fail. fail_step returns 1 for it, which makes that step fail, and
// 0 for the others, which lets them run.
int g_fail_step = 0;
int fail_step(int step) { return step == g_fail_step ? 1 : 0; }

// A rewrite that fails at any step of putting the copy in place leaves the message whole
// (old text, or new text once renamed) and no copy; a failed rename is reported.
TEST_F(Update, RewriteFailingAtEachStepKeepsTheMessageWhole) {
    // The rename is the turning point: a failure before it or in it leaves the old text and
    // returns 0. When the directory sync fails, the new text is already in place, so the result is
    // 1.
    struct Case {
        const char *name;
        int step;
        bool rewritten;
        bool reported;
    } cases[] = {
        {"sync", FILE_STEP_SYNC, false, false},
        {"close", FILE_STEP_CLOSE, false, false},
        {"rename", FILE_STEP_RENAME, false, true},
        {"directory sync", FILE_STEP_SYNC_DIRECTORY, true, false},
    };
    const std::string text = crlf({"S: x", ""}) + BODY;
    std::string line = "X-VZFLAGS: 128 0 0 A.CNM";
    line.resize(60, ' ');
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        drop.write("A.CNM", text);
        host.system_messages.clear();
        g_fail_step = c.step;
        file_set_step_hook(fail_step);
        const int result = write_vzflags(drop.file("A.CNM").c_str(), record(0x80, "A.CNM"));
        // Taken out before the checks, so that the failing step cannot reach the file work of a
        // later case or test.
        file_set_step_hook(nullptr);
        EXPECT_EQ(result, c.rewritten ? 1 : 0);
        EXPECT_EQ(drop.read("A.CNM"), c.rewritten ? crlf({"S: x", line, ""}) + BODY : text);
        EXPECT_EQ(drop.names(), std::vector<std::string>{"A.CNM"});
        ASSERT_EQ(host.system_messages.size(), c.reported ? 1u : 0u);
        if (c.reported) {
            EXPECT_EQ(host.system_messages[0].second, "CorvaneP: Critical error renaming file '" +
                                                          drop.file("A.M$$") + "'");
        }
    }
}

TEST_F(Update, HeaderWithoutEndIsLeftAlone) {
    // The header has no empty line, so there is no place for a new line, and the old one of 12
    // characters is too short to overwrite. The result is 0 and no copy stays behind.
    std::string text = crlf({"S: x", "X-VZFLAGS: 1"}) + "From: y";
    drop.write("A.CNM", text);
    EXPECT_EQ(write_vzflags(drop.file("A.CNM").c_str(), record(0x80, "A.CNM")), 0);
    EXPECT_EQ(drop.read("A.CNM"), text);
    EXPECT_EQ(drop.names(), std::vector<std::string>{"A.CNM"});
}

TEST_F(Update, StaleCopyNameDoesNotBlockTheRewrite) {
    drop.write("A.CNM", crlf({"S: x", ""}) + "b");
    // A.M$$ is the name a copy of A.CNM otherwise gets. With that taken, the rewrite goes through
    // another name, so a leftover neither stops it nor is lost.
    drop.write("A.M$$", "left by a crash");
    ASSERT_EQ(write_vzflags(drop.file("A.CNM").c_str(), record(0x80, "A.CNM")), 1);
    EXPECT_EQ(drop.read("A.M$$"), "left by a crash") << "an existing file is never opened";
    EXPECT_EQ(drop.names(), (std::vector<std::string>{"A.CNM", "A.M$$"}));
}

TEST_F(Update, ReadOnlyDirectoryLeavesTheMessageUntouched) {
    // The message may be written but no copy can be made beside it. Root ignores directory
    // permissions, so the write runs in a child that has given them up.
    std::string text = crlf({"S: x", ""}) + BODY;
    drop.write("A.CNM", text);
    ::chmod(drop.file("A.CNM").c_str(), 0666);
    ::chmod(drop.path.c_str(), 0555);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child's exit code carries the result: 0 if write_vzflags returned 0 as it should, 1 if
    // it claimed success, 2 if root could not be given up. _exit skips the destructors, so the
    // child does not clean up what the parent still uses.
    if (child == 0) {
        // The group goes first, since after setuid the process would no longer have the right to
        // change it.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            _exit(2);
        _exit(write_vzflags(drop.file("A.CNM").c_str(), record(0x80, "A.CNM")) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(drop.path.c_str(), 0700);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "write_vzflags reported the failure";
    EXPECT_EQ(drop.read("A.CNM"), text);
    EXPECT_EQ(drop.names(), std::vector<std::string>{"A.CNM"});
}

TEST_F(Update, FailedWriteLeavesTheOriginal) {
    // A file-size limit in a child makes the copy's writes fail part-way.
    std::string text = crlf({"S: x", ""}) + std::string(200000, 'z');
    drop.write("A.CNM", text);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // The copy needs just over 200000 bytes and may grow to 65536. With SIGXFSZ ignored, the
        // write past that returns an error; the signal would otherwise end the child.
        struct rlimit limit = {65536, 65536};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        _exit(write_vzflags(drop.file("A.CNM").c_str(), record(0x80, "A.CNM")) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "write_vzflags reported the failure";
    EXPECT_EQ(drop.read("A.CNM"), text);
    EXPECT_EQ(drop.names(), std::vector<std::string>{"A.CNM"}) << "the partial copy is removed";
}

TEST_F(Update, MarkReadClassifiesAndFillsTheName) {
    drop.write("A.CNM", crlf({"MIME-Version: 1.0", "X-Priority: 1", ""}) + "b");
    ASSERT_EQ(mark_message_read(*s, drop.file("A.CNM").c_str()), 1);
    // The two header lines together bring 0x80000 and 0x400000, and 0x80 is the read mark: 524288
    // + 4194304 + 128 = 4718720.
    std::string line = "X-VZFLAGS: " + std::to_string(0x80000 | 0x400000 | 0x80) + " 0 0 A.CNM";
    line.resize(60, ' ');
    EXPECT_EQ(drop.read("A.CNM"), crlf({"MIME-Version: 1.0", "X-Priority: 1", line, ""}) + "b");
    // A second mark reads the header back and rewrites it in place.
    ASSERT_EQ(mark_message_read(*s, drop.file("A.CNM").c_str()), 1);
    EXPECT_EQ(drop.read("A.CNM"), crlf({"MIME-Version: 1.0", "X-Priority: 1", line, ""}) + "b");

    // A message that opens with SMF-71 cannot be classified, so there are no flags to write back:
    // the mark fails with 0 and the file keeps its bytes. A missing file gives 0 too.
    drop.write("B.CNM", "SMF-71 old\r\n\r\nb");
    EXPECT_EQ(mark_message_read(*s, drop.file("B.CNM").c_str()), 0);
    EXPECT_EQ(drop.read("B.CNM"), "SMF-71 old\r\n\r\nb");
    EXPECT_EQ(mark_message_read(*s, drop.file("missing.CNM").c_str()), 0);
}

TEST_F(Update, DeletionsWithEventsThenMarksThenCache) {
    drop.write("A.CNM", crlf({"X-FILE: one.bin", "X-FILE: two.bin", ""}) + "a");
    drop.write("one.bin", "1");
    drop.write("two.bin", "2");
    drop.write("B.CNM", crlf({"S: b", ""}) + "b");
    drop.write("C.CNM", crlf({"S: c", ""}) + "c");
    drop.write("!D.CNM", crlf({"S: d", ""}) + "d");
    ASSERT_EQ(scan(), 1);
    ASSERT_EQ(s->message_count(), 6);
    // Sorted names: !D.CNM A.CNM one.bin two.bin B.CNM C.CNM
    visible(1).flags |= MSG_DELETED; // A with its two files
    visible(4).flags |= MSG_READ;    // B retrieved
    visible(0).flags |= MSG_READ;    // !D was read before (its name): not rewritten
    std::vector<std::string> deleted;
    host.on_event = [&](int event, EventBlock *block, int) {
        if (event == CPEVT_DELETE) {
            std::string path = block->message_file_ptr;
            EXPECT_EQ(::access(path.c_str(), F_OK), 0) << "the event comes before the deletion";
            deleted.push_back(path.substr(path.rfind('/') + 1));
        }
        return 0;
    };
    std::string d_before = drop.read("!D.CNM");
    ASSERT_EQ(update_maildrop(*s), 1);
    // Of these three only A was marked; its two files go with it, and before it, in list order.
    EXPECT_EQ(deleted, (std::vector<std::string>{"one.bin", "two.bin", "A.CNM"}));
    EXPECT_EQ(drop.names(), (std::vector<std::string>{"!D.CNM", "B.CNM", "C.CNM", "CORVANEP.CAC"}));
    EXPECT_NE(drop.read("B.CNM").find("X-VZFLAGS: 128 0 0 B.CNM"), std::string::npos);
    EXPECT_EQ(drop.read("C.CNM"), crlf({"S: c", ""}) + "c");
    EXPECT_EQ(drop.read("!D.CNM"), d_before);

    // The next session: A is gone from the cache, B is cached as read.
    BaseList cache{};
    ASSERT_EQ(cache_read(drop.path.c_str(), cache), 1);
    std::string messages;
    for (int i = 0; i < list_count(&cache); i++) {
        auto *e = static_cast<MessageEntry *>(list_item(&cache, i));
        if (!(e->flags & MSG_ATTACHED_FILE))
            messages += std::string(e->file_name) + ((e->flags & MSG_READ) ? "(read) " : " ");
    }
    // B shows as read in the cache although it was marked in this very update, and A has left no
    // entry. !D is read by its name.
    EXPECT_EQ(messages, "!D.CNM(read) B.CNM(read) C.CNM ");
    del_list(&cache);
}

// Many deleted messages with attached files: each deletion raises the events of exactly the
// entries that its name names as parent (without regard to case, so a message whose name
// differs only in case shares them), in list order, then its own; the rest stays.
TEST_F(Update, ManyDeletionsTakeEachMessagesOwnAttachedFilesInOrder) {
    for (int i = 0; i < 240; i++) {
        char name[16];
        std::snprintf(name, sizeof name, "M%03d.CNM", i);
        std::vector<std::string> head = {"S: m"};
        if (i % 3 == 0)
            for (int k = 0; k < 2; k++) {
                std::string file = "F" + std::to_string(i) + "_" + std::to_string(k) + ".BIN";
                drop.write(file, "x");
                head.push_back("X-FILE: " + file);
            }
        head.push_back("");
        drop.write(name, crlf(head) + "m");
    }
    drop.write("CASE.CNM", crlf({"X-FILE: upper.bin", ""}) + "u");
    drop.write("case.CNM", crlf({"X-FILE: lower.bin", ""}) + "l");
    drop.write("upper.bin", "u");
    drop.write("lower.bin", "l");
    ASSERT_EQ(scan(), 1);
    // The expected events, from the list as it stands: for each deleted message, every entry
    // naming it as parent, then the message itself.
    std::vector<std::string> want;
    std::set<std::string> gone;
    for (int i = 0; i < s->message_count(); i++) {
        MessageEntry &e = visible(i);
        // i is the place in the list, where attached files count too, so which messages go depends
        // on what is listed before them. CASE.CNM is taken wherever it stands, so that the
        // comparison without case is put to use.
        bool deleted = !(e.flags & MSG_ATTACHED_FILE) && (i % 2 == 0 || std::string(e.file_name) == "CASE.CNM");
        if (!deleted)
            continue;
        e.flags |= MSG_DELETED;
        // A plain search through the whole list, as the model for update_maildrop. The comparison
        // ignores case, so CASE.CNM takes lower.bin, the file of case.CNM, along with upper.bin.
        for (int j = 0; j < s->message_count(); j++)
            if (e.flags & MSG_HAS_ATTACHMENTS && ::strcasecmp(visible(j).parent_name, e.file_name) == 0) {
                want.push_back(visible(j).file_name);
                gone.insert(visible(j).file_name);
            }
        want.push_back(e.file_name);
        gone.insert(e.file_name);
    }
    ASSERT_GT(want.size(), 200u);
    std::vector<std::string> deleted;
    host.on_event = [&](int event, EventBlock *block, int) {
        if (event == CPEVT_DELETE) {
            std::string path = block->message_file_ptr;
            deleted.push_back(path.substr(path.rfind('/') + 1));
        }
        return 0;
    };
    ASSERT_EQ(update_maildrop(*s), 1);
    EXPECT_EQ(deleted, want);
    EXPECT_NE(std::find(deleted.begin(), deleted.end(), "lower.bin"), deleted.end()) << "the name differing in case";
    for (const std::string &name : drop.names())
        EXPECT_EQ(gone.count(name), 0u) << name << " was deleted but is still there";
    EXPECT_EQ(drop.names().size(), static_cast<size_t>(s->message_count()) - gone.size() + 1) << "and the cache";
}

// A commit cut short (the process ends half-way through the deletions) leaves a maildrop
// that the next session lists consistently: the files deleted so far are gone, every other
// message is there once, taken from the cache the last whole commit wrote, and no temporary
// file is left; that session's own commit then finishes the job.
TEST_F(Update, CommitCutShortLeavesAConsistentMaildrop) {
    const int total = 2000;
    std::vector<std::string> names;
    for (int i = 0; i < total; i++) {
        char name[16];
        // Six digits with leading zeros make the names sort by number, so names[i] and visible(i)
        // are the same message.
        std::snprintf(name, sizeof name, "C%06d.CNM", i);
        names.push_back(name);
        drop.write(name, crlf({"Subject: " + std::to_string(i), ""}) + "body");
    }
    ASSERT_EQ(scan(), 1);
    ASSERT_EQ(update_maildrop(*s), 1); // the cache of a whole commit
    ASSERT_EQ(scan(), 1);
    ASSERT_EQ(s->message_count(), total);
    for (int i = 0; i < total; i += 2)
        visible(i).flags |= MSG_DELETED;
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child has its own copy of the session and its flags; the files are what it shares with
    // the parent. The event comes before the deletion, so at the 500th event 499 files are gone.
    if (child == 0) {
        int deletions = 0;
        host.on_event = [&](int event, EventBlock *, int) {
            if (event == CPEVT_DELETE && ++deletions == 500)
                _exit(0); // ends before the 500th file goes
            return 0;
        };
        (void)update_maildrop(*s);
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the commit was cut short";

    std::set<std::string> gone;
    // The 499 deletions took the even numbers from 0 to 996, which is 2 * 498. That leaves 1501
    // messages and the cache, 1502 files.
    for (int i = 0; i < 2 * 499; i += 2)
        gone.insert(names[static_cast<size_t>(i)]);
    std::vector<std::string> left = drop.names();
    EXPECT_EQ(left.size(), static_cast<size_t>(total - 499 + 1)) << "the messages and the cache, nothing else";
    for (const std::string &name : left)
        EXPECT_EQ(gone.count(name), 0u) << name;

    ASSERT_EQ(scan(), 1);
    ASSERT_EQ(s->message_count(), total - 499);
    for (int i = 0; i < s->message_count(); i++) {
        const MessageEntry &e = visible(i);
        EXPECT_EQ(gone.count(e.file_name), 0u) << e.file_name;
        EXPECT_FALSE(e.flags & MSG_NEW) << e.file_name << " comes from the cache";
        // Strictly ascending names rule out a message listed twice, once from the cache and once
        // from the directory.
        if (i > 0)
            EXPECT_LT(std::string(visible(i - 1).file_name), std::string(e.file_name)) << "each once, in order";
    }
    // The next session deletes the rest it was asked for.
    for (int i = 0; i < s->message_count(); i++) {
        // Places have shifted by the missing files, so the number is read from the name:
        // "C000998.CNM" gives 998. The 501 even ones left are marked, which brings the maildrop
        // down to 1000 messages.
        std::string name = visible(i).file_name;
        int number = std::stoi(name.substr(1, 6));
        if (number % 2 == 0)
            visible(i).flags |= MSG_DELETED;
    }
    ASSERT_EQ(update_maildrop(*s), 1);
    EXPECT_EQ(drop.names().size(), static_cast<size_t>(total / 2 + 1));
    ASSERT_EQ(scan(), 1);
    EXPECT_EQ(s->message_count(), total / 2);
}

TEST_F(Update, NoDeleteKeepsFilesButStillMarksRead) {
    drop.write("A.CNM", crlf({"S: a", ""}) + "a");
    ASSERT_EQ(scan(), 1);
    // The entry is both deleted and read. The profile keeps the file, so the read mark still has a
    // header to go into.
    s->profile_flags() |= PROFILE_NO_DELETE;
    visible(0).flags |= MSG_DELETED | MSG_READ;
    ASSERT_EQ(update_maildrop(*s), 1);
    EXPECT_NE(drop.read("A.CNM").find("X-VZFLAGS: 128"), std::string::npos);
    std::string cache = drop.read("CORVANEP.CAC");
    EXPECT_EQ(cache.find("A.CNM"), std::string::npos) << "deleted entries stay out of the cache: new next time";
}

TEST_F(Update, WithoutMarkReadNothingIsRewrittenAndFailuresAreLogged) {
    drop.write("A.CNM", crlf({"S: a", ""}) + "a");
    // The literal is split because \x03b would be read as one longer hex escape. A message that
    // opens with this byte cannot be classified, so its read mark cannot be written.
    drop.write("B.CNM", "\x03" "binary\r\n\r\n");
    ASSERT_EQ(scan(), 1);
    visible(0).flags |= MSG_READ;
    visible(1).flags |= MSG_READ;
    // With this flag off the update writes no marks. The entries keep MSG_READ, so once the flag
    // is set again the second update tries to mark them, and it returns 1 although B fails.
    s->profile_flags() &= ~PROFILE_MARK_READ;
    ASSERT_EQ(update_maildrop(*s), 1);
    EXPECT_EQ(drop.read("A.CNM"), crlf({"S: a", ""}) + "a");

    s->profile_flags() |= PROFILE_MARK_READ;
    ASSERT_EQ(update_maildrop(*s), 1);
    EXPECT_NE(host.printed().find("* ERROR: unable to mark message read (" + drop.file("B.CNM") + ")."),
              std::string::npos)
        << host.printed();
}

TEST_F(Update, EmptyMaildropRemovesTheCache) {
    // The old cache is the sole file and is not listed as a message, so the session has none. With
    // no entry to store, the update takes the cache away and still returns 1.
    drop.write("CORVANEP.CAC", "0,3,0\n");
    ASSERT_EQ(scan(), 1);
    ASSERT_EQ(update_maildrop(*s), 1);
    EXPECT_FALSE(drop.exists("CORVANEP.CAC"));
}

} // namespace
} // namespace cp::test
