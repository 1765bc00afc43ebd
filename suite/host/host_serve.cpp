/* `corvane serve`: loads the module, initialises and starts it, then runs the host's thread:
 * control requests are executed here (the module's entry points and keyed handlers expect
 * the thread that initialised it) until SIGTERM or SIGINT shuts the module down.
 */
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "console_http.h"
#include "host_commands.h"
#include "host_console.h"
#include "host_control.h"
#include "host_ctl_dispatch.h"
#include "host_events.h"
#include "host_module_loader.h"
#include "host_tables.h"
#include "host_values.h"
#include "mail/mail_services.h"
#include "wkui_console.h"

namespace host {
namespace {

// Work handed to the host's thread, and the stop request.
class HostThreadQueue {
public:
    // Runs `task` on the host's thread and waits for its answer.
    nlohmann::json call(std::function<nlohmann::json()> task) {
        auto job = std::make_shared<std::packaged_task<nlohmann::json()>>(std::move(task));
        auto answer = job->get_future();
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return {{"ok", false}, {"error", "the server is shutting down"}};
            tasks_.emplace_back([job] { (*job)(); });
        }
        ready_.notify_one();
        return answer.get();
    }

    // Queues `task` and returns at once.
    void post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return;
            tasks_.push_back(std::move(task));
        }
        ready_.notify_one();
    }

    // A modal window's turn of the loop: waits up to timeout_ms for work (or a wake), runs
    // what is queued; false once a stop is requested.
    bool pump(int timeout_ms) {
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                        [this] { return stopping_ || woken_ || !tasks_.empty(); });
        woken_ = false;
        while (!tasks_.empty()) {
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
        return !stopping_;
    }

    void wake() {
        {
            std::lock_guard lock(mutex_);
            woken_ = true;
        }
        ready_.notify_one();
    }

    void request_stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_one();
    }

    // Runs tasks until a stop is requested; tasks queued before the stop still run.
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            while (!tasks_.empty()) {
                auto task = std::move(tasks_.front());
                tasks_.pop_front();
                lock.unlock();
                task();
                lock.lock();
            }
            if (stopping_)
                return;
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    bool woken_ = false;
};

// The web console, with modal windows pumping the host's thread; a start-up line gives the
// first login link.
bool start_console(ConsoleServer &console, const ConsoleSettings &options, HostThreadQueue &host_thread,
                   const LoadedModule &module, std::string &error) {
    ConsoleHooks hooks;
    hooks.call = [&host_thread](std::function<nlohmann::json()> task) { return host_thread.call(std::move(task)); };
    hooks.post = [&host_thread](std::function<void()> task) { host_thread.post(std::move(task)); };
    hooks.state = [&module](int set, uint32_t command) { return module.state(set, command); };
    hooks.configure = [&module] { return module.config(); };
    if (!console.start(options, std::move(hooks), error))
        return false;
    if (!console.running())
        return true;
    wkui::attach({[&host_thread](int ms) { return host_thread.pump(ms); }, [&host_thread] { host_thread.wake(); }});
    // Straight to standard output: the console lines that the web console shows never carry a
    // login link.
    std::printf("[console] web console: %s (one-time link; `corvane console` gives a new one)\n",
                console.new_login_url().c_str());
    std::fflush(stdout);
    return true;
}

nlohmann::json console_login_reply(ConsoleServer &console) {
    if (!console.running())
        return {{"ok", false}, {"error", "the web console is not configured: add a [Console] section with a Port"}};
    return {{"ok", true}, {"url", console.new_login_url()}};
}

} // namespace

int run_serve(const std::string &base, const std::string &module_option) {
    std::string error;
    struct stat st {};
    if (::stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail("no base directory " + base + " (create one with `corvane init " + base + "`)");
    // A missing or broken CORVANE.INI is the module's to report: it reads its settings at init.
    std::string ini = base + "/CORVANE.INI";

    // Before any thread exists: the signals are taken by sigwait below, in every thread.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    if (!values_init(base, error))
        return fail(error);
    ControlServer control;
    if (!control.bind(base_file("corvane.ctl"), error))
        return fail(error);
    mail_services_init(base.c_str());
    if (!events_load(events_configured(ini), error))
        return fail(error);

    ConsoleSettings console_options;
    if (!console_settings(ini, console_options, error))
        return fail(error);

    std::string module_path = module_option.empty() ? default_module_path() : module_option;
    if (module_path.empty())
        return fail("cannot find the module beside the program; give --module PATH");
    LoadedModule module;
    if (!load_module(module_path, module, error))
        return fail(error);

    const HostInterface *table = tables_build();
    ModuleInfo info{};
    if (module.init(nullptr, table, &info) == 0)
        return fail("the module could not initialise (_cpmi_init answered 0); see the messages above");
    (void)module.startup(&info);

    HostThreadQueue host_thread;
    ConsoleServer console;
    if (!start_console(console, console_options, host_thread, module, error))
        return fail(error);
    control.start([&](const nlohmann::json &request) {
        if (request.value("cmd", std::string()) == "console-login")
            return console_login_reply(console);
        return host_thread.call([&request, &module] { return ctl_dispatch(request, module); });
    });
    std::thread signal_waiter([&] {
        int signal_number = 0;
        sigwait(&stop_signals, &signal_number);
        host_thread.request_stop();
    });
    signal_waiter.detach();

    host_thread.run();

    wkui::detach();
    console.stop();
    control.stop();
    (void)module.shutdown(0);
    std::fflush(stdout);
    std::fflush(stderr);
    // The module's threads are still running (they are never stopped); leaving without
    // running static destructors keeps them from touching torn-down host state.
    _exit(0);
}

} // namespace host
