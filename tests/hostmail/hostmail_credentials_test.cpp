/* The credentials cache and the hash gate: which password checks pay the full hash (counted,
 * never timed), what the cache holds, its expiry and bound, and the bound on hashes at once.
 */
#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "hostmail_fixture.h"
#include "mail_credentials.h"

namespace hostmail_test {
namespace {

namespace md = host::mail_detail;

// The checked function takes a writable buffer, so it gets a copy and the caller's password stays
// usable for later checks.
int verify(const char *user, const std::string &password) {
    std::string copy = password;
    return host::hs_VerifyUserPassword(user, 0, copy.data(), 1);
}

// What one check cost: its answer, the full hashes it ran and whether the cache answered it.
struct Cost {
    int answer;
    uint64_t hashes;
    uint64_t hits;
};

// Measures a check as the difference between two readings of the counters, so it does not matter
// what earlier tests left in them. Nothing else may check passwords in between, or its cost would
// be counted here too.
Cost check(const char *user, const std::string &password) {
    auto before = md::password_check_counts();
    int answer = verify(user, password);
    auto after = md::password_check_counts();
    return {answer, after.hashes - before.hashes, after.cache_hits - before.cache_hits};
}

// Compares answer, full hashes and cache hits separately, so a failure tells which of them
// differs.
void expect_cost(const Cost &got, Cost want, const std::string &what) {
    EXPECT_EQ(got.answer, want.answer) << what;
    EXPECT_EQ(got.hashes, want.hashes) << what << ": full hashes";
    EXPECT_EQ(got.hits, want.hits) << what << ": cache answers";
}

class Credentials : public MailBase {
protected:
    void SetUp() override {
        MailBase::SetUp();
        // The cache is not part of the fixture and can still hold proofs from an earlier test;
        // left in place, they could turn an expected full hash into a cache hit.
        md::credential_cache().clear();
    }
    // Changes the user list behind the program's back, without the users_ functions. The text goes
    // to a second file in the same directory, which then takes the old name, so a reader finds
    // either the old list or the new one whole.
    void replace_list(const std::string &text) {
        fs::path list = fs::path(base) / "CORVANE.USR";
        {
            // The inner block closes the stream, which flushes it, before the rename; otherwise
            // the list could appear under its final name with text still missing.
            std::ofstream out(list.string() + ".new", std::ios::binary);
            out << text;
        }
        fs::rename(list.string() + ".new", list);
    }
    // Returns the user's line without its line end. The user must be in the list, since substr
    // throws when the name is not found, and no earlier name may end in the same text, since the
    // search is not tied to the start of a line.
    std::string stored_line(const std::string &name) {
        std::string text = read_file(fs::path(base) / "CORVANE.USR");
        auto at = text.find(name + ":");
        return text.substr(at, text.find('\n', at) - at);
    }
};

TEST_F(Credentials, RepeatedLoginDoesNotHashAgainButEveryFailureDoes) {
    add_user("alice", "wonderland");
    // The steps build on each other and their order matters: the proof cached by the first one
    // must survive the two failures for alice and still answer her sixth login. The numbers are
    // answer, full hashes, cache hits.
    struct Step {
        const char *user;
        const char *password;
        Cost want;
        const char *what;
    } steps[] = {
        {"alice", "wonderland", {1, 1, 0}, "first login: the full hash"},
        {"alice", "wonderland", {1, 0, 1}, "repeated login: from the cache"},
        {"ALICE", "wonderland", {1, 0, 1}, "the name in another case is the same user"},
        {"alice", "Wonderland", {0, 1, 0}, "wrong password after a cached login"},
        {"alice", "", {0, 1, 0}, "empty password"},
        {"alice", "wonderland", {1, 0, 1}, "a failure does not evict the proof"},
        {"nobody", "wonderland", {0, 1, 0}, "unknown user"},
    };
    for (const auto &s : steps)
        expect_cost(check(s.user, s.password), s.want, s.what);
}

TEST_F(Credentials, AFailureCostsOneHashWhateverTheUser) {
    add_user("hashed", "right");
    add_user("apopuser", "right", true);
    ASSERT_EQ(verify("hashed", "right"), 1); // a cached proof must not make its failures cheaper
    {
        std::ofstream out(fs::path(base) / "CORVANE.USR", std::ios::binary | std::ios::app);
        // Two entries whose stored field can match no password. Appending keeps the users added
        // above, and closing the stream makes the lines visible before the checks.
        out << "locked:crypt:*\nodd:crypt:\n";
    }
    // Known, recoverable, locked, unknown and malformed names must all cost one hash, so the work
    // done does not tell which kind of name was tried.
    for (const char *user : {"hashed", "apopuser", "locked", "odd", "nobody", "../escape"})
        expect_cost(check(user, "wrong"), {0, 1, 0}, user);
}

// The recoverable password is compared directly, so success costs neither a hash nor a cache
// entry. A wrong password for the same kind of user still costs one hash, as the test before this
// one checks.
TEST_F(Credentials, RecoverablePasswordSucceedsWithoutAHash) {
    add_user("apopuser", "plain-secret", true);
    expect_cost(check("apopuser", "plain-secret"), {1, 0, 0}, "first login");
    expect_cost(check("apopuser", "plain-secret"), {1, 0, 0}, "again");
    EXPECT_EQ(md::credential_cache().size(), 0u) << "nothing to cache for a recoverable password";
}

// The tag of a proof covers the stored hash as well as the password. Any change to the stored line
// therefore makes the old proof useless, without an explicit removal from the cache.
TEST_F(Credentials, ChangedPasswordIsNeverAnsweredFromTheCache) {
    add_user("bob", "old-password");
    expect_cost(check("bob", "old-password"), {1, 1, 0}, "first login");
    expect_cost(check("bob", "old-password"), {1, 0, 1}, "cached");
    std::string error;
    ASSERT_TRUE(host::users_passwd("bob", "new-password", false, error)) << error;
    expect_cost(check("bob", "old-password"), {0, 1, 0}, "old password after passwd");
    expect_cost(check("bob", "new-password"), {1, 1, 0}, "new password: the full hash first");
    expect_cost(check("bob", "new-password"), {1, 0, 1}, "then from the cache");
    // The same password again gets a new salt: the proof of the old stored hash does not count.
    ASSERT_TRUE(host::users_passwd("bob", "new-password", false, error)) << error;
    expect_cost(check("bob", "new-password"), {1, 1, 0}, "re-hashed password");
    // Switched to a recoverable password: compared as stored, the old proof is not used.
    ASSERT_TRUE(host::users_passwd("bob", "apop-one", true, error)) << error;
    expect_cost(check("bob", "new-password"), {0, 1, 0}, "hashed password after the switch to APOP");
}

TEST_F(Credentials, RemovedOrReplacedUserIsNeverAnsweredFromTheCache) {
    add_user("carol", "pw-carol");
    add_user("dave", "pw-dave");
    ASSERT_EQ(verify("carol", "pw-carol"), 1);
    ASSERT_EQ(verify("dave", "pw-dave"), 1);
    std::string error;
    ASSERT_TRUE(host::users_del("carol", error)) << error;
    expect_cost(check("carol", "pw-carol"), {0, 1, 0}, "removed user");
    add_user("carol", "pw-carol"); // back with the same password: a new stored hash
    expect_cost(check("carol", "pw-carol"), {1, 1, 0}, "re-added user");
    // Another process gives dave carol's stored hash (and so carol's password).
    std::string carol = stored_line("carol");
    // Everything from the first colon on is reused: a line "carol:crypt:X" also yields
    // "dave:crypt:X". Both users then have the same stored hash and differ only in name.
    replace_list(carol + "\n" + "dave" + carol.substr(carol.find(':')) + "\n");
    expect_cost(check("dave", "pw-dave"), {0, 1, 0}, "dave's old password after the edit");
    // Carol's proof for this very hash and password is already cached, yet dave must pay a full
    // hash, because a proof belongs to one user.
    expect_cost(check("dave", "pw-carol"), {1, 1, 0}, "dave's new stored hash");
}

TEST_F(Credentials, TagsHoldNoPasswordAndDependOnTheProcessKey) {
    const std::string password = "correct horse battery staple";
    add_user("erin", password);
    ASSERT_EQ(verify("erin", password), 1);
    auto tags = md::credential_cache().tags_for_test();
    // One successful login leaves exactly one tag, so tags[0] is certain to be the one for this
    // password.
    ASSERT_EQ(tags.size(), 1u);
    std::string bytes(tags[0].begin(), tags[0].end());
    EXPECT_EQ(bytes.find(password.substr(0, 8)), std::string::npos);
    unsigned char plain_digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(password.data()), password.size(), plain_digest);
    // Without a key the tag could be computed from the password alone, as this digest is.
    EXPECT_NE(bytes, std::string(reinterpret_cast<char *>(plain_digest), sizeof plain_digest)) << "an unkeyed digest";

