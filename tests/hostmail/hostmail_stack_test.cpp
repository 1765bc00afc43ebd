/* The services that sessions call run on the session threads' small stacks (32768 bytes by
 * default): password checks, header and date helpers, mailbox grants and queue submission.
 */
#include <pthread.h>

#include <cstring>

#include "hostmail_fixture.h"
#include "platform/object_types.h"

namespace hostmail_test {
namespace {

// Runs a session's typical calls on one thread with a stack of this size, to show that none of
// them needs more. The test adds the users, hands the thread a Results on its own stack, joins it,
// and checks the answers only then. A call that overran the stack would most likely end the whole
// program instead of failing an expectation.
constexpr size_t kSessionStack = 32768;

struct Results {
    // -1 marks a step that gave no answer; queued, for one, keeps it when no job could be opened.
    int verify_hashed = -1, verify_apop = -1, fetch_apop = -1, address = -1, decode = -1, date = -1, mailbox = -1,
        queued = -1;
};

void *session_work(void *arg) {
    auto *r = static_cast<Results *>(arg);
    char pw[] = "session-pw";
    r->verify_hashed = host::hs_VerifyUserPassword("hashed", 0, pw, 1);
    r->verify_apop = host::hs_VerifyUserPassword("apopuser", 0, pw, 1);
    char secret[96];
    r->fetch_apop = host::hs_VerifyUserPassword("apopuser", 0, secret, 2);
    char out[1024];
    // The && turns this into 0 or 1: it is 1 only if the call succeeded and the bare address came
    // out.
    r->address = host::hs_ExtractAddress(out, "=?UTF-8?B?SsO2cmc=?= <j@x.de>", sizeof out) && !std::strcmp(out, "j@x.de");
    r->decode = host::hs_DecodeHeaderWords(out, sizeof out, "=?ISO-8859-1?Q?Caf=E9?=", 0);
    HostDate d{};
    r->date = host::hs_ParseDateText("Tue, 3 Jan 95 10:30:00 +0100", &d, 0);
    host::hs_AdjustDate(&d, d.zone * 30);
    void *box = nullptr;
    r->mailbox = host::hs_OpenMailbox("hashed", 0, &box);
    host::hs_CloseMailbox(&box);
    void *job = host::hs_OpenQueueJob(0, "hashed", 0);
    if (job) {
        (void)host::hs_AddJobRecipient(job, "apopuser@localhost");
        (void)host::hs_WriteJobText(job, "Subject: from a session\r\n\r\nbody\r\n");
        r->queued = host::hs_CloseQueueJob(job);
        host::hs_DisposeQueueJob(job);
    }
    return nullptr;
}

class SessionStack : public MailBase {};

TEST_F(SessionStack, ServicesFitIntoTheSessionStack) {
    add_user("hashed", "session-pw");
    add_user("apopuser", "session-pw", true);
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    // An ASSERT, since after a refused size the thread would run on the default stack and prove
    // nothing.
    ASSERT_EQ(pthread_attr_setstacksize(&attr, kSessionStack), 0);
    Results r;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, session_work, &r), 0);
    // The join must come before any read of r, which the thread fills without a lock.
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(r.verify_hashed, 1);
    EXPECT_EQ(r.verify_apop, 1);
    EXPECT_EQ(r.fetch_apop, 1);
    EXPECT_EQ(r.address, 1);
    EXPECT_EQ(r.decode, 1);
    EXPECT_EQ(r.date, 1);
    EXPECT_EQ(r.mailbox, 1);
    EXPECT_EQ(r.queued, 1);
    EXPECT_EQ(names_in(maildrop("apopuser"), ".CNM").size(), 1u);
}

} // namespace
} // namespace hostmail_test
