/* The web console: an HTTP(S) server (libmicrohttpd) inside `corvane serve` that shows the
 * server's live status and the module's configuration sheet.
 *
 * Security: bound to the configured address only (loopback by default; any other needs a
 * certificate); entered with a one-time login token, then a session cookie (HttpOnly,
 * SameSite=Strict, Secure over HTTPS); every POST carries its form's anti-forgery token and
 * must not come from another origin; the Host header must name the bound address (no DNS
 * rebinding); request bodies are bounded; every page forbids outside assets and framing.
 */
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "console_auth.h"
#include "console_deadline.h"
#include "console_report.h"
#include "console_settings.h"

struct MHD_Daemon;

namespace host {

struct ConsoleHooks {
    // Runs `task` on the host's thread and waits for its answer.
    std::function<nlohmann::json(std::function<nlohmann::json()>)> call;
    // Queues `task` for the host's thread and returns at once.
    std::function<void(std::function<void()>)> post;
    // The module's state word (on the host's thread) and its configuration sheet.
    std::function<uint32_t(int set, uint32_t command)> state;
    std::function<int()> configure;
    // What is configured but not served (the record `ctl state` reads), any thread.
    std::function<std::vector<std::string>()> not_served;
};

struct ConsoleRequest;
struct ConsoleResponse;

class ConsoleServer {
public:
    ConsoleServer() = default;
    ~ConsoleServer();
    ConsoleServer(const ConsoleServer &) = delete;
    ConsoleServer &operator=(const ConsoleServer &) = delete;

    // Listens as `settings` say (nothing when the port is 0) and starts answering. False with
    // `error` naming the address and the reason.
    [[nodiscard]] bool start(const ConsoleSettings &settings, ConsoleHooks hooks, std::string &error);
    void stop();
    [[nodiscard]] bool running() const { return daemon_ != nullptr; }

    // A fresh one-time login URL; also written to BASE/console.token (mode 0600).
    [[nodiscard]] std::string new_login_url();
    // The console's address, "http://127.0.0.1:8110" (no token); empty when not running.
    [[nodiscard]] std::string origin() const { return daemon_ ? origin_ : std::string(); }
    // The host's help service: topic to show with the next page of the console.
    void request_help(int topic) { help_topic_.store(topic); }

    // One request (public for the libmicrohttpd callback).
    ConsoleResponse handle(const ConsoleRequest &request);

private:
    ConsoleResponse handle_session(const ConsoleRequest &request, const std::string &session);
    ConsoleResponse status_json(const ConsoleRequest &request);
    ConsoleResponse sheet_page(const std::string &session);
    ConsoleResponse sheet_post(const ConsoleRequest &request, const std::string &session);
    bool host_allowed(const std::string &host) const;
    // An Origin header of this console (scheme and an allowed host).
    bool origin_allowed(const std::string &origin) const;
    void housekeeping();
    void end_session(const std::string &session);

    ConsoleSettings settings_;
    ConsoleHooks hooks_;
    std::unique_ptr<ConsoleAuth> auth_;
    std::unique_ptr<ConsoleDeadlines> deadlines_;
    MHD_Daemon *daemon_ = nullptr;
    std::string cert_pem_;
    std::string origin_;
    int port_ = 0;
    int listen_fd_ = -1;

    // The sheet's state. sheet_changed_ is notified when the host's thread has acted on it:
    // the sheet's window opened, began to wait for the browser or closed, or the
    // configuration call returned (sheet_running_ false).
    std::mutex sheet_mutex_;
    std::condition_variable sheet_changed_;
    bool sheet_running_ = false;
    std::string sheet_owner_;
    int last_config_result_ = -1;
    SheetReport report_;
    // One-shot texts for a session's next page: a notice why its form was not used, and the
    // banner of the sheet it closed (HTML).
    std::map<std::string, std::string> notices_;
    std::map<std::string, std::string> banners_;
    std::atomic<int> help_topic_{0};

    std::atomic<bool> stopping_{false};
    std::thread keeper_;
};

// The running server's console, for the host's help service (nullptr when none).
ConsoleServer *active_console();

} // namespace host
