// USER, PASS, RPOP, APOP and STLS: replies, the failure count and what three failures do,
// plaintext logins that need STLS first, and the maildrop opening.
#include <gtest/gtest.h>

#include <algorithm>

#include "module/module_state.h"
#include "module/statistics.h"
#include "session/stop_wait.h"
#include "session/commands.h"
#include "tests/session/login_fixture.h"
#include "tests/session/session_fixture.h"

namespace cp {
namespace {

using test::kInvalid;
using test::kTooMany;
using test::counting_verify;
using test::g_verify_calls;
using test::ip;
constexpr const char *kWhoAreYou = "-ERR Please tell me who you are first.\r\n";

// The fixture drives the command handlers directly, without a command loop: each run() passes one
// argument to a handler and returns what was sent. The handlers leave their results in the
// session, so a test that logs in twice must set the state back itself, and a failure made early
// in a test still counts in its later steps.
class Auth : public test::SessionFixture {
  protected:
    void SetUp() override {
        SessionFixture::SetUp();
        // Both names have a password, but only alice is also a local user. The lockout tests need
        // that difference, and the APOP tests use mrose.
        host.passwords["alice"] = "secret";
        host.passwords["mrose"] = "tanstaaf";
        host.local_users["alice"] = "alice";
        // The counter is a global shared by the tests in this binary, so a count left by an
        // earlier test would spoil the comparison.
        g_verify_calls = 0;
    }
    // Three wrong passwords for `user`, the last reply returned.
    std::string fail_three_times(const char *user) {
        std::string last;
        for (int i = 0; i < 3; ++i) {
            // Checked before each try, so the first two failures must leave the session open. What
            // the third one does to the state is left to the caller.
            EXPECT_EQ(s->state(), STATE_AUTHORIZATION) << "failure " << i;
            // USER is repeated because a wrong password clears the name; without it the second
            // PASS would be answered with kWhoAreYou and not be counted.
            run(cmd_user, user);
            last = run(cmd_pass, "wrong");
        }
        return last;
    }
};

TEST_F(Auth, UserThenPassOpensTheMaildropWithoutReplyYet) {
    EXPECT_EQ(run(cmd_user, "alice"), "+OK alice is known here.\r\n");
    EXPECT_EQ(run(cmd_pass, "secret"), "") << "the welcome line of the opening is the answer";
    EXPECT_EQ(s->state(), STATE_OPEN_MAILDROP);
    EXPECT_EQ(host.events, std::vector<int>{CPEVT_LOGIN});
    EXPECT_EQ(std::string(s->line).find("secret"), std::string::npos) << "the password is wiped";
}

TEST_F(Auth, RpopIsPass) {
    run(cmd_user, "alice");
    EXPECT_EQ(run(cmd_pass, "secret"), "");
    EXPECT_EQ(s->state(), STATE_OPEN_MAILDROP);
}

TEST_F(Auth, UnknownUserGetsTheSameUserReply) {
    // The reply is worded as for an existing account, so USER does not tell a client which names
    // exist.
    EXPECT_EQ(run(cmd_user, "nobody"), "+OK nobody is known here.\r\n");
}

TEST_F(Auth, PassWithoutUser) {
    EXPECT_EQ(run(cmd_pass, "secret"), kWhoAreYou);
    EXPECT_EQ(s->state(), STATE_AUTHORIZATION);
    EXPECT_EQ(s->failures, 0) << "not a failed proof";
    EXPECT_EQ(std::string(s->line).find("secret"), std::string::npos) << "the password is wiped";
}

TEST_F(Auth, WrongPasswordClearsTheUserAndCounts) {
    run(cmd_user, "alice");
    EXPECT_EQ(run(cmd_pass, "wrong"), kInvalid);
    EXPECT_EQ(s->failures, 1);
    EXPECT_EQ(host.stat(STAT_PASSWORD_FAILURES), 1);
    EXPECT_NE(host.printed().find("* User alice, username or password failure (1 of 2)"), std::string::npos);
    EXPECT_EQ(host.printed().find("wrong"), std::string::npos) << "no password in any console line";
    // The view is given its length, so the loop looks at all 256 bytes of the field. A plain C
    // string comparison would stop at the first NUL and miss remains of the name behind it.
    for (char c : std::string_view(s->username(), 256))
        ASSERT_EQ(c, '\0');
    EXPECT_EQ(run(cmd_pass, "secret"), kWhoAreYou) << "PASS again needs a new USER";
}

TEST_F(Auth, EmptyPasswordFailsWithoutAskingTheHost) {
    // Replaces the host's check with one that counts its calls, so a refusal made by the module
    // itself can be told from one made by the host.
    module().host.VerifyUserPassword = counting_verify;
    run(cmd_user, "alice");
    EXPECT_EQ(run(cmd_pass, ""), kInvalid);
    EXPECT_EQ(g_verify_calls, 0);
    EXPECT_EQ(s->failures, 1);

    settings().no_nul_passwords = 0;
    // The failure above cleared the name, so USER has to come again before the host can be asked.
    run(cmd_user, "alice");
    EXPECT_EQ(run(cmd_pass, ""), kInvalid);
    EXPECT_EQ(g_verify_calls, 1) << "with NO_NUL_PASSWORDS off the host judges";
}

TEST_F(Auth, ThirdFailureAbortsBlacklistsAndLocksALocalAccount) {
    EXPECT_EQ(fail_three_times("alice"), kTooMany);
    // The helper expects 2 password failures and 1 multiple failure: the first two tries go to the
    // first counter, and the third goes to the second.
    test::expect_alice_locked_out(host, *s);
}

TEST_F(Auth, ThirdFailureSparesAWhitelistedPeerAndUnknownAccounts) {
    // The whitelist flag keeps the address off the blacklist, but the session is still aborted
    // after the third failure.
    s->event_block.conn_flags = ACL_WHITELIST;
    EXPECT_EQ(fail_three_times("stranger"), kTooMany);
    EXPECT_EQ(s->state(), STATE_ABORT);
    EXPECT_EQ(blacklist_contains(ip("10.1.2.3")), 0);
    EXPECT_EQ(account_is_locked("stranger"), 0) << "only local users are locked";
}

// One wrong password per session, as a guesser on many connections makes them: the address's
// count across sessions blacklists it at Address_Failure_Limit, without locking the account.
TEST_F(Auth, FailuresAcrossSessionsBlacklistTheAddress) {
    settings().address_failure_limit = 3;
    struct Case {
        uint32_t conn_flags;
        // With a limit of 3, the first two sessions get the ordinary refusal and the third reaches
        // the limit. The fourth is refused the same way but must not add a second entry. A
        // whitelisted peer never gets beyond the ordinary refusal.
        const char *want[4]; // the replies of four sessions' one wrong password each
        int listed;          // blacklist entries afterwards
    };
    const Case cases[] = {
        {0, {kInvalid, kInvalid, kTooMany, kTooMany}, 1},
        {ACL_WHITELIST, {kInvalid, kInvalid, kInvalid, kInvalid}, 0},
    };
    for (const Case &c : cases) {
        // Both cases use the same address, so the counts of the first must be gone before the
        // second starts. The statistics are compared as totals and need the same reset.
        abuse_lists_reset();
        host.stats.clear();
        for (int session = 0; session < 4; ++session) {
            // One session object plays all four sessions. With its own count back at 0 it never
            // reaches three failures, so kTooMany can only come from the count kept for the
            // address.
            s->failures = 0; // a new session
            s->set_state(STATE_AUTHORIZATION);
            s->event_block.conn_flags = c.conn_flags;
            run(cmd_user, "alice");
            EXPECT_EQ(run(cmd_pass, "wrong"), c.want[session]) << "flags " << c.conn_flags << " session " << session;
        }
        EXPECT_EQ(blacklist_contains(ip("10.1.2.3")), c.listed ? 1 : 0) << "flags " << c.conn_flags;
        const std::string listed = blacklist_text();
        // The text has one line per entry, so counting line ends shows a duplicate that
        // blacklist_contains would not.
        EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), c.listed) << "listed once: " << listed;
        EXPECT_EQ(host.stat(STAT_ADDRESSES_BLACKLISTED), c.listed) << "flags " << c.conn_flags;
        EXPECT_EQ(account_is_locked("alice"), 0) << "the address is stopped, not the account";
        if (c.listed) {
            EXPECT_EQ(s->state(), STATE_ABORT);
            EXPECT_NE(host.printed().find("Login failure 2 of 3 from 10.1.2.3 within 600 sec.\n"), std::string::npos);
            EXPECT_NE(host.printed().find("\a***** Host 10.1.2.3 - 3 login failures within 600 sec.\n"),
                      std::string::npos);
        }
    }
}