    // Two caches (two processes) make different tags of the same proof; each tag binds every field.
    md::CredentialCache one(std::chrono::seconds(60), 10), two(std::chrono::seconds(60), 10);
    EXPECT_NE(one.tag("erin", "$y$stored", password), two.tag("erin", "$y$stored", password));
    auto base_tag = one.tag("erin", "$y$stored", password);
    // Within one cache the tag must be repeatable, or no later login could ever match a remembered
    // one.
    EXPECT_EQ(one.tag("erin", "$y$stored", password), base_tag);
    // The last two variants only move a field boundary. "erin" with "$y$stored" and "erin$y$" with
    // "stored" join to the same bytes, so a tag made by plain concatenation would be equal for
    // both.
    struct Variant {
        const char *user, *stored, *password;
    } variants[] = {
        {"erin2", "$y$stored", "correct horse battery staple"},
        {"erin", "$y$stored2", "correct horse battery staple"},
        {"erin", "$y$stored", "correct horse battery stapl"},
        {"erin$y$", "stored", "correct horse battery staple"}, // field boundaries moved
        {"erin", "$y$storedc", "orrect horse battery staple"},
    };
    for (const auto &v : variants)
        EXPECT_NE(one.tag(v.user, v.stored, v.password), base_tag)
            << v.user << " / " << v.stored << " / " << v.password;
}

TEST(CredentialCache, ProofsExpireAndTheCacheStaysBounded) {
    // The cache reads the time through a lambda that refers to this variable, so adding seconds
    // here moves its clock and the test needs no waiting.
    auto now = md::CacheClock::time_point{} + std::chrono::hours(1);
    md::CredentialCache cache(std::chrono::seconds(600), 3, [&] { return now; });
    auto tag_a = cache.tag("a", "h", "p");
    cache.remember("a", tag_a);
    EXPECT_TRUE(cache.holds("a", tag_a));
    EXPECT_FALSE(cache.holds("a", cache.tag("a", "h", "q")));
    EXPECT_FALSE(cache.holds("b", tag_a)) << "a tag counts for its own user only";
    now += std::chrono::seconds(599);
    EXPECT_TRUE(cache.holds("a", tag_a));
    // A proof counts for less than 600 seconds: it holds at 599 and is gone at exactly 600. The
    // successful lookup at 599 must not have extended it, or it would still hold here.
    now += std::chrono::seconds(1);
    EXPECT_FALSE(cache.holds("a", tag_a)) << "expired after the time to live";
    EXPECT_EQ(cache.size(), 0u);

    // Full: expired entries go first, then the one closest to expiry; a known user replaces its own.
    for (const char *user : {"u1", "u2", "u3"}) {
        cache.remember(user, cache.tag(user, "h", "p"));
        now += std::chrono::seconds(10);
    }
    cache.remember("u4", cache.tag("u4", "h", "p"));
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_FALSE(cache.holds("u1", cache.tag("u1", "h", "p")));
    // Replacing u2's proof in a full cache must not push out another user, which is why u3 and u4
    // are still looked up below.
    cache.remember("u2", cache.tag("u2", "h", "p2"));
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_TRUE(cache.holds("u2", cache.tag("u2", "h", "p2")));
    EXPECT_FALSE(cache.holds("u2", cache.tag("u2", "h", "p")));
    EXPECT_TRUE(cache.holds("u3", cache.tag("u3", "h", "p")));
    EXPECT_TRUE(cache.holds("u4", cache.tag("u4", "h", "p")));
}

TEST_F(Credentials, HashesRunAtMostTheGatesLimitAtOnce) {
    add_user("frank", "pw");
    md::HashGate &gate = md::hash_gate();
    // The gate is shared by the whole process, so its limit is restored at the end. Only EXPECT
    // checks stand in between; an ASSERT would return early and leave the limit at 2.
    const int old_limit = gate.limit();
    gate.set_limit(2);
    // Hashes run by earlier tests may have set a higher peak, which would fail the upper bound
    // below.
    gate.reset_peak();
    auto before = md::password_check_counts();
    constexpr int kLogins = 12;
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    // Odd numbers try frank, even ones an unknown user. Both kinds fail and cost one hash each, so
    // twelve logins must add exactly twelve.
    for (int i = 0; i < kLogins; ++i)
        threads.emplace_back([&, i] { ok += verify(i % 2 ? "frank" : "nobody", "wrong"); });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(ok.load(), 0);
    EXPECT_EQ(md::password_check_counts().hashes - before.hashes, uint64_t{kLogins});
    // The lower bound is only 1, because the scheduler may run the threads one after another; the
    // test can demand the limit but not that it is reached.
    EXPECT_GE(gate.peak(), 1);
    EXPECT_LE(gate.peak(), 2) << "more hashes at once than the gate allows";
    gate.set_limit(old_limit);
}

} // namespace
} // namespace hostmail_test
