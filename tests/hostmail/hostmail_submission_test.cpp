/* What the queue adds to an XMIT submission: the trace line on top, a Date: and a Message-ID:
 * at the header's end when the client sent none, wherever the text is cut into pieces.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "mail_submission.h"

namespace {

using host::mail_detail::received_line;
using host::mail_detail::Submission;
using host::mail_detail::SubmissionStamp;

// Feeds submissions through the stamp in pieces of several sizes and compares the whole output
// with the expected text. stamped() makes one stamp per input, feeds it in order and then finishes
// it, and fixed_times() replaces the parts that depend on the clock. This sender is shared by
// those cases, and its id is written into the pattern of fixed_times(), so the two must change
// together.
const Submission kBob{"bob", "192.0.2.7", "pop.example.org", "0000001A"};

std::string stamped(const Submission &who, const std::string &in, size_t piece) {
    // A stamp remembers how far the header has come, so each text needs a new one.
    SubmissionStamp stamp(who);
    std::string out;
    // The piece size must not be zero or the loop would not advance; substr shortens the last
    // piece by itself. An empty input feeds nothing at all.
    for (size_t i = 0; i < in.size(); i += piece)
        stamp.feed(std::string_view(in).substr(i, piece), out);
    // A text that ends inside its header gets its missing fields only here, as does an empty one.
    stamp.finish(out);
    return out;
}

// The time-dependent parts made fixed, so that cases compare whole texts.
std::string fixed_times(std::string text) {
    // Matches only a weekday, a two-digit day, seconds and +0000, so the client's own "Fri, 1 Jan
    // 2027 10:00 +0100" stays visible and is seen to be kept.
    text = std::regex_replace(text, std::regex(R"(\w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d \+0000)"), "DATE");
    return std::regex_replace(text, std::regex(R"(<0000001A\.\d+@)"), "<0000001A.T@");
}

TEST(SubmissionStamp, TraceLineOnTopDateAndMessageIdWhenMissing) {
    const std::string trace = "Received: from [192.0.2.7] (authenticated user bob)\r\n"
                              "\tby pop.example.org (Corvane) with POP3-XMIT id 0000001A;\r\n\tDATE\r\n";
    // When both fields are missing, Date comes first; both stand after the client's fields and
    // before the blank line.
    const std::string added = "Date: DATE\r\nMessage-ID: <0000001A.T@pop.example.org>\r\n";
    struct Case {
        const char *label;
        std::string in, want;
    } cases[] = {
        {"neither", "To: a@x\r\nSubject: s\r\n\r\nbody\r\n", trace + "To: a@x\r\nSubject: s\r\n" + added + "\r\nbody\r\n"},
        {"both kept", "Date: Fri, 1 Jan 2027 10:00 +0100\r\nMessage-ID: <m@x>\r\n\r\nb\r\n",
         trace + "Date: Fri, 1 Jan 2027 10:00 +0100\r\nMessage-ID: <m@x>\r\n\r\nb\r\n"},
        {"any case, blanks before the colon", "DATE : d\r\nmessage-id\t:\r\n <m@x>\r\n\r\n",
         trace + "DATE : d\r\nmessage-id\t:\r\n <m@x>\r\n\r\n"},
        {"only the date missing", "Message-ID: <m@x>\r\n\r\n", trace + "Message-ID: <m@x>\r\nDate: DATE\r\n\r\n"},
        {"names that only start alike", "Dates: 1\r\nMessage-IDs: 2\r\nX-Date: 3\r\n\r\n",
         trace + "Dates: 1\r\nMessage-IDs: 2\r\nX-Date: 3\r\n" + added + "\r\n"},
        {"fields in the body do not count", "To: a@x\r\n\r\nDate: body\r\nMessage-ID: body\r\n",
         trace + "To: a@x\r\n" + added + "\r\nDate: body\r\nMessage-ID: body\r\n"},
        {"no header at all", "\r\nbody\r\n", trace + added + "\r\nbody\r\n"},
        {"all header, last line unended", "To: a@x\r\nSubject: s", trace + "To: a@x\r\nSubject: s\r\n" + added},
        {"empty", "", trace + added},
        {"LF line ends", "To: a@x\n\nb\n", trace + "To: a@x\n" + added + "\nb\n"},
        {"a forged trace line stays below", "Received: from evil\r\n\r\n",
         trace + "Received: from evil\r\n" + added + "\r\n"},
    };
    // A size of in.size() + 1 feeds the text in one go, 1 splits every field name and CR LF pair,
    // and 3 cuts "To: a@x" into "To:", " a@" and "x" with what follows.
    for (const auto &c : cases)
        for (size_t piece : {c.in.size() + 1, size_t{1}, size_t{3}})
            EXPECT_EQ(fixed_times(stamped(kBob, c.in, piece)), c.want) << c.label << " (pieces of " << piece << ")";
}

TEST(SubmissionStamp, TraceLineNamesOnlyWhatCannotEndIt) {
    struct Case {
        const char *label;
        Submission who;
        std::string want;
    } cases[] = {
        {"unknown address: no from part", {"bob", "", "pop.test", "ID"},
         "Received: (authenticated user bob)\r\n\tby pop.test (Corvane) with POP3-XMIT id ID;\r\n\tDATE\r\n"},
        {"comment characters quoted", {"a(b)\\c", "10.0.0.1", "pop.test", "ID"},
         "Received: from [10.0.0.1] (authenticated user a\\(b\\)\\\\c)\r\n\tby pop.test (Corvane) with POP3-XMIT id "
         "ID;\r\n\tDATE\r\n"},
        {"line ends and brackets never pass", {"x\r\ny", "1.2.3.4]\r\nX: y", "pop.test\r\nZ: 1", "I D"},
         "Received: from [1.2.3.4X:y] (authenticated user x??y)\r\n\tby pop.testZ:1 (Corvane) with POP3-XMIT id "
         "ID;\r\n\tDATE\r\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fixed_times(received_line(c.who)), c.want) << c.label;
}

} // namespace
