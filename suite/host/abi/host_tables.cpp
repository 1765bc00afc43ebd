/* Filling HostInterface and HostObjectInterface. The host's own services are wrapped in
 * noexcept shims that turn any exception into a failure answer, so none crosses the C ABI;
 * the mail services come from host_mail with their slot signatures.
 */
#include "host_tables.h"

#include "host_console.h"
#include "host_events.h"
#include "host_ini.h"
#include "host_objects.h"
#include "host_save_report.h"
#include "host_statistics.h"
#include "host_value_services.h"
#include "host_values.h"
#include "mail_services.h"

namespace host {
namespace {

// Zero-initialised, so a slot that tables_build does not assign stays null. Both tables are static
// because the module keeps using the addresses after tables_build returns.
HostInterface g_table{};
HostObjectInterface g_objects{};

// Calls f() and answers `fallback` if it throws.
template <typename R, typename F> R guarded(R fallback, F &&f) noexcept {
    // The wrapper is noexcept, so an exception that got past this try would end the process
    // through std::terminate.
    try {
        return f();
    } catch (...) {
        return fallback;
    }
}

// For the services without a result: the caller gets no sign that the call failed, and the work is
// simply left undone.
template <typename F> void guarded_void(F &&f) noexcept {
    try {
        f();
    } catch (...) {
    }
}

// The result type is spelled out because the fallback 0 alone would make it int, and the addresses
// that hv_GetHostValue answers for text values could be cut short.
intptr_t GetHostValue(int id) noexcept { return guarded<intptr_t>(0, [&] { return hv_GetHostValue(id); }); }
int ExpandPath(char *out, const char *in, int size) noexcept {
    return guarded(0, [&] { return hv_ExpandPath(out, in, size); });
}
int RunHostUtility(int id, void *buffer, intptr_t arg) noexcept {
    return guarded(0, [&] { return hv_RunHostUtility(id, buffer, arg); });
}

// Answers 1 when the section was replaced. A failure answers 0 and leaves its reason in two
// places, the system log and the save report, because the module's save handler may still answer
// "done".
int ReplaceIniSection(const char *section, const char *file) noexcept {
    return guarded(0, [&] {
        if (!section || !file)
            return 0;
        std::string error;
        const std::string ini = base_file("CORVANE.INI");
        if (ini_replace_section(ini, section, file, error))
            return 1;
        // Goes to system_log directly and not through the LogSystemMessage shim, which would add
        // the same failure to the save report a second time.
        system_log(0, 5, "ReplaceIniSection " + std::string(section) + ": " + error);
        // Takes effect only while a SaveReport lives on this thread, so a replacement made outside
        // a save leaves just the log line.
        save_report_problem("cannot replace " + std::string(section) + " in " + ini + ": " + error);
        return 0;
    });
}

// The explicit void * is needed here: deduced from nullptr, the result type would be
// std::nullptr_t, which cannot hold a panel's address.
void *CreateStatisticsPanel(const char *title) noexcept {
    return guarded<void *>(nullptr, [&] { return stats_create_panel(title); });
}
// The module's reserved and width arguments are dropped, and kind, last in the slot, is passed on
// as the last argument of stats_add_row.
int AddStatistic(void *panel, const char *label, int id, int reserved, int width, int kind) noexcept {
    return guarded(0, [&] { return stats_add_row(panel, label, id, kind); });
}
void UpdateStatistic(void *panel, int id, int value) noexcept {
    guarded_void([&] { stats_update(panel, id, value); });
}
// Null text is logged as an empty string. The code and the level reach only the log: during a
// save, every text the module logs on this thread counts as a problem, whatever its level.
void LogSystemMessage(uint16_t code, uint16_t level, const char *text) noexcept {
    guarded_void([&] {
        system_log(code, level, text ? text : "");
        save_report_problem(text ? text : ""); // a module's report of what its save met
    });
}
// An exception answers 0 here, which the module cannot tell from a 0 that ev_RaiseEvent answered
// itself.
int RaiseEvent(int event_class, int event, void *block, int flag) noexcept {
    return guarded(0, [&] { return ev_RaiseEvent(event_class, event, block, flag); });
}

// ---- Objects ---------------------------------------------------------------------------------
int CreateObject(const char *c, const char *n, cv_object *out, int r) noexcept {
    // The object shims below follow one pattern: the arguments pass through unchanged, checks on
    // handles and names are left to the ob_ functions, and an exception becomes 0.
    return guarded(0, [&] { return ob_CreateObject(c, n, out, r); });
}
void ReleaseObject(cv_object o) noexcept { guarded_void([&] { ob_ReleaseObject(o); }); }
// The size travels as the full 64-bit word the module gave; the shim neither interprets nor
// narrows it.
int GetObjectString(cv_object o, const char *n, char *b, uint64_t s) noexcept {
    return guarded(0, [&] { return ob_GetObjectString(o, n, b, s); });
}
int GetObjectInt(cv_object o, const char *n, int32_t *v) noexcept {
    return guarded(0, [&] { return ob_GetObjectInt(o, n, v); });
}
int SetObjectValue(cv_object o, const char *n, int r, const void *d, uint64_t s) noexcept {
    return guarded(0, [&] { return ob_SetObjectValue(o, n, r, d, s); });
}
int SetObjectInt(cv_object o, const char *n, int32_t v) noexcept {
    return guarded(0, [&] { return ob_SetObjectInt(o, n, v); });
}
int ObjectCommand(cv_object o, const char *c, const void *d, uint64_t s, int r1, int r2, int r3) noexcept {
    return guarded(0, [&] { return ob_ObjectCommand(o, c, d, s, r1, r2, r3); });
}
int CreateChildObject(cv_object p, const char *n, const char *c, cv_object *out, int r) noexcept {
    return guarded(0, [&] { return ob_CreateChildObject(p, n, c, out, r); });
}
void DestroyObject(cv_object o) noexcept { guarded_void([&] { ob_DestroyObject(o); }); }
int OpenObjectProperties(cv_object o, cv_object *p) noexcept {
    return guarded(0, [&] { return ob_OpenObjectProperties(o, p); });
}
void CloseObjectProperties(cv_object o, cv_object p) noexcept {
    guarded_void([&] { ob_CloseObjectProperties(o, p); });
}
int RegisterObjectClass(const ClassDescriptor *d) noexcept {
    return guarded(0, [&] { return ob_RegisterObjectClass(d); });
}
// Spelled out as intptr_t for the same reason as in GetHostValue: a handler's answer may need the
// full width of a pointer.
intptr_t DefaultClassHandler(int id, int request, intptr_t arg) noexcept {
    return guarded<intptr_t>(0, [&] { return ob_DefaultClassHandler(id, request, arg); });
}
int OpenConfigObject(const char *c, const char *n, cv_object *out, int r, intptr_t cookie) noexcept {
    return guarded(0, [&] { return ob_OpenConfigObject(c, n, out, r, cookie); });
}

} // namespace

// Assigns the same functions to the same static tables on every call, without a lock. It must
// therefore finish before the module gets the pointer and its threads start to read the slots.
const HostInterface *tables_build() {
    HostObjectInterface &o = g_objects;
    o.CreateObject = CreateObject;
    o.ReleaseObject = ReleaseObject;
    o.GetObjectString = GetObjectString;
    o.GetObjectInt = GetObjectInt;
    o.SetObjectValue = SetObjectValue;
    o.SetObjectInt = SetObjectInt;
    o.ObjectCommand = ObjectCommand;
    o.CreateChildObject = CreateChildObject;
    o.DestroyObject = DestroyObject;
    o.OpenObjectProperties = OpenObjectProperties;
    o.CloseObjectProperties = CloseObjectProperties;
    o.RegisterObjectClass = RegisterObjectClass;
    o.DefaultClassHandler = DefaultClassHandler;
    o.OpenConfigObject = OpenConfigObject;

    HostInterface &t = g_table;
    t.version = 1;
    t.GetHostValue = GetHostValue;
    // The hs_ services go into their slots directly, with no guarded shim in between, so they have
    // to deal with their own exceptions. The slots filled by a plain name, such as
    // ReplaceIniSection, hold the shims above.
    t.ExtractAddress = hs_ExtractAddress;
    t.NextListAddress = hs_NextListAddress;
    t.ExtractAddressName = hs_ExtractAddressName;
    t.GetUserMailDirectory = hs_GetUserMailDirectory;
    t.VerifyUserPassword = hs_VerifyUserPassword;
    t.ReplaceIniSection = ReplaceIniSection;
    t.CloseQueueJob = hs_CloseQueueJob;
    t.DisposeQueueJob = hs_DisposeQueueJob;
    t.OpenQueueJob = hs_OpenQueueJob;
    t.AddJobRecipient = hs_AddJobRecipient;
    t.WriteJobText = hs_WriteJobText;
    t.LookupLocalUser = hs_LookupLocalUser;
    t.OpenMailbox = hs_OpenMailbox;
    t.CloseMailbox = hs_CloseMailbox;
    t.RunHostUtility = RunHostUtility;
    t.MakeDateHeader = hs_MakeDateHeader;
    t.CreateStatisticsPanel = CreateStatisticsPanel;
    t.AddStatistic = AddStatistic;
    t.UpdateStatistic = UpdateStatistic;
    t.LogSystemMessage = LogSystemMessage;
    t.ExpandPath = ExpandPath;
    t.DecodeHeaderWords = hs_DecodeHeaderWords;
    t.RaiseEvent = RaiseEvent;
    t.ParseDateText = hs_ParseDateText;
    t.AdjustDate = hs_AdjustDate;
    // The module reaches the object services through this pointer, so handing over the one
    // HostInterface is enough.
    t.objects = &g_objects;
    t.config_cookie = 0;
    return &g_table;
}

} // namespace host
