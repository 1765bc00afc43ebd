// RETR and TOP as the client sees them: dot-stuffing, "Status: R", extension header lines,
// TOP's line count, attached files as uuencoded messages, and the error replies.
#include <gtest/gtest.h>

#include "config/settings.h"
#include "maildrop/maildrop.h"
#include "record/session_reply.h"
#include "tests/maildrop/maildrop_fixture.h"

namespace cp::test {
namespace {

// A test writes files into drop, send() scans them into the session and sends one, and conn keeps
// what went out. The scan runs only while the list is empty, so flags stay on an entry from one
// send to the next, and a test that writes its file anew must first set the count to 0.
class Send : public MaildropTest {
  protected:
    // Scans, then sends message `number`; returns what the client received.
    std::string send(int number, int limit) {
        if (s->message_count() == 0) {
            EXPECT_EQ(scan(), 1);
        }
        conn.sent.clear();
        conn.flags.clear();
        began = send_message(*s, number, limit);
        return conn.sent;
    }
    // What send_message returned. It tells whether a reply was begun, not whether it got through:
    // a missing file gives false, a write that breaks off in mid-message gives true.
    bool began = false;
};

const std::string OK = "+OK Here it comes...\r\n";

TEST_F(Send, DotStuffingInHeaderAndBody) {
    // A lone dot becomes "..", "..two" becomes "...two" and ". " becomes ".. ". That leaves the
    // end line as the one line of the reply that is a single dot, so the client cannot take body
    // text for it.
    drop.write("A.CNM", crlf({".Header: dotted", "Subject: x", "", ".", "..two", "plain", ". "}));
    EXPECT_EQ(send(1, SEND_WHOLE_MESSAGE),
              OK + crlf({"..Header: dotted", "Subject: x", "", "..", "...two", "plain", ".. ", "."}));
    EXPECT_TRUE(began);
    EXPECT_TRUE(visible(0).flags & MSG_READ) << "RETR marks the entry read";
    EXPECT_EQ(host.stat(2001), 1);
    EXPECT_EQ(conn.flag0_writes(), 1) << "one flush, at the end";
    EXPECT_EQ(conn.flags.back(), 0);
}

TEST_F(Send, LfOnlyFilesGoOutWithCrLf) {
    drop.write("A.CNM", "Subject: x\n\nline\r\nlone\rcr\n");
    EXPECT_EQ(send(1, SEND_WHOLE_MESSAGE), OK + "Subject: x\r\n\r\nline\r\nlone\rcr\r\n.\r\n");
}

TEST_F(Send, TopTable) {
    drop.write("A.CNM", crlf({"Subject: x", "", "one", "two"}));
    struct Case {
        int limit;
        std::string want;
    };
    // The limit counts body lines after the empty line. 0 still sends the header and the empty
    // line, and 3 with a body of two lines stops at the end of the file; the end line follows in
    // each case.
    const Case cases[] = {
        {0, crlf({"Subject: x", "", "."})},
        {1, crlf({"Subject: x", "", "one", "."})},
        {3, crlf({"Subject: x", "", "one", "two", "."})},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(send(1, c.limit), OK + c.want) << "TOP 1 " << c.limit;
        EXPECT_FALSE(visible(0).flags & MSG_READ) << "TOP does not mark read";
    }
    EXPECT_EQ(host.stat(2001), 0);
}

TEST_F(Send, StatusLineAndHeaderAdditionsBeforeTheEmptyLine) {
    // The '!' in front of the name makes the scan list the message as read, which together with
    // PROFILE_SHOW_STATUS brings the "Status: R" line.
    drop.write("!A.CNM", crlf({"Subject: x", "", "body"}));
    s->profile_flags() |= PROFILE_SHOW_STATUS;
    // Additions carry their own CR LF and go out behind the status line. The first send uses them
    // up even though it is a TOP, so the second has the status line alone.
    s->header_additions = {"X-One: 1\r\n", "X-Two: 2\r\n"};
    EXPECT_EQ(send(1, 0), OK + crlf({"Subject: x", "Status: R", "X-One: 1", "X-Two: 2", "", "."}));
    EXPECT_TRUE(s->header_additions.empty()) << "additions apply to one message";
    EXPECT_EQ(send(1, 0), OK + crlf({"Subject: x", "Status: R", "", "."}));
}

// The status line and the additions go in at the empty line; without one they have no place. No
// line counts as body, so limit 0 sends the whole file, and the unended last line still gets CR
// LF.
TEST_F(Send, NoEmptyLineMeansAllHeader) {
    drop.write("!A.CNM", "Subject: x\r\nFrom: y");
    s->profile_flags() |= PROFILE_SHOW_STATUS;
    s->header_additions = {"X-One: 1\r\n"};
    EXPECT_EQ(send(1, 0), OK + crlf({"Subject: x", "From: y", "."}));
}

// A line longer than the read buffer leaves whole: no line end inside it, the stuffing dot
// only at its start (a dot that begins a later piece is text), the stored bytes byte for
// byte, so that the size LIST gives is what RETR sends; TOP counts it as one line.
TEST_F(Send, LongLinesGoOutWhole) {
    const std::string exact(8189, 'a'), longer(8190, 'b'), dotted = "." + std::string(8189, 'c');
    // The dot comes after exactly 8189 bytes, so it opens the second piece and must go out single.
    // The CR farther in has text after it and must not end the line.
    const std::string huge = std::string(8189, 'd') + "." + std::string(20000, 'e') + "\r" + std::string(8188, 'f');
    const std::string unended = std::string(3 * 8189, 'g'); // the file's last line, without a line end
    struct Case {
        const char *name;
        std::string file;
        int limit;
        std::string want;
    };
    const Case cases[] = {
        {"exact, longer, dotted", crlf({"Subject: x", "", exact, longer, dotted}), SEND_WHOLE_MESSAGE,
         crlf({"Subject: x", "", exact, longer, "." + dotted, "."})},
        {"a dot at a piece boundary, a lone CR", crlf({"Subject: x", "", huge, "tail"}), SEND_WHOLE_MESSAGE,
         crlf({"Subject: x", "", huge, "tail", "."})},
        {"a long header line", crlf({"Subject: " + longer, "", "body"}), SEND_WHOLE_MESSAGE,
         crlf({"Subject: " + longer, "", "body", "."})},
        {"TOP counts a long line once", crlf({"S: x", "", longer, "second", "third"}), 2,
         crlf({"S: x", "", longer, "second", "."})},
        {"TOP 1 stops after the long line", crlf({"S: x", "", huge, "second"}), 1, crlf({"S: x", "", huge, "."})},
        {"no line end at the end of the file", "S: x\r\n\r\n" + unended, SEND_WHOLE_MESSAGE,
         crlf({"S: x", "", unended, "."})},
    };
    for (const auto &c : cases) {
        drop.write("A.CNM", c.file);
        s->message_count() = 0; // scan again
        std::string got = send(1, c.limit);
        EXPECT_EQ(got.size(), (OK + c.want).size()) << c.name;
        EXPECT_TRUE(got == OK + c.want) << c.name;
        // The way back to the file works for a whole message ending in CR LF: TOP can leave lines
        // out, and a last line without an end gains two bytes.
        if (c.limit == SEND_WHOLE_MESSAGE && c.file.size() >= 2 && c.file.substr(c.file.size() - 2) == "\r\n") {
            // What went out, without the stuffing dots and the end line, is the file.
            std::string body = got.substr(OK.size(), got.size() - OK.size() - 3);
            // Each hit loses one dot and the search goes on behind the line end. Searching from
            // the same place again would take a second dot from a line such as "...two", which has
            // to end as "..two".
            for (size_t at = 0; (at = body.find("\r\n..", at)) != std::string::npos; at += 2)
                body.erase(at + 2, 1);
            EXPECT_TRUE(body == c.file) << c.name;
            EXPECT_EQ(static_cast<size_t>(visible(0).size), body.size()) << c.name << ": the size LIST gives";
        }
    }
}

TEST_F(Send, BinaryBytesPassThrough) {
    std::string body("a\0b\x80\xff", 5);
    drop.write("A.CNM", "S: x\r\n\r\n" + body + "\r\n");
    EXPECT_EQ(send(1, SEND_WHOLE_MESSAGE), OK + "S: x\r\n\r\n" + body + "\r\n.\r\n");
}

TEST_F(Send, LargeMessageIsByteExactWithOneFlush) {
    std::string text = "Subject: big\r\n\r\n";
    for (int i = 0; i < 40000; i++)
        text += (i % 7 == 0 ? "." : "") + std::string(i % 120, 'x') + std::to_string(i) + "\r\n";
    drop.write("A.CNM", text);
    std::string want = OK;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find("\r\n", pos);
        std::string line = text.substr(pos, end - pos);
        want += (line[0] == '.' ? "." : "") + line + "\r\n";
        pos = end + 2;
    }
    want += ".\r\n";
    EXPECT_EQ(send(1, SEND_WHOLE_MESSAGE), want);
    EXPECT_EQ(conn.flag0_writes(), 1);
}

// What RETR must send for `file`, line by line: LF or CR LF ends a line, CR LF goes out, a
// line that starts with '.' gets another.
std::string retr_model(const std::string &file) {
    std::string out = OK;
    size_t pos = 0;
    while (pos < file.size()) {
        size_t lf = file.find('\n', pos);
        size_t end = lf == std::string::npos ? file.size() : lf;
        std::string line = file.substr(pos, end - pos);
        if (lf != std::string::npos && !line.empty() && line.back() == '\r')
            line.pop_back();
        out += (line.empty() || line[0] != '.' ? "" : ".") + line + "\r\n";
        pos = end + 1;
    }
    return out + ".\r\n";
}

TEST_F(Send, BodiesPassedOnInBlocksMatchLineByLineAtEveryBufferEdge) {
    // Runs of lines that go out as stored, broken by one line that does not, placed around the
    // reader's 256 KiB buffer edges, where a block ends and line-by-line reading takes over.
    constexpr size_t edge = 256 * 1024;
    const char *breakers[] = {".dot\r\n", "bare\n", "\n", "lone\rcr\r\n", "\r\n", "..\r\n"};
    for (const char *breaker : breakers) {
        for (long shift : {-3L, -2L, -1L, 0L, 1L, 2L}) {
            std::string file = "Subject: blocks\r\n\r\n";
            for (size_t next_edge = edge; next_edge <= 2 * edge; next_edge += edge) {
                // The filler lines are at most 81 bytes, so 120 to 200 bytes are left when the
                // loop stops. The line of p below takes its length from an unsigned subtraction,
                // which would wrap if fewer than 44 bytes were left.
                for (int i = 0; next_edge - file.size() > 200; i++)
                    file += std::string(30 + i % 50, static_cast<char>('a' + i % 26)) + "\r\n";
                // A line that leaves the breaker starting `shift` bytes off 40 before the edge.
                file += std::string(next_edge - file.size() - static_cast<size_t>(40 + shift) - 2, 'p') + "\r\n";
                // With shift 0 the breaker starts at byte 262104, 40 before the first edge. Behind
                // ".dot" with its CR LF the next 32-byte line then ends at 262142; shifts from -3
                // to 2 move that end from 262145 to 262140, across the edge at 262144.
                file += breaker;
            }
            for (int i = 0; i < 100; i++)
                file += std::string(60, 'z') + "\r\n";
            file += "last line without an end";
            drop.write("A.CNM", file);
            s->message_count() = 0;
            std::string got = send(1, SEND_WHOLE_MESSAGE);
            EXPECT_TRUE(got == retr_model(file)) << "breaker " << testing::PrintToString(std::string(breaker))
                                                 << " shifted " << shift;
            EXPECT_EQ(conn.flag0_writes(), 1);
            // The blocks passed on as stored name the file and the place they came from.
            EXPECT_GT(conn.file_writes, 0);
            EXPECT_EQ(conn.file_mismatches, 0);
            // send() leaves these counters alone. Without the reset, blocks of an earlier round
            // would satisfy the check that this round passed some on.
            conn.file_writes = conn.file_mismatches = 0;
        }
    }
}

TEST_F(Send, ErrorsTable) {
    drop.write("A.CNM", crlf({"S: x", "", "b"}));
    ASSERT_EQ(scan(), 1);
    EXPECT_EQ(send(0, SEND_WHOLE_MESSAGE), "-ERR No such message.\r\n");
    EXPECT_EQ(send(2, SEND_WHOLE_MESSAGE), "-ERR No such message.\r\n");
    visible(0).flags |= MSG_DELETED;
    EXPECT_EQ(send(1, SEND_WHOLE_MESSAGE), "-ERR Deleted message.\r\n");
    visible(0).flags &= ~MSG_DELETED;
    ::unlink(drop.file("A.CNM").c_str());
    std::vector<int> events;
    host.on_event = [&](int event, EventBlock *block, int) {
        events.push_back(event);
        EXPECT_EQ(block->current_message, 1);
        EXPECT_STREQ(block->message_file_ptr, drop.file("A.CNM").c_str());
        return 0;
    };
    // The reply is the error line alone, so the file is opened before "+OK" goes out; after that
    // line the client could no longer be told of an error.
    EXPECT_EQ(send(1, SEND_WHOLE_MESSAGE), "-ERR file error.\r\n");
    EXPECT_EQ(events, std::vector<int>{CPEVT_RETRIEVE}) << "the event comes even when the file is missing";
    EXPECT_FALSE(began);
    EXPECT_FALSE(visible(0).flags & MSG_READ);
}

TEST_F(Send, FailedWriteStopsWithoutTheEndLine) {
    std::string text = "S: x\r\n\r\n";
    for (int i = 0; i < 20000; i++)
        text += "line " + std::to_string(i) + "\r\n";
    drop.write("A.CNM", text);
    ASSERT_EQ(scan(), 1);
    // The text is over 200000 bytes, so the connection fails long before its end. The failure
    // shows in the session state, not in the return value, and the missing end line lets the
    // client see that the message is incomplete.
    conn.fail_after_bytes = 1000;
    conn.sent.clear();
    EXPECT_TRUE(send_message(*s, 1, SEND_WHOLE_MESSAGE));
    EXPECT_EQ(s->state(), STATE_ABORT);
    EXPECT_EQ(conn.sent.find("\r\n.\r\n"), std::string::npos);
    EXPECT_TRUE(visible(0).flags & MSG_READ) << "RETR counts once the +OK line was written";
}

TEST_F(Send, AttachedFileAsUuencodedMessage) {
    drop.write("A.CNM", crlf({"Message-ID: <orig@x>", "Subject: files", "X-FILE: data.bin", "X-File: other.bin", "",
                              "parent body"}));
    drop.write("data.bin", "Cat");
    drop.write("other.bin", "");
    settings_set_text(settings().myname, "pop.example.org");
    ASSERT_EQ(scan(), 1);
    ASSERT_EQ(s->message_count(), 3);
    // The parent's header is reused: the id becomes the file name at myname, and both X-FILE lines
    // turn into X-vzuue lines naming the file being sent, not the one they named. The parent's
    // body is left out.
    EXPECT_EQ(send(2, SEND_WHOLE_MESSAGE),
              OK + crlf({"Message-ID: <data.bin@pop.example.org>", "Subject: files", "X-vzuue: data.bin",
                         "X-vzuue: data.bin", "", "begin 660 data.bin", "#0V%T", " ", "end", "."}));
    EXPECT_EQ(scratch.names(), std::vector<std::string>{}) << "the temporary message is removed";
    EXPECT_EQ(send(3, SEND_WHOLE_MESSAGE),
              OK + crlf({"Message-ID: <other.bin@pop.example.org>", "Subject: files", "X-vzuue: other.bin",
                         "X-vzuue: other.bin", "", "begin 660 other.bin", " ", "end", "."}));
}

TEST_F(Send, AttachedFileKeepsLongParentHeaderLinesWhole) {
    std::string subject = "Subject: " + std::string(600, 's');
    drop.write("A.CNM", crlf({subject, "Message-ID: <" + std::string(400, 'm') + ">", "X-FILE: data.bin", ""}) + "b");
    drop.write("data.bin", "");
    ASSERT_EQ(scan(), 1);
    ASSERT_EQ(s->message_count(), 2);
    EXPECT_EQ(send(2, SEND_WHOLE_MESSAGE),
              OK + crlf({subject, "Message-ID: <data.bin@localhost>", "X-vzuue: data.bin", "", "begin 660 data.bin",
                         " ", "end", "."}));
}

TEST_F(Send, PrepareFailsCleanlyWhenTheParentIsGone) {
    drop.write("A.CNM", crlf({"X-FILE: data.bin", "", "x"}));
    drop.write("data.bin", "x");
    ASSERT_EQ(scan(), 1);
    ::unlink(drop.file("A.CNM").c_str());
    char path[BASE_PATH_MAX];
    // The message for an attached file is built from the parent's header, so it cannot be made
    // without the parent. The empty path tells the caller that there is no temporary file to send
    // or remove.
    EXPECT_EQ(prepare_message_file(*s, visible(1), s->mail_directory(), path), -1);
    EXPECT_STREQ(path, "");
    EXPECT_EQ(scratch.names(), std::vector<std::string>{});
    // For a plain message the function just names the file and succeeds even though the file is
    // gone; sending it is what fails.
    EXPECT_EQ(prepare_message_file(*s, visible(0), s->mail_directory(), path), 0);
    EXPECT_EQ(std::string(path), drop.file("A.CNM"));
}

TEST(Uuencode, Table) {
    struct Case {
        std::string input, want;
    };
    // A line starts with 32 plus its byte count: '#' is 3, '"' is 2, 'M' is 45. A six-bit value v
    // is written as 32 + v, but 0 as a backquote, while the closing line of count 0 is a space.
    // "ab" is padded with a zero byte and splits into 24, 22, 8 and 0, which gives 8, 6, ( and the
    // backquote.
    const Case cases[] = {
        {"", "begin 660 f\r\n \r\nend\r\n"},
        {"Cat", "begin 660 f\r\n#0V%T\r\n \r\nend\r\n"},
        {std::string(3, '\0'), "begin 660 f\r\n#````\r\n \r\nend\r\n"},
        {"ab", "begin 660 f\r\n\"86(`\r\n \r\nend\r\n"},
        {std::string(45, 'A'), "begin 660 f\r\nM" + [] { std::string r; for (int i = 0; i < 15; i++) r += "04%!"; return r; }() +
                                   "\r\n \r\nend\r\n"},
    };
    for (const auto &c : cases) {
        FILE *in = std::tmpfile();
        std::fwrite(c.input.data(), 1, c.input.size(), in);
        std::rewind(in);
        char *buffer = nullptr;
        size_t size = 0;
        FILE *out = open_memstream(&buffer, &size);
        EXPECT_TRUE(uuencode_file(in, out, "f"));
        std::fclose(out);
        EXPECT_EQ(std::string(buffer, size), c.want) << c.input.size() << " bytes";
        std::free(buffer);
        std::fclose(in);
    }
}

TEST(Uuencode, LengthsAcrossLineAndBlockBoundaries) {
    // A line holds 45 bytes, so 44 to 46 lie around one line. 65520 is 1456 full lines and 65521
    // adds a last line of one byte; 200000 ends with a line of 20.
    for (size_t n : {44u, 45u, 46u, 65520u, 65521u, 200000u}) {
        FILE *in = std::tmpfile();
        for (size_t i = 0; i < n; i++)
            std::fputc(static_cast<int>(i * 7 % 256), in);
        std::rewind(in);
        char *buffer = nullptr;
        size_t size = 0;
        FILE *out = open_memstream(&buffer, &size);
        ASSERT_TRUE(uuencode_file(in, out, "f"));
        std::fclose(out);
        // Decode and compare.
        std::string text(buffer, size), decoded;
        std::free(buffer);
        std::fclose(in);
        size_t pos = text.find("\r\n") + 2;
        for (;;) {
            size_t end = text.find("\r\n", pos);
            std::string line = text.substr(pos, end - pos);
            pos = end + 2;
            // The mask makes both a space and a backquote count as 0: 96 - 32 is 64, and 64 & 63
            // is 0.
            int count = (line[0] - 32) & 63;
            if (count == 0)
                break;
            for (int i = 1, done = 0; done < count; i += 4) {
                auto v = [&](int k) { return (line[i + k] - 32) & 63; };
                char b[3] = {static_cast<char>(v(0) << 2 | v(1) >> 4), static_cast<char>(v(1) << 4 | v(2) >> 2),
                             static_cast<char>(v(2) << 6 | v(3))};
                // The last group of a line may hold padding; stopping at count drops it.
                for (int k = 0; k < 3 && done < count; k++, done++)
                    decoded += b[k];
            }
        }
        ASSERT_EQ(decoded.size(), n);
        for (size_t i = 0; i < n; i++)
            ASSERT_EQ(static_cast<unsigned char>(decoded[i]), i * 7 % 256) << "byte " << i << " of " << n;
        EXPECT_EQ(text.substr(pos), "end\r\n");
    }
}

} // namespace
} // namespace cp::test
