// The fake host's services: plain functions that record into the current FakeHost.
#include "tests/support/fake_host.h"

#include <cstring>

#include "corvane/events.h"
#include "module/module_state.h"
#include "module/statistics.h"

namespace cp::test {
namespace {

// The services are plain functions with no context argument, so they reach the test's recorder
// through this pointer. The constructor sets it and the destructor clears it. Services use it
// unchecked, so they may be called only while a FakeHost lives, and two hosts must not overlap in
// time.
FakeHost *g_fake = nullptr;

// Copies at most size - 1 bytes and always terminates: with size 4, "alice" becomes "ali". A size
// of zero or less writes nothing, not even the terminator.
void copy_out(char *out, int size, const std::string &text) {
    if (size <= 0)
        return;
    size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// The scratch directory is returned as a pointer into the fake host's own string, so it stays
// valid only while that string is unchanged. Any id not handled here answers 0.
intptr_t GetHostValue(int id) {
    if (id == HOST_VALUE_SCRATCH)
        return reinterpret_cast<intptr_t>(g_fake->scratch_dir.c_str());
    if (id == HOST_VALUE_ACL_LOCKED)
        return g_fake->acl_locked;
    if (id == HOST_VALUE_EVENTS_UNHEARD)
        return g_fake->events_unheard;
    if (id == HOST_VALUE_MAX_SESSIONS)
        return g_fake->max_sessions;
    return 0;
}

int ExtractAddress(char *out, const char *in, int size) {
    // Enough for tests: the text between '<' and '>' or the whole text.
    std::string s(in);
    auto a = s.find('<'), b = s.find('>');
    // "Bob <b>" gives "b". With a bracket missing or in the wrong order, the whole text is kept.
    if (a != std::string::npos && b != std::string::npos && b > a)
        s = s.substr(a + 1, b - a - 1);
    copy_out(out, size, s);
    return 1;
}

// Walks a comma-separated list; the return value is the position for the next call. For "a, b",
// position 0 gives "a" and returns 2, position 2 gives "b" and returns 4, and position 4 gives an
// empty item, which marks the end. A comma inside quotes splits as well. The caller's buffer must
// hold 1024 bytes.
int NextListAddress(char *out, const char *list, int pos) {
    std::string s(list);
    if (pos < 0 || static_cast<size_t>(pos) >= s.size()) {
        out[0] = '\0';
        return pos;
    }
    size_t end = s.find(',', static_cast<size_t>(pos));
    std::string item = s.substr(static_cast<size_t>(pos), end == std::string::npos ? std::string::npos : end - pos);
    while (!item.empty() && item.front() == ' ')
        item.erase(0, 1);
    copy_out(out, 1024, item);
    return end == std::string::npos ? static_cast<int>(s.size()) : static_cast<int>(end + 1);
}

// Takes the text before '<' and strips blanks and quotes from both ends, so "\"Bob\" <b>" gives
// "Bob". Without a '<' the whole text counts as the name.
int ExtractAddressName(char *out, const char *in, int size) {
    std::string s(in);
    auto a = s.find('<');
    if (a != std::string::npos)
        s = s.substr(0, a);
    while (!s.empty() && (s.back() == ' ' || s.back() == '"'))
        s.pop_back();
    while (!s.empty() && (s.front() == ' ' || s.front() == '"'))
        s.erase(0, 1);
    copy_out(out, size, s);
    return 1;
}

// An unknown user returns 0 and leaves the buffer untouched. For a known one the buffer must hold
// 256 bytes.
int GetUserMailDirectory(char *buffer, const char *user, int) {
    auto it = g_fake->mail_directories.find(user);
    if (it == g_fake->mail_directories.end())
        return 0;
    copy_out(buffer, 256, it->second);
    return 1;
}

// The mode decides the direction of text: in mode 1 it is the password to compare, in mode 2 it is
// a buffer of at least 96 bytes that receives the stored password. Unknown users and other modes
// return 0.
int VerifyUserPassword(const char *user, int, char *text, int mode) {
    auto it = g_fake->passwords.find(user);
    if (it == g_fake->passwords.end())
        return 0;
    if (mode == 1)
        return it->second == text ? 1 : 0;
    if (mode == 2) {
        copy_out(text, 96, it->second);
        return 1;
    }
    return 0;
}

int LookupLocalUser(const char *name, char *local_name, char *info) {
    auto it = g_fake->local_users.find(name);
    if (it == g_fake->local_users.end())
        return 0;
    copy_out(local_name, 128, it->second);
    if (info)
        info[0] = '\0';
    return 1;
}

// Only the address is used, as a non-null handle for an open mailbox.
int g_mailbox_token;
int OpenMailbox(const char *, int, void **handle) {
    if (!g_fake->mailbox_grant)
        return 0;
    *handle = &g_mailbox_token;
    return 1;
}
void CloseMailbox(void **handle) {
    {
        // The trace entry lets tests check where the close falls among the other host calls.
        std::lock_guard lock(g_fake->mutex);
        g_fake->trace.push_back("CloseMailbox");
    }
    *handle = nullptr;
}

int DecodeHeaderWords(char *out, int size, const char *in, int) {
    std::string s(in);
    copy_out(out, size, s);
    return 1;
}

int g_job_token;
// A test sets queue_refuses to make the job fail to open; otherwise every job shares the same
// token.
void *OpenQueueJob(int, const char *, int) { return g_fake->queue_refuses ? nullptr : &g_job_token; }
int AddJobRecipient(void *, const char *address) {
    std::lock_guard lock(g_fake->mutex);
    g_fake->recipients.push_back(address);
    return 1;
}
// Text is appended piece by piece and is not separated by job, so several jobs in one test run
// together.
int WriteJobText(void *, const char *text) {
    std::lock_guard lock(g_fake->mutex);
    g_fake->job_text += text;
    return 1;
}
int CloseQueueJob(void *) {
    g_fake->jobs_closed++;
    return 1;
}
void DisposeQueueJob(void *) {}

// A fixed date keeps expected message texts the same from run to run.
int MakeDateHeader(char *buffer, int size) {
    copy_out(buffer, size, "Date: Tue, 22 Dec 2026 16:00:00 +0000");
    return 1;
}

void *CreateStatisticsPanel(const char *) { return &g_fake->stats; }
int AddStatistic(void *, const char *, int id, int, int, int kind) {
    std::lock_guard lock(g_fake->mutex);
    g_fake->stat_kinds[id] = kind;
    g_fake->stats[id] = 0;
    return 1;
}
// Kind 1 adds, kind 2 keeps the highest value and any other kind replaces: 3, 5, 4 end as 12, 5
// and 4. Rows without a kind add up; count() is asked first because indexing would insert kind 0.
void UpdateStatistic(void *, int id, int value) {
    std::lock_guard lock(g_fake->mutex);
    int kind = g_fake->stat_kinds.count(id) ? g_fake->stat_kinds[id] : 1;
    auto &v = g_fake->stats[id];
    if (kind == 1)
        v += value;
    else if (kind == 2)
        v = std::max<int64_t>(v, value);
    else
        v = value;
}
void LogSystemMessage(uint16_t code, uint16_t, const char *text) {
    std::lock_guard lock(g_fake->mutex);
    g_fake->system_messages.emplace_back(code, text);
}

int ExpandPath(char *out, const char *in, int size) {
    copy_out(out, size, in);
    return 1;
}

// Records the event, then releases the lock before running the test's handler. The handler may
// call back into the session, and a service reached that way must not find the lock already held.
// Without a handler the answer is 0.
int RaiseEvent(int, int event, void *block, int flag) {
    {
        std::lock_guard lock(g_fake->mutex);
        g_fake->events.push_back(event);
        g_fake->trace.push_back("event " + std::to_string(event));
    }
    if (g_fake->on_event)
        return g_fake->on_event(event, static_cast<EventBlock *>(block), flag);
    return 0;
}

int ParseDateText(const char *, void *, int) { return 0; }
void AdjustDate(void *, int) {}

int CreateObject(const char *, const char *, cv_object *out, int) {
    *out = 0x100;
    return 1;
}
void ReleaseObject(cv_object) {}
int SetObjectValue(cv_object, const char *name, int, const void *data, uint64_t size) {
    std::lock_guard lock(g_fake->mutex);
    // Only the low 32 bits of size count as the length: 0x100000005 means 5 bytes.
    uint32_t bytes = static_cast<uint32_t>(size & 0xFFFFFFFFu);
    const char *text = static_cast<const char *>(data);
    // Stops at the first zero byte within the length. With length 0 the data pointer is not read.
    g_fake->object_values[name] = bytes ? std::string(text, strnlen(text, bytes)) : std::string();
    return 1;
}
int SetObjectInt(cv_object, const char *name, int32_t value) {
    std::lock_guard lock(g_fake->mutex);
    g_fake->object_values[name] = std::to_string(value);
    return 1;
}
// Every command goes into the trace, but only those other than Print and the two reports reach
// commands. Print data is read as a terminated string and its size ignored; reports are binary and
// may contain zero bytes, so they are copied by size.
int ObjectCommand(cv_object object, const char *command, const void *data, uint64_t size, int, int, int) {
    std::lock_guard lock(g_fake->mutex);
    g_fake->trace.push_back(command);
    if (std::strcmp(command, "Print") == 0)
        g_fake->prints.push_back({object, static_cast<const char *>(data)});
    else if (std::strcmp(command, "LoginReport") == 0 || std::strcmp(command, "SessionReport") == 0)
        g_fake->reports.emplace_back(command, std::string(static_cast<const char *>(data), static_cast<size_t>(size)));
    else
        g_fake->commands.push_back(command);
    return 1;
}
// Incremented before use, so the first child gets 0x1001. It is not reset between hosts, so tests
// should not expect particular handles.
int g_child_counter = 0x1000;
int CreateChildObject(cv_object, const char *, const char *, cv_object *out, int) {
    std::lock_guard lock(g_fake->mutex);
    *out = static_cast<cv_object>(++g_child_counter);
    return 1;
}
void DestroyObject(cv_object) {
    {
        std::lock_guard lock(g_fake->mutex);
        g_fake->trace.push_back("DestroyObject");
    }
    // Runs outside the lock, so the test's callback can use other services. Tests use this moment
    // to see what state the module is in when the object goes.
    if (g_fake->on_destroy)
        g_fake->on_destroy();
}
int OpenObjectProperties(cv_object, cv_object *properties) {
    *properties = 0x200;
    return 1;
}
void CloseObjectProperties(cv_object, cv_object) {}
int RegisterObjectClass(const ClassDescriptor *) { return 7; }
intptr_t DefaultClassHandler(int, int, intptr_t) { return 0; }

} // namespace

FakeHost::FakeHost() {
    g_fake = this;
    table.GetHostValue = GetHostValue;
    table.ExtractAddress = ExtractAddress;
    table.NextListAddress = NextListAddress;
    table.ExtractAddressName = ExtractAddressName;
    table.GetUserMailDirectory = GetUserMailDirectory;
    table.VerifyUserPassword = VerifyUserPassword;
    table.LookupLocalUser = LookupLocalUser;
    table.OpenMailbox = OpenMailbox;
    table.CloseMailbox = CloseMailbox;
    table.DecodeHeaderWords = DecodeHeaderWords;
    table.OpenQueueJob = OpenQueueJob;
    table.AddJobRecipient = AddJobRecipient;
    table.WriteJobText = WriteJobText;
    table.CloseQueueJob = CloseQueueJob;
    table.DisposeQueueJob = DisposeQueueJob;
    table.MakeDateHeader = MakeDateHeader;
    table.CreateStatisticsPanel = CreateStatisticsPanel;
    table.AddStatistic = AddStatistic;
    table.UpdateStatistic = UpdateStatistic;
    table.LogSystemMessage = LogSystemMessage;
    table.ExpandPath = ExpandPath;
    table.RaiseEvent = RaiseEvent;
    table.ParseDateText = ParseDateText;
    table.AdjustDate = AdjustDate;
    objects.CreateObject = CreateObject;
    objects.ReleaseObject = ReleaseObject;
    objects.SetObjectValue = SetObjectValue;
    objects.SetObjectInt = SetObjectInt;
    objects.ObjectCommand = ObjectCommand;
    objects.CreateChildObject = CreateChildObject;
    objects.DestroyObject = DestroyObject;
    objects.OpenObjectProperties = OpenObjectProperties;
    objects.CloseObjectProperties = CloseObjectProperties;
    objects.RegisterObjectClass = RegisterObjectClass;
    objects.DefaultClassHandler = DefaultClassHandler;
    // Must be set before the table is copied into the module below. The copy keeps this pointer
    // into the FakeHost, so the object must stay in place while the module uses it.
    table.objects = &objects;
    cp::create_module_locks();
    cp::module().host = table;
    // Gives the module a panel at once, without a call to CreateStatisticsPanel.
    cp::module().stats_panel = &stats;
    // Rows count up by default, as most rows do.
    for (int id = 2000; id <= cp::STAT_LAST; ++id)
        stat_kinds[id] = (id == 2006) ? 0 : (id == 2007 ? 2 : 1);
}

// Empties the module's table and panel so that no pointer into this object outlives it.
FakeHost::~FakeHost() {
    cp::module().host = HostInterface{};
    cp::module().stats_panel = nullptr;
    g_fake = nullptr;
}

// Joins the prints in order with nothing between them, so line breaks come only from the texts
// themselves. It takes no lock, so call it after the session has ended.
std::string FakeHost::printed() const {
    std::string all;
    for (const auto &p : prints)
        all += p.text;
    return all;
}

// Looks the row up without creating it; a row never touched reads as 0.
int64_t FakeHost::stat(int id) const {
    auto it = stats.find(id);
    return it == stats.end() ? 0 : it->second;
}

FakeHost *current_fake_host() { return g_fake; }

} // namespace cp::test
