/* The user sources without a directory server: the filter escaping, the stored-password
 * schemes of Auth compare, the order of sources, what an unreachable directory makes of each
 * lookup (temporary, never unknown) and the login refused at the mailbox step, and the
 * threads that run directory work off a session's stack.
 */
#include <crypt.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <atomic>
#include <thread>

#include <unistd.h>

#include "hostmail_fixture.h"
#include "mail_credentials.h"
#include "mail_internal.h"
#include "mail_ldap.h"
#include "mail_off_thread.h"
#include "mail_user_sources.h"

namespace hostmail_test {
namespace {

namespace md = host::mail_detail;

TEST(LdapFilter, LoginNamesAreEscapedAsRfc4515Says) {
    struct Case {
        const char *filter, *value, *want;
    } cases[] = {
        {"(uid=%u)", "alice", "(uid=alice)"},
        {"(uid=%u)", "*)(uid=*", "(uid=\\2A\\29\\28uid=\\2A)"},
        {"(uid=%u)", "a\\b", "(uid=a\\5Cb)"},
        {"(|(uid=%u)(mail=%u))", "al*", "(|(uid=al\\2A)(mail=al\\2A))"},
        {"(&(uid=%u)(x=100%%))", "bob", "(&(uid=bob)(x=100%))"},
        {"(uid=%u)", "", "(!(objectClass=*))"}, // an empty name matches nothing
    };
    for (const Case &c : cases)
        EXPECT_EQ(md::ldap_filter_with(c.filter, c.value), c.want) << c.filter << " with " << c.value;
    // A NUL inside the value cannot end the filter early.
    EXPECT_EQ(md::ldap_filter_with("(uid=%u)", std::string_view("a\0b", 3)), "(uid=a\\00b)");
}

std::string ssha(const std::string &password, const std::string &salt) {
    std::string input = password + salt;
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char *>(input.data()), input.size(), digest);
    std::string raw(reinterpret_cast<char *>(digest), sizeof digest);
    raw += salt;
    std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                            reinterpret_cast<const unsigned char *>(raw.data()), static_cast<int>(raw.size()));
    out.resize(static_cast<size_t>(n));
    return "{SSHA}" + out;
}

TEST(LdapStoredPassword, SshaAndCryptMatchOnlyTheirPassword) {
    const std::string salted = ssha("s3cret", "salt1234");
    crypt_data data{};
    const std::string hashed = std::string("{CRYPT}") + crypt_rn("s3cret", "$6$abcdefgh$", &data, sizeof data);
    struct Case {
        std::string stored, password;
        bool want;
    } cases[] = {
        {salted, "s3cret", true},
        {salted, "s3creT", false},
        {salted, "", false},
        {"{ssha}" + salted.substr(6), "s3cret", true}, // the scheme without regard to case
        {"{SSHA}" + salted.substr(6, 8), "s3cret", false}, // cut short
        {"{SSHA}!!!!", "s3cret", false},
        {hashed, "s3cret", true},
        {hashed, "other", false},
        {"{CRYPT}*", "s3cret", false},
        {"{MD5}whatever", "s3cret", false}, // other schemes never match
        {"s3cret", "s3cret", false},        // nor a value stored in clear
    };
    for (const Case &c : cases)
        EXPECT_EQ(md::ldap_stored_password_matches(c.stored, c.password), c.want) << c.stored << " / " << c.password;
}

TEST(OffThread, RunsJobsOnThreadsOfItsOwnAtMostTheLimitAtOnce) {
    md::OffThread runner(2);
    std::atomic<int> running{0}, most{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 6; ++i)
        callers.emplace_back([&] {
            const auto caller = std::this_thread::get_id();
            std::thread::id ran_on;
            runner.run([&] {
                ran_on = std::this_thread::get_id();
                int now = ++running;
                for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                --running;
            });
            EXPECT_NE(ran_on, caller);
        });
    for (auto &t : callers)
        t.join();
    EXPECT_LE(most.load(), 2);
    EXPECT_GE(most.load(), 1);
}

// A directory on a loopback port where nothing listens: every question to it fails at once.
class UnreachableDirectory : public MailBase {
protected:
    void SetUp() override {
        MailBase::SetUp();
        add_user("bob", "bob-pw");
    }
    void TearDown() override {
        host::users_configure(host::UserSourceSettings{});
        MailBase::TearDown();
    }
    void use(std::vector<host::UserSourceKind> sources) {
        host::UserSourceSettings s;
        s.sources = std::move(sources);
        s.ldap.uri = "ldap://127.0.0.1:9";
        s.ldap.base = "dc=example,dc=com";
        s.ldap.timeout_seconds = 1;
        host::users_configure(s);
        host::users_set_log([](const std::string &, bool) {});
    }
    static int verify(const char *user, const char *password) {
        std::string copy = password;
        return host::hs_VerifyUserPassword(user, 0, copy.data(), 1);
    }
};

