/* `corvane serve`: loads the module, initialises and starts it, then runs the host's thread:
 * control requests are executed here (the module's entry points and keyed handlers expect
 * the thread that initialised it) until SIGTERM or SIGINT shuts the module down.
 *
 * Start-up fails loud: a certificate that cannot be loaded or a listener that cannot be
 * opened is reported with its path or address and the system's reason, and `serve` exits 1;
 * once everything is served one line says what listens. SIGHUP and `ctl reload` re-read
 * CORVANE.INI, POP3.PRO, the certificate and CORVANEP.ACL and apply what can change live;
 * SIGTERM and SIGINT end every session and exit 0.
 */
#include <malloc.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdlib>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "console_http.h"
#include "host_user_sources.h"
#include "host_balancer.h"
#include "host_file_limit.h"
#include "host_session_limit.h"
#include "host_mail_settings.h"
#include "host_serve.h"
#include "host_console.h"
#include "host_files.h"
#include "host_ini.h"
#include "host_objects.h"
#include "host_pidfile.h"
#include "host_privileges.h"
#include "host_recipient_map.h"
#include "host_reload.h"
#include "host_service.h"
#include "host_setting_change.h"
#include "host_setting_checks.h"
#include "host_trusted_files.h"
#include "host_control.h"
#include "host_ctl_dispatch.h"
#include "host_events.h"
#include "host_ini.h"
#include "host_metrics.h"
#include "host_module_loader.h"
#include "host_notify.h"
#include "host_tables.h"
#include "host_values.h"
#include "mail_services.h"
#include "metrics_http.h"
#include "metrics_scrape.h"
#include "platform/tcpip_service.h"
#include "wkui_console.h"
#include "host_setting_table.h"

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
// first login link on a terminal, and only the console's address elsewhere.
bool start_console(ConsoleServer &console, const ConsoleSettings &options, HostThreadQueue &host_thread,
                   const LoadedModule &module, std::string &error) {
    ConsoleHooks hooks;
    hooks.call = [&host_thread](std::function<nlohmann::json()> task) { return host_thread.call(std::move(task)); };
    hooks.post = [&host_thread](std::function<void()> task) { host_thread.post(std::move(task)); };
    hooks.state = [&module](int set, uint32_t command) { return module.state(set, command); };
    hooks.configure = [&module] { return module.config(); };
    hooks.not_served = [] { return service_status().not_served; };
    if (!console.start(options, std::move(hooks), error))
        return false;
    if (!console.running())
        return true;
    wkui::attach({[&host_thread](int ms) { return host_thread.pump(ms); }, [&host_thread] { host_thread.wake(); }});
    // The login link opens the console to whoever reads it: it is shown on the terminal that
    // runs the server, never written where others read (the journal, a pipe, a log file).
    const std::string link = console.new_login_url();
    if (!console_emit_terminal_only("[console]",
                                    "web console: " + link + " (one-time link; `corvane console` gives a new one)"))
        console_host(Priority::Info, "web console on " + console.origin() +
                                         "; `corvane console` prints a one-time login link");
    return true;
}

// The metrics endpoint; what only the module knows is asked on the host's thread.
bool start_metrics(MetricsServer &metrics, const MetricsSettings &options, HostThreadQueue &host_thread,
                   std::string &error) {
    auto render = [&host_thread] {
        ScrapeSources sources;
        sources.account_locks = [&host_thread]() -> int64_t {
            const nlohmann::json answer = host_thread.call([] {
                std::string text, why;
                int code = 0;
                if (!config_get_listing("Config.AccountLocks", text, code, why) || code < 1)
                    return nlohmann::json();
                int64_t lines = 0;
                for (size_t at = 0; at < text.size();) {
                    const size_t end = std::min(text.find('\n', at), text.size());
                    if (text.find_first_not_of(" \t\r", at) < end)
                        ++lines;
                    at = end + 1;
                }
                return nlohmann::json(lines);
            });
            return answer.is_number_integer() ? answer.get<int64_t>() : -1;
        };
        return metrics_text(metrics_gather(sources));
    };
    if (!metrics.start(options, std::move(render), error))
        return false;
    if (metrics.running())
        console_host(Priority::Info, "metrics for Prometheus on " + metrics.url());
    return true;
}

nlohmann::json console_login_reply(ConsoleServer &console) {
    if (!console.running())
        return {{"ok", false}, {"error", "the web console is not configured: add a [Console] section with a Port"}};
    return {{"ok", true}, {"url", console.new_login_url()}};
}

constexpr int kListenWaitMs = 10000;   // the listener's first round of attempts
constexpr int kSessionsEndMs = 10000;  // sessions ending after their connections were shut

