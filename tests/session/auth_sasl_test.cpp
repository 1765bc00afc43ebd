// AUTH PLAIN through its handler: the mechanism list, the initial-response form, every
// refusal, and that a login by AUTH is refused, judged and counted exactly as USER and PASS.
// The continued form ("+ " and the response line) runs through whole sessions in
// sasl_session_test.cpp.
#include <gtest/gtest.h>

#include <string>

#include "module/module_state.h"
#include "module/statistics.h"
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

// base64 of "\0alice\0secret", "\0alice\0wrong", "alice\0alice\0secret", "\0alice\0".
constexpr const char *kAliceSecret = "AGFsaWNlAHNlY3JldA==";
constexpr const char *kAliceWrong = "AGFsaWNlAHdyb25n";
constexpr const char *kAliceAsAlice = "YWxpY2UAYWxpY2UAc2VjcmV0";
constexpr const char *kAliceEmpty = "AGFsaWNlAA==";

class AuthPlain : public test::SessionFixture {
  protected:
    void SetUp() override {
        SessionFixture::SetUp();
        host.passwords["alice"] = "secret";
        host.local_users["alice"] = "alice";
        g_verify_calls = 0;
    }
    std::string auth(const std::string &response) { return run(cmd_auth, ("PLAIN " + response).c_str()); }
    void require_tls() {
        settings().ssl_mode = SSL_MODE_STLS;
        settings().login_disabled = 1;
        settings_set_text(settings().ssl_certfile, "/etc/cert.pem");
    }
    bool line_is_wiped() const {
        for (char c : s->line)
            if (c != '\0')
                return false;
        return true;
    }
};

TEST_F(AuthPlain, InitialResponseLogsInLikePass) {
    EXPECT_EQ(auth(kAliceSecret), "") << "the welcome line of the opening is the answer";
    EXPECT_EQ(s->state(), STATE_OPEN_MAILDROP);
    EXPECT_STREQ(s->username(), "alice");
    EXPECT_EQ(host.events, std::vector<int>{CPEVT_LOGIN}) << "the login event of USER and PASS";
    EXPECT_TRUE(line_is_wiped()) << "neither the response nor the decoded password is left";
}

TEST_F(AuthPlain, AuthorizationIdentityOfTheUserIsAccepted) {
    EXPECT_EQ(auth(kAliceAsAlice), "");
    EXPECT_EQ(s->state(), STATE_OPEN_MAILDROP);
}

TEST_F(AuthPlain, MechanismListFollowsThePlaintextRule) {
    const std::string head = "+OK List of SASL mechanisms follows\r\n";
    EXPECT_EQ(run(cmd_auth, ""), head + "PLAIN\r\n.\r\n");
    require_tls();
    EXPECT_EQ(run(cmd_auth, ""), head + ".\r\n") << "no plaintext mechanism before STLS";
    conn.secure = true;
    EXPECT_EQ(run(cmd_auth, ""), head + "PLAIN\r\n.\r\n");
    EXPECT_EQ(s->state(), STATE_AUTHORIZATION);
}

