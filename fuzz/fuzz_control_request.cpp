/* Fuzz target: the control socket's request parser: the real ControlServer on a Unix socket
 * with the real request dispatch (ctl_dispatch) over a stand-in module, fed raw bytes.
 *
 * Input: the bytes a client sends before closing its side. A request line within the size
 * limit must get exactly one reply line, a JSON object with a boolean "ok"; one that is not
 * a JSON object must be answered "malformed request".
 * Security: the socket is the owner's, but its requests are parsed as any bytes.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_text_check.h"
#include "host_control.h"
#include "host_ctl_dispatch.h"
#include "host_module_loader.h"

namespace {

constexpr const char *kTarget = "fuzz_control_request";
using cp::fuzz::check;
using nlohmann::json;

uint32_t stand_in_state(int, uint32_t) { return 0x10081; }

host::ControlServer *g_server = nullptr;
host::LoadedModule *g_module = nullptr;
std::string g_path;

std::string exchange(std::string_view bytes) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    check(fd >= 0, kTarget, "no client socket");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", g_path.c_str());
    int rc;
    do
        rc = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    while (rc != 0 && errno == EINTR);
    check(rc == 0, kTarget, "cannot reach the control socket");
    timeval timeout{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // the server stopped reading an oversized request
        done += static_cast<size_t>(n);
    }
    shutdown(fd, SHUT_WR);
    std::string reply;
    char buffer[4096];
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        reply.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return reply;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    g_path = cp::fuzz::base_path("corvane.ctl");
    g_module = new host::LoadedModule;
    g_module->state = stand_in_state;
    g_server = new host::ControlServer;
    std::string error;
    check(g_server->bind(g_path, error), kTarget, "cannot create the control socket");
    g_server->start([](const json &request) { return host::ctl_dispatch(request, *g_module); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view input = cp::fuzz::as_text(data, size);
    const std::string reply = exchange(input);
    const std::string_view line = input.substr(0, input.find('\n'));
    if (input.empty() || line.size() > 65536)
        return 0; // nothing to answer, or over the limit: the server may close without a word
    check(!reply.empty() && reply.back() == '\n' && reply.find('\n') == reply.size() - 1, kTarget,
          "a request did not get exactly one reply line");
    const json answer = json::parse(reply, nullptr, false);
    check(answer.is_object() && answer.contains("ok") && answer["ok"].is_boolean(), kTarget,
          "the reply is not an object with a boolean ok");
    const json request = json::parse(line, nullptr, false);
    if (request.is_discarded() || !request.is_object())
        check(answer == json{{"ok", false}, {"error", "malformed request"}}, kTarget,
              "a malformed request was not answered as one");
    return 0;
}
