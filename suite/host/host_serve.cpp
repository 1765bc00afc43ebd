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

#include "host_commands.h"
#include "host_console.h"
#include "host_control.h"
#include "host_ctl_dispatch.h"
#include "host_events.h"
#include "host_module_loader.h"
#include "host_notify.h"
#include "host_tables.h"
#include "host_values.h"
#include "mail/mail_services.h"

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
};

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
    mail_set_local_domains({configured_server_name(ini)}); // user@MYNAME is local
    configure_server_user(ini);
    if (!load_queue_settings(ini, configured_server_name(ini), error))
        return fail(error);
    queue_set_log([](const std::string &line) { console_emit("queue", line); });
    if (!events_load(events_configured(ini), error))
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
    queue_runner_start();

    HostThreadQueue host_thread;
    control.start([&](const nlohmann::json &request) {
        return host_thread.call([&request, &module] { return ctl_dispatch(request, module); });
    });
    std::thread signal_waiter([&] {
        int signal_number = 0;
        sigwait(&stop_signals, &signal_number);
        host_thread.request_stop();
    });
    signal_waiter.detach();

    notify_ready("serving " + base);
    host_thread.run();
    notify_stopping();

    control.stop();
    (void)module.shutdown(0);
    std::fflush(stdout);
    std::fflush(stderr);
    // The module's threads are still running (they are never stopped); leaving without
    // running static destructors keeps them from touching torn-down host state.
    _exit(0);
}

} // namespace host