// Refusals that judge no password: no failure is counted, the host is not asked, the session
// stays in AUTHORIZATION and nothing of the response is left in the line buffer.
TEST_F(AuthPlain, RefusalsBeforeAnyPasswordIsJudged) {
    module().host.VerifyUserPassword = counting_verify;
    struct Case {
        const char *argument;
        const char *want;
    };
    const Case cases[] = {
        {"LOGIN", "-ERR Unrecognized authentication mechanism.\r\n"},
        {"CRAM-MD5", "-ERR Unrecognized authentication mechanism.\r\n"},
        {"PLAINX AGFsaWNlAHNlY3JldA==", "-ERR Unrecognized authentication mechanism.\r\n"},
        {"PLAIN *", "-ERR Authentication cancelled.\r\n"},
        {"PLAIN AGFsaWNlAHNlY3JldA=", "-ERR Invalid base64 in the authentication response.\r\n"},
        {"PLAIN AGFsaWNl!HNlY3JldA==", "-ERR Invalid base64 in the authentication response.\r\n"},
        {"PLAIN =", "-ERR Invalid PLAIN authentication response.\r\n"},
        {"PLAIN YWxpY2VzZWNyZXQ=", "-ERR Invalid PLAIN authentication response.\r\n"},   // no NUL
        {"PLAIN AABzZWNyZXQ=", "-ERR Invalid PLAIN authentication response.\r\n"},       // no authcid
        {"PLAIN Ym9iAGFsaWNlAHNlY3JldA==", "-ERR Authorization as another user is not allowed.\r\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(run(cmd_auth, c.argument), c.want) << c.argument;
        EXPECT_EQ(s->state(), STATE_AUTHORIZATION) << c.argument;
        EXPECT_TRUE(line_is_wiped()) << c.argument;
        EXPECT_STREQ(s->username(), "") << c.argument;
    }
    EXPECT_EQ(s->failures, 0);
    EXPECT_EQ(g_verify_calls, 0);
    EXPECT_EQ(host.stat(STAT_PASSWORD_FAILURES), 0);
    EXPECT_TRUE(host.events.empty());
}

TEST_F(AuthPlain, WrongOrEmptyPasswordCountsAsPassDoes) {
    module().host.VerifyUserPassword = counting_verify;
    EXPECT_EQ(auth(kAliceWrong), kInvalid);
    EXPECT_EQ(s->failures, 1);
    EXPECT_EQ(host.stat(STAT_PASSWORD_FAILURES), 1);
    EXPECT_NE(host.printed().find("* User alice, username or password failure (1 of 2)"), std::string::npos);
    EXPECT_EQ(host.printed().find("wrong"), std::string::npos) << "no password in any console line";
    EXPECT_STREQ(s->username(), "");
    EXPECT_EQ(g_verify_calls, 1) << "the host's own check";

    EXPECT_EQ(auth(kAliceEmpty), kInvalid) << "NO_NUL_PASSWORDS holds for AUTH too";
    EXPECT_EQ(g_verify_calls, 1);
    EXPECT_EQ(s->failures, 2);
    EXPECT_TRUE(line_is_wiped());
}

// PASS and AUTH share one failure count: the third failure, whichever command made it, ends
// the session, blacklists the peer and locks the local account.
TEST_F(AuthPlain, FailuresOfPassAndAuthAddUp) {
    run(cmd_user, "alice");
    EXPECT_EQ(run(cmd_pass, "wrong"), kInvalid);
    EXPECT_EQ(auth(kAliceWrong), kInvalid);
    EXPECT_EQ(auth(kAliceWrong), kTooMany);
    test::expect_alice_locked_out(host, *s);
}

TEST_F(AuthPlain, LockedAccountIsRefusedAsAtUser) {
    ASSERT_EQ(lock_account("alice"), 1);
    module().host.VerifyUserPassword = counting_verify;
    EXPECT_EQ(auth(kAliceSecret), "-ERR Account is temporarily locked because of abuse.\r\n");
    EXPECT_EQ(s->state(), STATE_ABORT);
    EXPECT_EQ(g_verify_calls, 0);
}

TEST_F(AuthPlain, PlaintextRuleOfUser) {
    require_tls();
    EXPECT_EQ(auth(kAliceSecret), "-ERR AUTH not allowed until STLS has been issued.\r\n");
    EXPECT_EQ(s->state(), STATE_AUTHORIZATION);
    EXPECT_TRUE(line_is_wiped());

    s->event_block.conn_flags = ACL_ALLOW_PLAINTEXT;
    EXPECT_EQ(auth(kAliceSecret), "") << "ACL flag 2 allows it";
    EXPECT_EQ(s->state(), STATE_OPEN_MAILDROP);

    s->set_state(STATE_AUTHORIZATION);
    s->event_block.conn_flags = 0;
    conn.secure = true; // after STLS, or on the direct-TLS port
    EXPECT_EQ(auth(kAliceSecret), "");
    EXPECT_EQ(s->state(), STATE_OPEN_MAILDROP);
}

TEST_F(AuthPlain, AliasesAndSelectorsAsAtUser) {
    const std::string path = test::use_alias_file("cp_sasl_aliases.txt", "short = alice\n");
    // "alice\0short(NEW)\0secret": the alias with a selector, the target as authzid.
    EXPECT_EQ(auth("YWxpY2UAc2hvcnQoTkVXKQBzZWNyZXQ="), "");
    EXPECT_EQ(s->state(), STATE_OPEN_MAILDROP);
    EXPECT_STREQ(s->username(), "alice");
    EXPECT_EQ(s->selector_flags(), SEL_NEW);
    std::remove(path.c_str());
}

TEST_F(AuthPlain, AfterTheLoginAuthIsRefused) {
    s->set_state(STATE_TRANSACTION);
    EXPECT_EQ(run(cmd_auth_after_login, "PLAIN AGFsaWNlAHNlY3JldA=="), "-ERR Already authenticated.\r\n");
    EXPECT_EQ(s->state(), STATE_TRANSACTION);
}

} // namespace
} // namespace cp
