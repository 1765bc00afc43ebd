// Shared pieces of the maildrop tests: a temporary maildrop, a captured client connection
// and a session set up against the fake host.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "maildrop/maildrop.h"
#include "record/session.h"
#include "tests/support/fake_host.h"

namespace cp::test {

// A connection that records what the module writes and plays back scripted input. The TCP
// library's write and read calls are replaced for this test binary (fake_conn.cpp).
struct FakeConn {
    std::string sent;                // every byte written, in order
    std::vector<int> flags;          // the flag of each write (0: sent now)
    std::deque<std::string> input;   // lines tcp_gets hands out; empty: connection closed
    long fail_after_bytes = -1;      // writes fail once this many bytes were sent
    int file_writes = 0;             // writes of blocks that are also a file's content
    int file_mismatches = 0;         // ... whose bytes differ from the file at the offset given
    TcpConn *conn() { return reinterpret_cast<TcpConn *>(this); }
    int flag0_writes() const;
};

// A fresh directory under /tmp, removed with its content at the end.
struct TempDir {
    TempDir();
    ~TempDir();
    std::string path;
    std::string file(const std::string &name) const { return path + "/" + name; }
    void write(const std::string &name, const std::string &content) const;
    std::string read(const std::string &name) const;
    bool exists(const std::string &name) const;
    std::vector<std::string> names() const; // sorted
};

// Lines joined with CR LF, each ended by CR LF.
std::string crlf(const std::vector<std::string> &lines);

class MaildropTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Runs the scan for user "u" over `drop`.
    int scan();
    MessageEntry &visible(int index);
    MessageEntry &all(int index);
    int all_count() const { return list_count(&s->all_messages); }
    // Every entry of the last scan (all_messages), byte for byte.
    std::vector<MessageEntry> all_entries() const {
        std::vector<MessageEntry> out;
        for (int i = 0; i < all_count(); i++)
            out.push_back(*static_cast<const MessageEntry *>(list_item(&s->all_messages, i)));
        return out;
    }

    FakeHost host;
    TempDir drop;
    TempDir scratch;
    FakeConn conn;
    PopSession *s = nullptr;
};

} // namespace cp::test
