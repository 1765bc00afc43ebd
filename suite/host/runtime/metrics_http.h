/* The metrics endpoint: an HTTP(S) server (libmicrohttpd, as the web console) inside
 * `corvane serve` that answers GET /metrics with the exposition text (metrics_text.h).
 * It runs on a thread of its own and reads only lock-free figures and snapshots, so a scrape
 * never holds up a session.
 *
 * Security: bound to the configured address only (loopback by default); a client outside the
 * Allow list (when one is set) is refused at accept; answers are read-only, bodies ignored,
 * connections few and short-lived.
 */
#pragma once

#include <functional>
#include <string>

#include "metrics_settings.h"

struct MHD_Daemon;

namespace host {

class MetricsServer {
public:
    MetricsServer() = default;
    ~MetricsServer();
    MetricsServer(const MetricsServer &) = delete;
    MetricsServer &operator=(const MetricsServer &) = delete;

    // Listens as `settings` say (nothing when the port is 0) and answers with what `render`
    // returns, called on the server's thread. False with `error` naming the address and reason.
    [[nodiscard]] bool start(const MetricsSettings &settings, std::function<std::string()> render, std::string &error);
    void stop();
    [[nodiscard]] bool running() const { return daemon_ != nullptr; }
    // "http://127.0.0.1:9110/metrics"; empty when not running.
    [[nodiscard]] std::string url() const;

    // One request (public for the libmicrohttpd callbacks): status, content type, body.
    struct Answer {
        unsigned status = 200;
        std::string content_type, body;
    };
    [[nodiscard]] Answer answer(const std::string &method, const std::string &path) const;
    [[nodiscard]] bool allowed(const struct sockaddr *peer) const;

private:
    MetricsSettings settings_;
    std::function<std::string()> render_;
    MHD_Daemon *daemon_ = nullptr;
    int listen_fd_ = -1;
    int port_ = 0;
    bool tls_ = false;
};

} // namespace host