// What the settings ask for, through the module's keyed interface (after start-up).
ServiceConfig keyed_config() {
    ServiceConfig c;
    int code = 0;
    std::string error;
    int32_t v = 0;
    if (config_get_int("Config.server_port", v, code, error) && code >= 1)
        c.server_port = v;
    if (config_get_int("Config.ssld_port", v, code, error) && code >= 1)
        c.ssld_port = v;
    if (config_get_int("Config.ssl_mode", v, code, error) && code >= 1)
        c.ssl_mode = v & 0xFF;
    std::string text;
    if (config_get_text("Config.ssl_certfile", text, code, error) && code >= 1)
        c.certfile = text;
    return c;
}

// The same from CORVANE.INI, before start-up (the certificate is loaded before the module's
// keyed interface exists, while the process may still read root's files). The last line of
// a keyword counts, numbers read as the module reads them.
ServiceConfig ini_config(const std::string &ini) {
    ServiceConfig c;
    for (auto &[key, value] : ini_section_values(ini, "CorvaneP")) {
        if (strcasecmp(key.c_str(), "SSL_MODE") == 0)
            c.ssl_mode = static_cast<int>(std::strtol(value.c_str(), nullptr, 10)) & 0xFF;
        else if (strcasecmp(key.c_str(), "SSL_CERTFILE") == 0)
            c.certfile = value;
    }
    return c;
}

bool wants_tls(const ServiceConfig &c) { return (c.ssl_mode & 0x9) != 0; }

// Loads the certificate the settings name; false with the reason when one is named and
// cannot be loaded (the administrator asked for TLS with it: serving without would offer
// plaintext where TLS was meant). TLS asked for without any certificate is not offered, with
// a warning; an expired or expiring certificate is served, with a warning.
bool load_certificate(const ServiceConfig &c, std::string &error) {
    if (!wants_tls(c)) {
        metrics_note_certificate(0);
        return true;
    }
    if (c.certfile.empty()) {
        metrics_note_certificate(0);
        console_host(Priority::Warning, "Warning: " + tls_without_certificate(c.ssl_mode, c.certfile));
        return true;
    }
    char reason[512] = "";
    if (tcp_load_certificate(c.certfile.c_str(), reason, sizeof reason) != 1) {
        error = "Cannot use the TLS certificate " + c.certfile + ": " + reason;
        return false;
    }
    const CertificateState state = certificate_state(c.certfile);
    metrics_note_certificate(state.not_after);
    static bool kernel_tls_told = false;
    if (!kernel_tls_told) {
        kernel_tls_told = true;
        console_host(Priority::Info, tcp_kernel_tls_available() == 1 ? "kernel TLS: available" : "kernel TLS: not available");
    }
    if (std::string expiry = certificate_expiry_text(state, std::time(nullptr)); !expiry.empty())
        console_host(Priority::Warning, "Warning: the TLS certificate " + c.certfile + " " + expiry);
    return true;
}

