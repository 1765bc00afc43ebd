// ServerSettings published to readers on other threads: a keyed set on the host's thread while
// session threads read. Every read is one whole value, old or new; under ThreadSanitizer
// (scripts/test.sh) this is also where an unpublished write would be reported.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "config/config_keyed.h"
#include "tests/config/config_fixture.h"

namespace cp::test {
namespace {

class SettingsTest : public ConfigTest {};

// The session limit is the host's when it hands one, asked afresh each time; otherwise, and
// for what no limit can be, the module's own 100.
TEST_F(SettingsTest, SessionLimitIsTheHostsWhenItSetsOne) {
    const struct {
        intptr_t host;
        int32_t want;
    } cases[] = {{0, 100}, {1000, 1000}, {1, 1}, {5000, 5000}, {-3, 100}, {intptr_t{1} << 40, 100}, {0, 100}};
    for (const auto &c : cases) {
        host_->max_sessions = c.host;
        EXPECT_EQ(settings_session_limit(), c.want) << "host value " << c.host;
    }
    EXPECT_EQ(ServerSettings::max_sessions, 100);
}

TEST_F(SettingsTest, ReadersSeeWholeValuesWhileTheKeyedInterfaceChangesThem) {
    const std::string texts[2] = {"/var/tmp/first-" + std::string(60, 'a'), "/srv/second"};
    const int32_t numbers[2] = {30, 0x12345678};
    settings_set_text(settings().scratch, texts[0].c_str());
    settings().timeout = numbers[0];

    constexpr int kChanges = 2000;
    constexpr int kReaders = 3;
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r)
        readers.emplace_back([&] {
            const ServerSettings &s = settings();
            // Bounded: stops when the writer is done, or after a fixed number of reads.
            for (int i = 0; i < 10 * kChanges && !done.load(); ++i) {
                const char *text = s.scratch;
                const int32_t number = s.timeout;
                if (!text || (texts[0] != text && texts[1] != text) ||
                    (number != numbers[0] && number != numbers[1]))
                    bad.fetch_add(1);
            }
        });
    int refused = 0; // counted, not asserted: the readers must be joined first
    for (int i = 0; i < kChanges; ++i) {
        const std::string &text = texts[i % 2];
        refused += config_set(0, 0, 0, "Config.scratch", 0, text.c_str(),
                              CV_SIZE_WORD(CV_TRANSFER_TEXT, static_cast<uint32_t>(text.size() + 1))) != 1;
        const int32_t number = numbers[i % 2];
        refused += config_set(0, 0, 0, "Config.timeout", 0, &number, CV_SIZE_WORD(0, 4)) != 1;
    }
    done = true;
    for (std::thread &t : readers)
        t.join();
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(std::string(settings().scratch), texts[(kChanges - 1) % 2]);
}

} // namespace
} // namespace cp::test