// Every failed proof waits Login_Failure_Delay before its answer, on the session's own thread;
// a shut-down ends the wait at once (here it has begun already, so the test does not wait).
TEST_F(Auth, FailedProofWaitsTheDelayWhichShutdownCutsShort) {
    settings().login_failure_delay = LOGIN_FAILURE_DELAY_MAX;
    stop_waits();
    EXPECT_FALSE(wait_unless_stopping(LOGIN_FAILURE_DELAY_MAX));
    run(cmd_user, "alice");
    EXPECT_EQ(run(cmd_pass, "secret"), "");
    EXPECT_EQ(host.stat(STAT_LOGIN_FAILURES_DELAYED), 0) << "a login that succeeds does not wait";
    // The successful login moved the session on to opening the maildrop; the failures below need
    // it back in the login state.
    s->set_state(STATE_AUTHORIZATION);
    run(cmd_user, "alice");
    EXPECT_EQ(run(cmd_pass, "wrong"), kInvalid);
    EXPECT_EQ(run(cmd_apop, "mrose 00000000000000000000000000000000"), kInvalid);
    // One failed PASS and one failed APOP make 2, so a wait is counted even when it is cut short.
    EXPECT_EQ(host.stat(STAT_LOGIN_FAILURES_DELAYED), 2);
    // Waits run again from here, so that the next one can be ended only by the connection being
    // shut down.
    resume_waits();
    // A connection that is shut down (the host ending its sessions) does not wait either.
    conn.hung_up = true;
    run(cmd_user, "alice");
    // The third failure of this session, after the PASS and the APOP above, hence the other reply.
    // It is delayed as well, which brings the statistic to 3.
    EXPECT_EQ(run(cmd_pass, "wrong"), kTooMany);
    EXPECT_EQ(host.stat(STAT_LOGIN_FAILURES_DELAYED), 3);
    EXPECT_FALSE(wait_unless_stopping(LOGIN_FAILURE_DELAY_MAX, s->conn));
    s->set_state(STATE_AUTHORIZATION);
    conn.hung_up = false;
    settings().login_failure_delay = 0;
    run(cmd_user, "alice");
    EXPECT_EQ(run(cmd_pass, "wrong"), kTooMany);
    EXPECT_EQ(host.stat(STAT_LOGIN_FAILURES_DELAYED), 3) << "Login_Failure_Delay 0: no wait";
}