TEST_F(UnreachableDirectory, EveryLookupIsTemporaryNeverUnknown) {
    use({host::UserSourceKind::ldap});
    char buffer[256];
    EXPECT_EQ(host::hs_GetUserMailDirectory(buffer, "alice", 0), 0);
    EXPECT_EQ(host::hs_LookupLocalUser("alice", nullptr, nullptr), 0);
    std::string user, error;
    EXPECT_EQ(host::recipient_lookup("alice", user, error), host::RecipientAnswer::temporary);
    std::string stored;
    host::DeliverFailure failure;
    std::FILE *in = fmemopen(const_cast<char *>("Subject: x\n\nhi\n"), 15, "r");
    EXPECT_FALSE(host::deliver_message("alice", in, host::DeliverEnvelope{}, stored, error, failure));
    std::fclose(in);
    EXPECT_EQ(failure, host::DeliverFailure::temporary) << error;
    // A source that cannot answer comes before the user list here: bob is not asserted
    // unknown, nor found behind the directory's back.
    EXPECT_EQ(host::recipient_lookup("bob", user, error), host::RecipientAnswer::temporary);
    EXPECT_GT(host::user_source_counts().unavailable, 0u);
}

TEST_F(UnreachableDirectory, AnUndecidedLoginIsRefusedAtTheMailboxOnItsThreadOnly) {
    use({host::UserSourceKind::ldap});
    const auto deferred_before = host::user_source_counts().deferred_logins;
    // Not a password failure for the module...
    EXPECT_EQ(verify("alice", "anything"), 1);
    EXPECT_EQ(host::user_source_counts().deferred_logins, deferred_before + 1);
    // ...but no other thread's grant is affected,
    void *other = nullptr;
    std::thread([&] { EXPECT_EQ(host::hs_OpenMailbox("bob", 0, &other), 0); }).join(); // (bob: unreachable too)
    // and this thread's next grant is refused, whoever it is for.
    use({host::UserSourceKind::file, host::UserSourceKind::ldap});
    EXPECT_EQ(verify("alice", "anything"), 1); // deferred again: alice is not in the list
    void *handle = nullptr;
    EXPECT_EQ(host::hs_OpenMailbox("bob", 0, &handle), 0);
    EXPECT_EQ(handle, nullptr);
    // Once: the refusal is used up, and a decided check leaves nothing behind.
    EXPECT_EQ(verify("bob", "bob-pw"), 1);
    ASSERT_EQ(host::hs_OpenMailbox("bob", 0, &handle), 1);
    host::hs_CloseMailbox(&handle);
    EXPECT_EQ(verify("alice", "x"), 1);
    EXPECT_EQ(verify("bob", "wrong"), 0); // a new check forgets the earlier deferral
    ASSERT_EQ(host::hs_OpenMailbox("bob", 0, &handle), 1);
    host::hs_CloseMailbox(&handle);
}

TEST_F(UnreachableDirectory, UserListFirstAnswersForItsUsers) {
    use({host::UserSourceKind::file, host::UserSourceKind::ldap});
    char buffer[256];
    EXPECT_EQ(host::hs_GetUserMailDirectory(buffer, "bob", 0), 1);
    EXPECT_EQ(verify("bob", "bob-pw"), 1);
    void *handle = nullptr;
    ASSERT_EQ(host::hs_OpenMailbox("bob", 0, &handle), 1);
    host::hs_CloseMailbox(&handle);
    EXPECT_EQ(verify("bob", "wrong"), 0);
    host::UserShown shown;
    std::string error;
    EXPECT_EQ(host::users_show("bob", shown, error), 0);
    EXPECT_EQ(shown.source, "file");
    EXPECT_EQ(host::users_show("alice", shown, error), 2) << "unknown only when every source could say so";
}

// A system account whose password is locked ("*" in /etc/shadow): PAM refuses every password.
class SystemAccount : public MailBase {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "pam_unix reads /etc/shadow as root only";
        MailBase::SetUp();
        host::UserSourceSettings s;
        s.sources = {host::UserSourceKind::pam};
        s.pam.service = "corvane-unit-no-such-service"; // PAM's "other" service: pam_unix on Debian
        s.pam.minimum_uid = 1;                           // daemon (uid 1) counts here
        host::users_configure(s);
    }
    void TearDown() override {
        host::users_configure(host::UserSourceSettings{});
        MailBase::TearDown();
    }
};

TEST_F(SystemAccount, AWrongPasswordCostsTheFullHashAnUnknownNameCosts) {
    auto hashes = [] { return md::password_check_counts().hashes; };
    std::string wrong = "not-the-password", also = "not-the-password";
    const auto before = hashes();
    EXPECT_EQ(host::hs_VerifyUserPassword("daemon", 0, wrong.data(), 1), 0);
    EXPECT_EQ(hashes() - before, 1u) << "a wrong password of a known account";
    EXPECT_EQ(host::hs_VerifyUserPassword("no-such-account-here", 0, also.data(), 1), 0);
    EXPECT_EQ(hashes() - before, 2u) << "an unknown name";
    void *handle = nullptr;
    EXPECT_EQ(host::hs_OpenMailbox("daemon", 0, &handle), 1) << "decided, so nothing was deferred";
    host::hs_CloseMailbox(&handle);
}

TEST(CredentialCacheTtl, AnEntrysOwnMaxAgeEndsItSooner) {
    auto now = md::CacheClock::now();
    md::CredentialCache cache(std::chrono::seconds(600), 10, [&] { return now; });
    auto tag = cache.tag("ldap", "bind\ndn", "pw");
    cache.remember("ldap", tag, std::chrono::seconds(5));
    EXPECT_TRUE(cache.holds("ldap", tag));
    now += std::chrono::seconds(5);
    EXPECT_FALSE(cache.holds("ldap", tag));
    cache.remember("file", tag);
    now += std::chrono::seconds(599);
    EXPECT_TRUE(cache.holds("file", tag)) << "without a max age of its own, the cache's applies";
}

} // namespace
} // namespace hostmail_test