// SIGHUP and `ctl reload`, on the host's thread: CORVANE.INI and POP3.PRO are re-read and
// what differs is applied as `ctl set` applies it (host_reload.h), then the certificate,
// CORVANEP.ACL and the balancers are re-read; the console says what was done, and the answer
// tells `ctl reload` the same. Log files are opened for every line, so none is held open for
// logrotate.
nlohmann::json reload(const char *trigger) {
    console_host(Priority::Info, std::string("Reload (") + trigger +
                                     "): re-reading CORVANE.INI, POP3.PRO, the TLS certificate, CORVANEP.ACL and "
                                     "the trusted balancers");
    const ReloadReport settings = reload_settings(base_file("CORVANE.INI"), base_file("POP3.PRO"));
    for (const std::string &line : reload_report_lines(settings))
        console_host(line.find("Reload: refused ") == 0 || line.find("Reload: warning: ") == 0 ? Priority::Warning
                                                                                                : Priority::Info,
                     line);
    ServiceConfig c = keyed_config();
    service_set_config(c);
    std::string done;
    bool all_done = true;
    if (wants_tls(c) && c.certfile.empty()) {
        done += tls_without_certificate(c.ssl_mode, c.certfile);
    } else if (wants_tls(c)) {
        std::string error;
        const bool loaded = load_certificate(c, error);
        all_done = loaded;
        done += loaded ? "TLS certificate " + c.certfile + " in use" : error;
    } else {
        done += "no TLS configured";
    }
    // The module reads CORVANEP.ACL when it is handed over; a copy is handed, so that the
    // file is never copied onto itself.
    std::string acl = base_file("CORVANEP.ACL"), content, error;
    if (read_file(acl, content, error)) {
        std::string copy;
        int fd = create_exclusive_temp(scratch_dir(), "ACL", ".TMP", copy);
        bool copied = fd >= 0 && ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
        if (fd >= 0)
            ::close(fd);
        int code = 0;
        if (copied && config_set_file("Config.ACLS_FILE", copy, code, error) && code >= 1) {
            done += "; CORVANEP.ACL re-read";
        } else {
            all_done = false;
            done += "; CORVANEP.ACL could not be re-read" + (error.empty() ? "" : ": " + error);
        }
        if (!copy.empty())
            ::unlink(copy.c_str());
    } else {
        done += "; no CORVANEP.ACL";
    }
    // The balancers: a bad list keeps the one in use.
    BalancerConfig balancer;
    std::string balancer_error;
    if (balancer_config(base_file("CORVANE.INI"), balancer, balancer_error) &&
        balancer_apply(balancer, balancer_error)) {
        done += balancer.trusted.empty() ? "; no PROXY balancer trusted" : "; PROXY headers from " + balancer.trusted;
    } else {
        all_done = false;
        done += "; trusted balancers unchanged: " + balancer_error;
    }
    const size_t changed = settings.applied.size() + settings.reopen.size() + settings.restart.size();
    done += "; " + std::to_string(changed) + " setting(s) changed, " + std::to_string(settings.refused.size()) +
            " refused; log files are opened per line (nothing to reopen)";
    all_done = all_done && settings.refused.empty();
    console_host(all_done ? Priority::Info : Priority::Warning, "Reload done: " + done);
    return {{"ok", true},          {"applied", settings.applied}, {"reopen", settings.reopen},
            {"restart", settings.restart}, {"refused", settings.refused}, {"warnings", settings.warnings},
            {"done", done}};
}

// Ends the running sessions: no new connections, every live connection shut down so that
// each session ends through its own path (no update without QUIT, maildrop released), then a
// bounded wait until the module counts no session.
void end_sessions(const LoadedModule &module, const char *signal_name) {
    const int live = tcp_live_connections();
    console_host(Priority::Notice, std::string("Shutting down (") + signal_name + "): " + std::to_string(live) +
                                       " session(s) to end");
    (void)module.state(1, 0x2); // disable: the listener closes its sockets
    (void)tcp_abort_connections();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSessionsEndMs);
    while (!(module.state(0, 0) & 0x10000) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!(module.state(0, 0) & 0x10000))
        console_host(Priority::Warning, "Sessions still running after " + std::to_string(kSessionsEndMs / 1000) +
                                            " s; exiting without them");
}

// Leaves without running static destructors: the module's threads may still run, and must
// not touch torn-down host state.
[[noreturn]] void leave(ControlServer &control, const LoadedModule *module, int code) {
    control.stop();
    if (module)
        (void)module->shutdown(0);
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
}

// At most one malloc arena per CPU (glibc allows eight per CPU): otherwise each of fifty
// session threads keeps an arena of its own, megabytes that serve no one. The administrator's
// MALLOC_ARENA_MAX, when set, decides instead.
void limit_malloc_arenas() {
    if (!std::getenv("MALLOC_ARENA_MAX"))
        mallopt(M_ARENA_MAX, std::max(2, static_cast<int>(std::thread::hardware_concurrency())));
}

// The soft open-file limit raised to the hard one, said on the console; a warning when it is
// short of what Max_Sessions sessions may hold.
void report_open_file_limit(int max_sessions) {
    std::string shortfall;
    console_host(Priority::Info, raise_open_file_limit(max_sessions, shortfall));
    if (!shortfall.empty())
        console_host(Priority::Warning, "Warning: " + shortfall);
}

// Blocks SIGTERM, SIGINT and SIGHUP (taken by sigwait on a thread of their own) and ignores
// SIGPIPE. Call before any thread exists, so that every thread inherits the mask.
sigset_t block_server_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return signals;
}