TEST_F(Auth, LockedAccountIsRefusedAtUser) {
    ASSERT_EQ(lock_account("alice"), 1);
    // The lock was set on the lower-case name, so this also shows that letter case does not get
    // round it. The refusal comes at USER, before a password is sent.
    EXPECT_EQ(run(cmd_user, "ALICE"), "-ERR Account is temporarily locked because of abuse.\r\n");
    EXPECT_EQ(s->state(), STATE_ABORT);
}

TEST_F(Auth, UserStoresTheNameWithoutSelectors) {
    // The part in parentheses is cut off the name and kept as selector flags, so the reply shows
    // the bare name.
    EXPECT_EQ(run(cmd_user, "alice(UNREAD)"), "+OK alice is known here.\r\n");
    EXPECT_EQ(s->selector_flags(), SEL_UNREAD);
}

TEST_F(Auth, PlaintextLoginNeedsStls) {
    settings().ssl_mode = SSL_MODE_STLS;
    settings().login_disabled = 1;
    settings_set_text(settings().ssl_certfile, "/etc/cert.pem");
    EXPECT_EQ(run(cmd_user, "alice"), "-ERR USER not allowed until STLS has been issued.\r\n");
    // The refused name is not stored and the session stays open, so the client can still issue
    // STLS and log in afterwards.
    EXPECT_STREQ(s->username(), "");
    EXPECT_EQ(s->state(), STATE_AUTHORIZATION);

    s->event_block.conn_flags = ACL_ALLOW_PLAINTEXT;
    EXPECT_EQ(run(cmd_user, "alice"), "+OK alice is known here.\r\n") << "ACL flag 2 allows it";

    // The flag is taken away again, so the last USER can be accepted only because of STLS.
    s->event_block.conn_flags = 0;
    EXPECT_EQ(run(cmd_stls, ""), "+OK Begin SSL/TLS negotiation...\r\n");
    EXPECT_EQ(run(cmd_user, "alice"), "+OK alice is known here.\r\n") << "after STLS";
}

TEST_F(Auth, ApopNeedsNoUserAndIgnoresAliasesOfUser) {
    run(cmd_user, "someone");
    // The digest depends on the fixture's timestamp and on the password of mrose set in SetUp;
    // changing either breaks this login. It is in upper case here, which must be accepted too.
    EXPECT_EQ(run(cmd_apop, "mrose C4C9334BAC560ECC979E58001B3E22FB"), "");
    EXPECT_EQ(s->state(), STATE_OPEN_MAILDROP);
    EXPECT_STREQ(s->username(), "mrose") << "APOP replaces the USER name";
    EXPECT_EQ(host.events, std::vector<int>{CPEVT_APOP_LOGIN});
}

