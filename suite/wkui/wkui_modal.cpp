// The modal loop: windows stacked on the host's thread, the browser's forms queued to the
// topmost one, and the host's message loop pumped while the window waits.
#include <chrono>
#include <condition_variable>
#include <deque>

#include "wkui_internal.h"

namespace wkui {
namespace {

struct Event {
    uint64_t serial = 0;
    uint64_t frame = 0;
    Form form;
};

std::mutex g_mutex;
std::condition_variable g_changed;
MessageLoop g_loop;
bool g_attached = false;
bool g_stopping = false;
std::vector<WkuiFrame *> g_stack;
std::deque<Event> g_events;
uint64_t g_next_frame = 1;
uint64_t g_next_serial = 1;
uint64_t g_processed = 0; // serial of the last form acted on
// Counts what changed the windows' state: every form acted on, every window opened or
// closed. A form carries the count it was made at; one made at an earlier count (a second
// tab, a page left open while the sheet moved on) is stale.
uint64_t g_revision = 1;
uint64_t g_idle_after = 0; // g_processed when the host's thread last began to wait
bool g_waiting = false;
std::string g_notice;
// Held while the observer runs, so that set_observer can wait for a running call to end.
std::mutex g_observer_mutex;
std::function<void()> g_observer;

constexpr int kPumpSliceMs = 200;

// Tells the observer that the windows changed; called without g_mutex held.
void tell_observer() {
    std::lock_guard lock(g_observer_mutex);
    if (g_observer)
        g_observer();
}

} // namespace

void set_observer(std::function<void()> observer) {
    std::lock_guard lock(g_observer_mutex);
    g_observer = std::move(observer);
}

std::mutex &state_mutex() { return g_mutex; }

void attach(MessageLoop loop) {
    std::lock_guard lock(g_mutex);
    g_loop = std::move(loop);
    g_attached = true;
    g_stopping = false;
}

void detach() {
    std::lock_guard lock(g_mutex);
    g_attached = false;
    g_loop = {};
}

bool active() {
    std::lock_guard lock(g_mutex);
    return !g_stack.empty();
}

bool ready() {
    std::lock_guard lock(g_mutex);
    return !g_stack.empty() && g_waiting;
}

bool wait_ready(int timeout_ms) {
    std::unique_lock lock(g_mutex);
    return g_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                              [] { return !g_stack.empty() && g_waiting; });
}

void set_notice(std::string text) {
    std::lock_guard lock(g_mutex);
    g_notice = std::move(text);
}

std::string take_notice() {
    std::lock_guard lock(g_mutex);
    return std::exchange(g_notice, std::string());
}

std::string render(const std::string &action, const std::vector<std::pair<std::string, std::string>> &hidden) {
    std::lock_guard lock(g_mutex);
    if (g_stack.empty())
        return {};
    const WkuiFrame &top = *g_stack.back();
    std::string fields;
    for (const auto &[name, value] : hidden)
        fields += "<input type=\"hidden\" name=\"" + html_escape(name) + "\" value=\"" + html_escape(value) + "\">";
    fields += "<input type=\"hidden\" name=\"frame\" value=\"" + std::to_string(top.id) + "\">";
    fields += "<input type=\"hidden\" name=\"revision\" value=\"" + std::to_string(g_revision) + "\">";
    std::string body =
        top.kind == FrameKind::Files ? render_files_frame(top, fields) : render_window_frame(top, fields);
    return "<form method=\"post\" action=\"" + html_escape(action) + "\" class=\"wkui\" id=\"wkui\">" + body +
           "</form>";
}

PostResult post(const Form &form, int timeout_ms) {
    const std::string *frame_field = field(form, "frame");
    uint64_t frame = frame_field ? std::strtoull(frame_field->c_str(), nullptr, 10) : 0;
    const std::string *revision_field = field(form, "revision");
    const uint64_t revision = revision_field ? std::strtoull(revision_field->c_str(), nullptr, 10) : 0;
    uint64_t serial = 0;
    std::function<void()> wake;
    {
        std::lock_guard lock(g_mutex);
        if (g_stack.empty())
            return PostResult::NoWindow;
        if (g_stack.back()->id != frame || revision != g_revision)
            return PostResult::Stale;
        // Counted now: a second form made at the same count is stale even before this one ran.
        ++g_revision;
        serial = g_next_serial++;
        g_events.push_back({serial, frame, form});
        wake = g_loop.wake;
    }
    g_changed.notify_all();
    if (wake)
        wake();
    std::unique_lock lock(g_mutex);
    bool done = g_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [serial] {
        return g_processed >= serial && (g_stack.empty() || (g_waiting && g_idle_after >= serial));
    });
    return done ? PostResult::Done : PostResult::TimedOut;
}

void cancel_all() {
    std::function<void()> wake;
    {
        std::lock_guard lock(g_mutex);
        for (WkuiFrame *frame : g_stack)
            frame->cancel_pending = true;
        wake = g_loop.wake;
    }
    g_changed.notify_all();
    if (wake)
        wake();
}

bool run_modal(WkuiFrame &frame, const std::function<void()> &start) {
    std::unique_lock lock(g_mutex);
    if (!g_attached || g_stopping)
        return false;
    frame.id = g_next_frame++;
    g_stack.push_back(&frame);
    ++g_revision;
    lock.unlock();
    tell_observer();
    if (start)
        start();
    lock.lock();
    while (!frame.closed) {
        if (frame.cancel_pending) {
            lock.unlock();
            close_cancelled(frame);
            lock.lock();
            continue;
        }
        if (!g_events.empty()) {
            Event event = std::move(g_events.front());
            g_events.pop_front();
            // Counted before it runs: a handler that opens a window of its own (the file
            // chooser) is waiting for the browser inside it.
            g_processed = event.serial;
            lock.unlock();
            // Only the topmost frame runs a loop, so a form for any other is stale.
            if (event.frame == frame.id) {
                if (frame.kind == FrameKind::Files)
                    dispatch_files(frame, event.form);
                else
                    dispatch_window(frame, event.form);
            }
            lock.lock();
            g_changed.notify_all();
            continue;
        }
        g_waiting = true;
        g_idle_after = g_processed;
        g_changed.notify_all();
        auto pump = g_loop.pump;
        lock.unlock();
        tell_observer();
        bool running = pump ? pump(kPumpSliceMs) : true;
        lock.lock();
        g_waiting = false;
        if (!pump)
            g_changed.wait_for(lock, std::chrono::milliseconds(kPumpSliceMs));
        if (!running) {
            g_stopping = true;
            for (WkuiFrame *open : g_stack)
                open->cancel_pending = true;
        }
    }
    g_stack.pop_back();
    ++g_revision;
    if (g_stack.empty()) {
        // Forms that arrived for a window that has just closed (a second click on OK) are
        // answered as done: no window is left to act on them.
        g_events.clear();
        g_processed = g_next_serial - 1;
    }
    // The window below (if any) waits for the browser again once its loop turns.
    g_changed.notify_all();
    lock.unlock();
    tell_observer();
    return true;
}

} // namespace wkui