// The mail services as CORVANE.INI sets them: local domains, the server's user, login
// aliases, the user sources, the queue, the password hashes' limit, and their log lines.
// Runs after the drop. False with `error`.
bool configure_mail_services(const std::string &base, const std::string &ini, std::string &error) {
    mail_services_init(base.c_str());
    mail_set_local_domains({configured_server_name(ini)}); // user@MYNAME is local
    configure_server_user(ini);
    configure_login_aliases(base, ini);
    // After the drop: the bind password file is read as the server's user.
    if (!configure_user_sources(ini, error))
        return false;
    users_set_log([](const std::string &line, bool problem) {
        console_emit("[users]", line, problem ? Priority::Warning : Priority::Info);
    });
    if (!load_queue_settings(ini, configured_server_name(ini), error))
        return false;
    queue_set_log([](const std::string &line, bool problem) {
        console_emit("[queue]", line, problem ? Priority::Warning : Priority::Info);
    });
    // XMIT opens its job on the session's thread: the session's client goes into the trace line.
    queue_set_client_lookup(objects_thread_client_address);
    // [GENERAL] Password_Hashes: how many memory-hard password hashes may run at once (each
    // holds the hash's working memory, 16 MiB with yescrypt's default cost).
    for (auto &[key, value] : ini_section_values(ini, "GENERAL"))
        if (host_key_is(key, host_key("GENERAL", "Password_Hashes")))
            mail_set_password_hash_limit(std::atoi(value.c_str()));
    return true;
}

// Start-up is done when the listener has tried every port it was asked to open: the
// certificate the module names, the port, the listeners and what was not served are checked,
// and the server leaves when anything configured is not served. What is served.
ServiceStatus check_served(ControlServer &control, const LoadedModule &module, const ServiceConfig &early,
                           const BalancerConfig &balancer) {
    std::string error;
    ServiceConfig config = keyed_config();
    service_set_config(config);
    // Should the module have read another certificate name than CORVANE.INI showed the host
    // (a value it cut, say), that is the one its handshakes use.
    if (config.certfile != early.certfile && !load_certificate(config, error)) {
        console_host(Priority::Error, error);
        leave(control, &module, 1);
    }
    if (std::string why = setting_value_refusal("Server_Port", std::to_string(config.server_port)); !why.empty()) {
        console_host(Priority::Error, "Not served: Server_Port " + why);
        leave(control, &module, 1);
    }
    if (!service_wait_rounds(1, kListenWaitMs)) {
        console_host(Priority::Error, "Not served: the module opened no listener within " +
                                          std::to_string(kListenWaitMs / 1000) + " s");
        leave(control, &module, 1);
    }
    const ServiceStatus status = service_status();
    if (!status.not_served.empty() || status.listening.empty()) {
        for (const std::string &what : status.not_served)
            console_host(Priority::Error, "Not served: " + what);
        console_host(Priority::Error, "Start-up failed: not everything configured can be served");
        leave(control, &module, 1);
    }
    if (!balancer.trusted.empty())
        console_host(Priority::Info, "PROXY headers accepted from " + balancer.trusted + " only (within " +
                                         std::to_string(balancer.timeout_seconds) +
                                         " s); connections from there without one are refused");
    return status;
}

// As root only the certificate is read (its key may be root's alone); then the privileges go.
// False, with the reason on the console, when either fails.
bool become_server_user(const RunAs &run_as, const ServiceConfig &early) {
    std::string error;
    service_install();
    if (!load_certificate(early, error)) {
        console_host(Priority::Error, error);
        return false;
    }
    if (!privileges_drop(run_as, true, error)) {
        console_host(Priority::Error, "Cannot run as " + run_as.user + ": " + error);
        return false;
    }
    console_host(Priority::Info, "Running as user " + run_as.user + " (uid " + std::to_string(run_as.uid) +
                                     ", gid " + std::to_string(run_as.gid) + ", no supplementary groups)");
    return true;
}

// A detached thread takes the blocked `signals`: SIGHUP reloads the settings on the host's
// thread; SIGTERM or SIGINT (named in `stop_signal`) stops the host's thread.
void wait_for_signals(const sigset_t &signals, HostThreadQueue &host_thread, const char *&stop_signal) {
    std::thread signal_waiter([&signals, &host_thread, &stop_signal] {
        for (;;) {
            int signal_number = 0;
            if (sigwait(&signals, &signal_number) != 0)
                continue;
            if (signal_number == SIGHUP) {
                (void)host_thread.call([] { return reload("SIGHUP"); });
                continue;
            }
            stop_signal = signal_number == SIGINT ? "SIGINT" : "SIGTERM";
            host_thread.request_stop();
            return;
        }
    });
    signal_waiter.detach();
}

} // namespace

