/* The control socket of a running server: one JSON request line in, one JSON reply line out,
 * over a Unix socket at LOCAL/corvane.ctl (mode 0600; LOCAL is the host's local directory,
 * the base directory unless one is set). The server side runs a thread of its own; the
 * client side is used by `corvane ctl`.
 * Security: requests are bounded in size and time; the socket is reachable by its owner only.
 */
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "host_unix_service.h"

namespace host {

using ControlHandler = std::function<nlohmann::json(const nlohmann::json &request)>;

class ControlServer {
public:
    ControlServer() = default;
    ~ControlServer();
    ControlServer(const ControlServer &) = delete;
    ControlServer &operator=(const ControlServer &) = delete;

    // Creates the socket at `path`. A stale socket is replaced; a live one (another server
    // answering) or a non-socket file at the path refuses. Call before other threads exist
    // (the socket is created under a private umask). False with `error`.
    [[nodiscard]] bool bind(const std::string &path, std::string &error);
    // Starts answering requests with `handler` on a thread of its own.
    void start(ControlHandler handler);
    // Stops the thread and removes the socket file.
    void stop();

private:
    void run();
    void serve_one(int client);

    ControlHandler handler_;
    UnixService service_; // last: stopped (its thread joined) before the handler goes
};

// Sends `request` to the server at `path` and waits for its reply (bounded by a time-out).
[[nodiscard]] bool control_request(const std::string &path, const nlohmann::json &request, nlohmann::json &reply,
                                   std::string &error);

} // namespace host
