/* A fake host for module unit tests: a HostInterface whose services record what the module
 * asks of them and answer from settable hooks. Installing it copies the table into the
 * module, as _cpmi_init does.
 *
 * One FakeHost at a time (the services are plain C functions that reach it through a global).
 */
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "corvane/events.h"
#include "platform/host_interface.h"

namespace cp::test {

struct FakeHost {
    FakeHost();  // builds the tables, makes this the current fake, installs it in the module
    ~FakeHost(); // uninstalls

    // Recorded calls.
    struct Print {
        cv_object window;
        std::string text;
    };
    std::vector<Print> prints;                        // ObjectCommand "Print"
    std::vector<std::string> commands;                // every other ObjectCommand name but reports
    std::vector<std::pair<std::string, std::string>> reports; // "LoginReport"/"SessionReport": record bytes
    std::map<int, int64_t> stats;                     // row id -> value, applied by kind
    std::map<int, int> stat_kinds;                    // from AddStatistic
    std::vector<std::pair<uint16_t, std::string>> system_messages;
    std::vector<int> events;                          // RaiseEvent event numbers
    std::map<std::string, std::string> object_values; // SetObjectValue name -> text
    std::vector<std::string> recipients;              // AddJobRecipient
    std::string job_text;                             // WriteJobText concatenated
    int jobs_closed = 0;
    // CloseMailbox, RaiseEvent ("event N"), ObjectCommand (its name, "Print" included) and
    // DestroyObject, in the order they came.
    std::vector<std::string> trace;

    // Hooks (set the ones a test needs; defaults answer "no").
    std::function<int(int event, EventBlock *block, int flag)> on_event;       // default 0
    std::function<void()> on_destroy;                                          // DestroyObject
    std::map<std::string, std::string> mail_directories; // user -> directory
    std::map<std::string, std::string> passwords;        // user -> plain password
    std::map<std::string, std::string> local_users;      // name -> canonical (LookupLocalUser)
    bool mailbox_grant = true;
    std::string scratch_dir = "/tmp";
    intptr_t acl_locked = 0;     // GetHostValue 11
    intptr_t events_unheard = 0; // GetHostValue 12 (0: an extension may listen)
    intptr_t max_sessions = 0;   // GetHostValue 13 (0: the module's own limit)
    bool queue_refuses = false;

    // All prints concatenated (for substring checks).
    std::string printed() const;
    int64_t stat(int id) const;

    HostInterface table{};
    HostObjectInterface objects{};
    std::mutex mutex; // services may be called from several threads
};

// The fake currently installed (null when none).
FakeHost *current_fake_host();

} // namespace cp::test
