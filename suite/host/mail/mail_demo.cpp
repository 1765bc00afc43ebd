/* Sample messages for the demo user of `corvane init --demo`: a plain note, the dot cases
 * of POP3 byte-stuffing, a message of about 3 MB, multipart/alternative HTML, encoded-word
 * headers, and a message naming an attached file that lies in the maildrop.
 */
#include <cstdio>
#include <ctime>

#include "mail_internal.h"
#include "mail_services.h"

namespace host {
using namespace mail_detail;

namespace {

// "Tue, 22 Dec 2026 09:15:00 +0000" for a moment `minutes_ago` minutes before now.
std::string date_text(int minutes_ago) {
    // The names are spelled out because mail dates use English ones, while strftime would follow
    // the locale.
    static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Widened to time_t before the multiplication; 600 minutes gives a moment 36000 seconds back.
    std::time_t t = std::time(nullptr) - static_cast<std::time_t>(minutes_ago) * 60;
    std::tm tm {};
    // Breaks the time down in UTC, which the fixed "+0000" below relies on, and into the caller's
    // own struct, so threads share no buffer.
    gmtime_r(&t, &tm);
    char buf[64];
    // tm_year counts from 1900, so 126 prints as 2026, and tm_mon counts from 0, so 11 picks
    // "Dec".
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[tm.tm_wday % 7], tm.tm_mday,
                  months[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// Builds the header lines shared by all samples, with bare LF ends and without the blank line that
// closes a header: the caller must append its Content-Type and then that blank line. In the
// Message-ID, `number` separates the messages of one run and the current second separates runs.
std::string header(const std::string &from, const std::string &to, const std::string &subject, int minutes_ago,
                   int number) {
    return "From: " + from + "\nTo: " + to + "\nSubject: " + subject + "\nDate: " + date_text(minutes_ago) +
           "\nMessage-ID: <demo." + std::to_string(number) + "." + std::to_string(std::time(nullptr)) +
           "@corvane.invalid>\nMIME-Version: 1.0\n";
}

// About `bytes` of readable text: a made-up monthly report with numbered lines.
std::string large_body(size_t bytes) {
    static const char *const words[] = {"traffic", "mailbox", "session", "delivery", "queue",  "relay",
                                        "latency", "storage", "account", "backup",   "report", "server",
                                        "message", "folder",  "quota",   "network",  "client", "archive"};
    std::string body;
    // The last line may overshoot `bytes` by less than its own length, at most 7 + 10 * 9 + 1 = 98
    // bytes, so 128 spare bytes avoid a second allocation.
    body.reserve(bytes + 128);
    // A fixed seed makes the text the same on every run.
    unsigned state = 12345;
    for (int line = 1; body.size() < bytes; ++line) {
        char head[32];
        std::snprintf(head, sizeof head, "%06d ", line);
        body += head;
        for (int w = 0; w < 10; ++w) {
            // Linear congruential step; unsigned arithmetic wraps by definition. The word is
            // picked from the upper bits because the low bits of such a generator repeat after
            // short cycles.
            state = state * 1103515245u + 12345u;
            body += words[(state >> 16) % (sizeof words / sizeof *words)];
            body += w == 9 ? "." : " ";
        }
        body += "\n";
    }
    return body;
}

} // namespace

// Looks up the maildrop, builds the messages in memory, writes the attachment and then delivers. A
// failure part way leaves what was already stored in place.
bool demo_populate(const std::string &user, std::string &error) {
    try {
        UserRecord record;
        std::string dir = named_user_maildrop(user, record, error);
        if (dir.empty())
            return false;
        // Uses the name as stored in the user list, which may differ in case from `user`;
        // "localhost" counts as local on every host.
        const std::string to = record.name + "@localhost";
        std::vector<std::string> messages;

        // The ages fall from 600 to 240 minutes in steps of 60, so the Date headers rise in the
        // order of delivery.
        messages.push_back(header("Ada Lovelace <ada@example.org>", to, "Welcome to Corvane", 600, 1) +
                           "Content-Type: text/plain; charset=us-ascii\n\n"
                           "Hello,\n\nthis is your new mailbox. Your mail client can fetch it over POP3\n"
                           "on port 110, or with STLS where the server offers it.\n\nRegards,\nAda\n");

        // A lone dot ends a multi-line POP3 reply, so the server has to send this line as two dots
        // and the client has to drop one.
        messages.push_back(header("Build Robot <robot@ci.example.org>", to, "A line with a single dot", 540, 2) +
                           "Content-Type: text/plain; charset=us-ascii\n\n"
                           "The next line holds only a dot; it must reach you intact:\n.\n"
                           "and the text goes on after it.\n");

        // Stuffing adds one dot to whatever is there: two leading dots travel as three, and must
        // arrive as two again.
        messages.push_back(header("Grace Hopper <grace@example.net>", to, "Lines that start with dots", 480, 3) +
                           "Content-Type: text/plain; charset=us-ascii\n\n"
                           "..this line starts with two dots\n...and this one with three\n"
                           ". a dot and a blank\nThe end.\n");

        // 3u << 20 is 3145728 bytes; the closing lines show whether the end of the long text
        // arrived.
        messages.push_back(header("Reports <reports@example.com>", to, "Monthly traffic report (large)", 420, 4) +
                           "Content-Type: text/plain; charset=us-ascii\n\n" + large_body(3u << 20) + "-- \nEnd of report\n");

        // The alternatives run from plainest to richest, as clients show the last one they can
        // handle. The boundary must be quoted in the header because it contains "=".
        messages.push_back(header("Newsletter <news@example.com>", to, "Our winter newsletter", 360, 5) +
                           "Content-Type: multipart/alternative; boundary=\"=_corvane_demo_5\"\n\n"
                           "This is a message in MIME format.\n\n"
                           "--=_corvane_demo_5\nContent-Type: text/plain; charset=utf-8\n"
                           "Content-Transfer-Encoding: 8bit\n\n"
                           "Winter newsletter\n\n* New: faster downloads\n* Tip: mark messages read\n\n"
                           "--=_corvane_demo_5\nContent-Type: text/html; charset=utf-8\n"
                           "Content-Transfer-Encoding: 8bit\n\n"
                           "<!DOCTYPE html>\n<html><head><title>Winter newsletter</title></head>\n"
                           "<body><h1>Winter newsletter</h1>\n<ul><li><b>New:</b> faster downloads</li>\n"
                           "<li><i>Tip:</i> mark messages read</li></ul></body></html>\n\n"
                           "--=_corvane_demo_5--\n");

        // Covers both encoded-word forms, B and Q, and two character sets. Blanks between
        // neighbouring encoded words vanish on display, so the second one starts with "_", which
        // stands for a space.
        messages.push_back(header("=?UTF-8?B?SsO2cmcgTcO8bGxlcg==?= <joerg@example.de>", to,
                                  "=?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus_K=C3=B6ln?= =?ISO-8859-1?Q?_und_D=FCsseldorf?=", 300, 6) +
                           "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n"
                           "Hallo,\n\nviele Grüße aus Köln und Düsseldorf!\n\nJörg\n");

        // X-FILE carries the bare file name; it has to match the file written to the maildrop
        // below.
        messages.push_back(header("Alan Turing <alan@example.org>", to, "The notes you asked for", 240, 7) +
                           "X-FILE: SAMPLE.TXT\nContent-Type: text/plain; charset=us-ascii\n\n"
                           "The notes are attached as SAMPLE.TXT.\n\nAlan\n");

        // The attached file first, so that the message never names a missing file.
        std::string sample = "Sample attachment for the Corvane demo.\r\n"
                             "It travels as a uuencoded message of its own.\r\n";
        for (int i = 1; i <= 40; ++i)
            sample += "Line " + std::to_string(i) + " of the sample notes.\r\n";
        // Replaces an existing copy, so a second run does not fail here.
        if (!replace_file(dir + "/SAMPLE.TXT", sample, 0600, error))
            return false;

        for (const auto &text : messages) {
            std::string stored;
            if (!deliver_text(record.name, text, stored, error))
                return false;
        }
        return true;
    } catch (const std::exception &e) {
        // Running out of memory, for instance, ends up here as an ordinary false result with a
        // reason.
        error = e.what();
        return false;
    }
}

} // namespace host