int run_serve(const std::string &base, const std::string &module_option) {
    std::string error;
    struct stat st {};
    if (::stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail("no base directory " + base + " (create one with `corvane init " + base + "`)");
    // A missing or broken CORVANE.INI is the module's to report: it reads its settings at init.
    std::string ini = base + "/CORVANE.INI";
    console_detect_journal();

    // Started as root, the server becomes [Host] User, when root may take that name from
    // CORVANE.INI (privileges_trusted).
    RunAs run_as;
    if (!privileges_config(ini, run_as, error) || !trusted_files_serve_check(base, error))
        return fail(error);
    if (::geteuid() == 0 && !run_as.user.empty() && !privileges_trusted(ini, run_as, error))
        return fail(error);
    BalancerConfig balancer;
    if (!balancer_config(ini, balancer, error) || !balancer_apply(balancer, error))
        return fail(error);
    int max_sessions = 0;
    if (!session_limit_config(ini, max_sessions, error))
        return fail(error);
    session_limit_set(max_sessions);
    const bool drop = !run_as.user.empty() && ::geteuid() == 0;

    limit_malloc_arenas();
    report_open_file_limit(max_sessions);
    const sigset_t signals = block_server_signals();

    values_set(base);
    // As root only the certificate is read (its key may be root's alone); then the privileges
    // go, before anything in the base or local directory is made, opened or loaded: the
    // extensions and the module run as the server's user, who owns what they create.
    const ServiceConfig early = ini_config(ini);
    if (drop && !become_server_user(run_as, early))
        return 1;
    if (!values_make_directories(error))
        return fail(error);
    // One server per local directory: its pid file stays locked while it runs.
    if (!pidfile_claim(local_file("corvane.pid"), error))
        return fail(error);
    ControlServer control;
    if (!control.bind(local_file("corvane.ctl"), error))
        return fail(error);
    if (!configure_mail_services(base, ini, error))
        return fail(error);
    if (!events_load(events_configured(ini), error))
        return fail(error);

    ConsoleSettings console_options;
    if (!console_settings(ini, console_options, error))
        return fail(error);
    MetricsSettings metrics_options;
    if (!metrics_settings(ini, metrics_options, error))
        return fail(error);

    std::string module_path = module_option.empty() ? default_module_path() : module_option;
    if (module_path.empty())
        return fail("cannot find the module beside the program; give --module PATH");
    LoadedModule module;
    if (!load_module(module_path, module, error))
        return fail(error);

    if (!drop)
        service_install();
    // The console's pages set values through the same checks as `ctl set`.
    setting_install_setter(page_setting_set);
    const HostInterface *table = tables_build();
    ModuleInfo info{};
    if (module.init(nullptr, table, &info) == 0)
        return fail("the module could not initialise (_cpmi_init answered 0); see the messages above");

    // The certificate is loaded before the listener starts.
    if (!drop && !load_certificate(early, error)) {
        console_host(Priority::Error, error);
        leave(control, &module, 1);
    }
    if (!drop && ::geteuid() == 0) {
        console_host(Priority::Warning, "Warning: running as root; name an unprivileged user in [Host] User");
    } else if (!run_as.user.empty() && ::geteuid() != run_as.uid) {
        console_host(Priority::Warning, "Warning: [Host] User is " + run_as.user +
                                            ", but the server was started as uid " + std::to_string(::geteuid()) +
                                            " and cannot change to it");
    }
    (void)module.startup(&info);
    queue_runner_start();
    if (const std::string why = log_file_status(base); !why.empty())
        console_host(Priority::Error, "Cannot write " + why + "; its lines reach the console only");

    const ServiceStatus status = check_served(control, module, early, balancer);
    RecipientMapServer recipients; // runs to the end: `leave` exits without destructors
    if (!recipient_map_start(ini, local_dir(), recipients, error)) {
        console_host(Priority::Error, error);
        leave(control, &module, 1);
    }
    console_host(Priority::Info, service_summary(status) + "; ready");
    service_mark_started();

    HostThreadQueue host_thread;
    ConsoleServer console;
    if (!start_console(console, console_options, host_thread, module, error)) {
        console_host(Priority::Error, error);
        leave(control, &module, 1);
    }
    MetricsServer metrics;
    if (!start_metrics(metrics, metrics_options, host_thread, error)) {
        console_host(Priority::Error, error);
        leave(control, &module, 1);
    }
    control.start([&](const nlohmann::json &request) {
        if (request.value("cmd", std::string()) == "console-login")
            return console_login_reply(console);
        if (request.value("cmd", std::string()) == "reload")
            return host_thread.call([] { return reload("ctl reload"); });
        return host_thread.call([&request, &module] { return ctl_dispatch(request, module); });
    });
    const char *stop_signal = "SIGTERM";
    wait_for_signals(signals, host_thread, stop_signal);

    notify_ready(service_summary(status));
    host_thread.run();
    notify_stopping();

    wkui::detach();
    metrics.stop();
    console.stop();
    end_sessions(module, stop_signal);
    recipients.stop();
    console_host(Priority::Info, "Shut down");
    leave(control, &module, 0);
}

} // namespace host
