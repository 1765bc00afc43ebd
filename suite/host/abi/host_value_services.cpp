/* The module's HostInterface services around files and values: GetHostValue, ExpandPath
 * ("base:" and "local:" names through baselib) and RunHostUtility (fresh temporary names in the
 * scratch directory, created exclusively; help requests handed on).
 */
#include "host_value_services.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "host_events.h"
#include "host_files.h"
#include "host_session_limit.h"
#include "host_setting_outcomes.h"
#include "host_values.h"
#include "platform/baselib.h"
#include "platform/host_interface.h"

namespace host {
namespace {

// Counts the terminating zero, so the longest path handed out has 259 characters.
constexpr int kTempNameSize = 260;

std::atomic<HelpHandler> g_help_handler{nullptr};

} // namespace

void set_help_handler(HelpHandler handler) { g_help_handler.store(handler); }

// Text values are answered as the address of their characters and the rest as plain numbers; the
// caller has to know from the id which it gets.
intptr_t hv_GetHostValue(int id) {
    switch (id) {
    case HOST_VALUE_SERVER_NAME: return reinterpret_cast<intptr_t>(server_name().c_str());
    case HOST_VALUE_SCRATCH: return reinterpret_cast<intptr_t>(scratch_dir().c_str());
    case HOST_VALUE_EVENTS_UNHEARD: return events_unheard() ? 1 : 0;
    case HOST_VALUE_MAX_SESSIONS: return session_limit();
    case HOST_VALUE_MAIN_WINDOW:
    case HOST_VALUE_FONT:
    case HOST_VALUE_ACL_LOCKED:
    // Unknown ids share the answer 0 with the window, font and ACL values.
    default: return 0;
    }
}

int hv_ExpandPath(char *out, const char *in, int size) {
    if (!out || !in || size <= 0)
        return 0;
    out[0] = '\0';
    if (strncasecmp(in, "base:", 5) == 0 || strncasecmp(in, "local:", 6) == 0) {
        // The prefix has matched by now, so its first letter is enough to tell the two apart, in
        // either case.
        const bool local = in[0] == 'l' || in[0] == 'L';
        const char *rest = in + (local ? 6 : 5);
        // Built only to measure the result. With base directory /srv/mail, "base:a.ini" becomes
        // /srv/mail/a.ini, 15 characters, so size must be at least 16 to leave room for the zero.
        std::string full = (local ? local_dir() : base_dir()) + "/" + rest;
        if (full.size() >= static_cast<size_t>(size))
            return 0; // a cut name would name another file
        pth_make_path(out, size, local ? "local:" : "base:", rest);
        return 1;
    }
    size_t n = std::strlen(in);
    if (n >= static_cast<size_t>(size))
        return 0;
    // The extra byte copies the terminating zero, which the check above left room for.
    std::memcpy(out, in, n + 1);
    return 1;
}

int hv_RunHostUtility(int id, void *buffer, intptr_t arg) {
    if (id == HOST_UTILITY_HELP) {
        // The topic as the argument (the module's form), else as the first word.
        intptr_t topic = arg ? arg : reinterpret_cast<intptr_t>(buffer);
        // Loaded once, so the pointer tested is the one called even if another thread changes the
        // handler in between.
        if (HelpHandler handler = g_help_handler.load())
            handler(static_cast<int>(topic));
        return 1;
    }
    if (id == HOST_UTILITY_SET_REFUSAL) {
        const std::string why = setting_last_refusal();
        if (buffer && arg > 0) {
            // Cuts a long reason to fit: with arg 10, at most 9 characters and the zero are
            // written.
            const size_t n = std::min(why.size(), static_cast<size_t>(arg) - 1);
            std::memcpy(buffer, why.data(), n);
            static_cast<char *>(buffer)[n] = '\0';
        }
        // Answers 1 when the last set was refused, even if no buffer was given to take the reason.
        return why.empty() ? 0 : 1;
    }
    if (id != HOST_UTILITY_TEMPFILE || !buffer)
        return 0;
    // The arg is not looked at for this request, so the module's buffer must have room for
    // kTempNameSize bytes.
    char *out = static_cast<char *>(buffer);
    out[0] = '\0';
    std::string path;
    int fd = create_exclusive_temp(scratch_dir(), "CP", ".TMP", path);
    // Tries once more, and only when the missing directory could be made again; any other failure
    // keeps fd negative and answers 0.
    if (fd < 0 && errno == ENOENT && ::mkdir(scratch_dir().c_str(), 0700) == 0) // removed while serving
        fd = create_exclusive_temp(scratch_dir(), "CP", ".TMP", path);
    if (fd < 0)
        return 0;
    ::close(fd);
    // The file already exists here, so a name too long for the buffer must be deleted or it would
    // stay behind unused.
    if (path.size() >= kTempNameSize) {
        ::unlink(path.c_str());
        return 0;
    }
    std::memcpy(out, path.c_str(), path.size() + 1);
    return 1;
}

} // namespace host