TEST_F(Auth, UserResolvesAliasesAndApopDoesNot) {
    // The file mixes a comment line with entries written with and without spaces around the equals
    // sign. The upper-case SHORT below must still find its entry.
    const std::string path = test::use_alias_file("cp_session_aliases.txt", "# login = local\nshort = alice\nrose=mrose\n");
    EXPECT_EQ(run(cmd_user, "SHORT(NEW)"), "+OK alice is known here.\r\n");
    EXPECT_EQ(s->selector_flags(), SEL_NEW);
    EXPECT_EQ(run(cmd_pass, "secret"), "");
    EXPECT_EQ(s->state(), STATE_OPEN_MAILDROP);

    s->set_state(STATE_AUTHORIZATION);
    // The digest is the right one for mrose, so the login would succeed if APOP followed the alias
    // from rose.
    EXPECT_EQ(run(cmd_apop, "rose c4c9334bac560ecc979e58001b3e22fb"), kInvalid) << "APOP takes the name as given";
    std::remove(path.c_str());
}

TEST_F(Auth, ApopFailuresCountLikePasswords) {
    EXPECT_EQ(run(cmd_apop, "mrose 00000000000000000000000000000000"), kInvalid);
    EXPECT_EQ(run(cmd_apop, "mrose"), kInvalid);
    // The digest is correct, but the extra word behind it makes the argument invalid, and that
    // counts as the third failure.
    EXPECT_EQ(run(cmd_apop, "mrose c4c9334bac560ecc979e58001b3e22fb x"), kTooMany);
    EXPECT_EQ(s->state(), STATE_ABORT);
}

TEST_F(Auth, FailedReplyWriteAborts) {
    conn.writes_left = 0;
    run(cmd_user, "alice");
    EXPECT_EQ(s->state(), STATE_ABORT);
}

class Stls : public test::SessionFixture {
  protected:
    // STLS needs both the mode and a certificate file that is not empty; Unavailable goes through
    // the combinations that lack one of them.
    void offer() {
        settings().ssl_mode = SSL_MODE_STLS;
        settings_set_text(settings().ssl_certfile, "/etc/cert.pem");
    }
};

TEST_F(Stls, Unavailable) {
    struct Case {
        uint8_t mode;
        const char *certfile;
    };
    const Case cases[] = {{0, nullptr}, {0, "/etc/cert.pem"}, {SSL_MODE_STLS, nullptr}, {SSL_MODE_STLS, ""},
                          {SSL_MODE_DIRECT, "/etc/cert.pem"}};
    for (const auto &c : cases) {
        settings().ssl_mode = c.mode;
        settings_set_text(settings().ssl_certfile, c.certfile);
        EXPECT_EQ(run(cmd_stls, ""), "-ERR SSL/TLS services unavailable.\r\n") << int(c.mode);
        // A refused STLS must not touch the connection: neither is input discarded nor a handshake
        // started.
        EXPECT_EQ(conn.tls_calls, "");
    }
}

TEST_F(Stls, DiscardsInputThenNegotiatesAndKeepsTheUser) {
    offer();
    run(cmd_user, "alice");
    EXPECT_EQ(run(cmd_stls, ""), "+OK Begin SSL/TLS negotiation...\r\n");
    // The order matters: bytes sent in clear behind the STLS command would otherwise be taken for
    // input of the secured connection.
    EXPECT_EQ(conn.tls_calls, "FT") << "unread input is discarded before the handshake";
    EXPECT_EQ(conn.starttls_mode, TCP_TLS_STLS);
    EXPECT_EQ(conn.starttls_certfile, "/etc/cert.pem");
    EXPECT_EQ(host.stat(STAT_STLS_SUCCEEDED), 1);
    EXPECT_NE(host.printed().find("Connection is now SSL/TLS secured."), std::string::npos);
    EXPECT_EQ(s->state(), STATE_AUTHORIZATION);
    EXPECT_STREQ(s->username(), "alice");
    // The fake marks itself secure after a successful handshake, which is what the second STLS
    // runs into.
    EXPECT_EQ(run(cmd_stls, ""), "-ERR Already secured.\r\n");
}

TEST_F(Stls, HandshakeFailureAborts) {
    offer();
    // The +OK has already gone out when the handshake fails, so the session can only be ended.
    conn.starttls_result = 0;
    run(cmd_stls, "");
    EXPECT_EQ(s->state(), STATE_ABORT);
    EXPECT_EQ(host.stat(STAT_STLS_FAILED), 1);
}

TEST_F(Stls, AlreadySecuredOnTheDirectPort) {
    offer();
    conn.secure = true;
    EXPECT_EQ(run(cmd_stls, ""), "-ERR Already secured.\r\n");
    EXPECT_EQ(conn.tls_calls, "");
}

} // namespace
} // namespace cp
