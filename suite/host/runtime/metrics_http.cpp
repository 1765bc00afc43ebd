// The metrics endpoint's HTTP server: one internal polling thread, GET /metrics only.
#include "metrics_http.h"

#include <microhttpd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "http_listen.h"
#include "platform/tcpip_service.h"

namespace host {
namespace {

constexpr unsigned kConnections = 16;
constexpr unsigned kIdleSeconds = 10;
// The content type of the Prometheus text format, whose version is that of the format and not of
// this program.
constexpr const char *kExposition = "text/plain; version=0.0.4; charset=utf-8";

// Runs before any request is read; MHD_NO drops the connection, so a peer that is not allowed gets
// no HTTP answer.
MHD_Result on_accept(void *cls, const sockaddr *peer, socklen_t) {
    return static_cast<MetricsServer *>(cls)->allowed(peer) ? MHD_YES : MHD_NO;
}

MHD_Result on_request(void *cls, MHD_Connection *connection, const char *url, const char *method, const char *,
                      const char *, size_t *upload_data_size, void **state) {
    // The library calls this several times for one request and keeps `*state` between the calls,
    // starting from null. Any non-null value would do as the mark that the headers have been seen.
    if (!*state) { // the headers: answer once any body has been passed (and ignored)
        *state = connection;
        return MHD_YES;
    }
    if (*upload_data_size != 0) {
        *upload_data_size = 0;
        return MHD_YES;
    }
    MetricsServer::Answer a;
    // `render_` may throw, and an exception must not pass through the C library that called this
    // function.
    try {
        a = static_cast<MetricsServer *>(cls)->answer(method ? method : "", url ? url : "");
    } catch (const std::exception &e) {
        a = {500, "text/plain; charset=utf-8", std::string("internal error: ") + e.what() + "\n"};
    }
    // The body belongs to `a`, which is gone when this function returns, while the response is
    // sent later, so the library needs a copy.
    MHD_Response *response =
        MHD_create_response_from_buffer(a.body.size(), const_cast<char *>(a.body.data()), MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    MHD_add_response_header(response, "Content-Type", a.content_type.c_str());
    MHD_add_response_header(response, "Cache-Control", "no-store");
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    if (a.status == 405)
        MHD_add_response_header(response, "Allow", "GET, HEAD");
    const MHD_Result result = MHD_queue_response(connection, a.status, response);
    // Queuing takes the library's own reference, so this releases only ours and is due whether or
    // not queuing worked.
    MHD_destroy_response(response);
    return result;
}

} // namespace

MetricsServer::~MetricsServer() { stop(); }

bool MetricsServer::allowed(const sockaddr *peer) const { return peer_allowed(peer, settings_.allow); }

MetricsServer::Answer MetricsServer::answer(const std::string &method, const std::string &path) const {
    const std::string text = "text/plain; charset=utf-8";
    // The path is tested before the method, so a POST to an unknown path gets 404 and a POST to
    // /metrics gets 405.
    if (path != "/metrics")
        return {404, text, path == "/" ? "The figures are at /metrics\n" : "Not found\n"};
    if (method != "GET" && method != "HEAD")
        return {405, text, "Only GET\n"};
    // The figures are rendered anew for each request, HEAD included, on the server's thread;
    // `render_` must therefore be fit to run beside the program's other threads.
    return {200, kExposition, render_ ? render_() : std::string()};
}

std::string MetricsServer::url() const {
    if (!daemon_)
        return {};
    const std::string host =
        settings_.interface.find(':') != std::string::npos ? "[" + settings_.interface + "]" : settings_.interface;
    return std::string(tls_ ? "https" : "http") + "://" + host + ":" + std::to_string(port_) + "/metrics";
}

bool MetricsServer::start(const MetricsSettings &settings, std::function<std::string()> render, std::string &error) {
    // Both members are set before the daemon starts, since its thread may read them at once.
    settings_ = settings;
    render_ = std::move(render);
    // Port 0 means the endpoint is switched off, which is a success. No daemon exists then, so
    // url() is empty and stop() does nothing.
    if (settings.port == 0)
        return true;
    tls_ = !settings.certificate.empty();
    if (tls_ && !MHD_is_feature_supported(MHD_FEATURE_TLS)) {
        error = "metrics: this libmicrohttpd has no TLS support for [Metrics] Certificate";
        return false;
    }
    listen_fd_ = http_listen("metrics", settings.interface, settings.port, error);
    if (listen_fd_ < 0)
        return false;
    port_ = http_bound_port(listen_fd_);
    // Numbers go in the second field of an item and pointers in the third.
    std::vector<MHD_OptionItem> options{
        {MHD_OPTION_LISTEN_SOCKET, listen_fd_, nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, kConnections, nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, 4, nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds, nullptr},
    };
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO;
    if (tls_) {
        flags |= MHD_USE_TLS;
        // Key and certificate come from the same PEM text, so it has to contain both. The pointers
        // are taken from the member `settings_`, not the parameter, so that they stay valid while
        // the daemon runs.
        for (auto [option, text] : {std::pair{MHD_OPTION_HTTPS_MEM_KEY, settings_.certificate_pem.c_str()},
                                    std::pair{MHD_OPTION_HTTPS_MEM_CERT, settings_.certificate_pem.c_str()},
                                    std::pair{MHD_OPTION_HTTPS_PRIORITIES, tcp_tls_priorities()}})
            options.push_back({option, 0, const_cast<char *>(text)});
    }
    options.push_back({MHD_OPTION_END, 0, nullptr});
    // The port argument is 0 because the daemon is given a socket that is already listening.
    daemon_ = MHD_start_daemon(flags, 0, on_accept, this, on_request, this, MHD_OPTION_ARRAY, options.data(),
                               MHD_OPTION_END);
    if (!daemon_) {
        ::close(listen_fd_);
        listen_fd_ = -1;
        error = "metrics: the HTTP server could not start on " + settings.interface + " port " +
                std::to_string(settings.port) + (tls_ ? " (is the certificate file valid?)" : "");
        return false;
    }
    return true;
}

void MetricsServer::stop() {
    if (!daemon_)
        return;
    // Returns after the polling thread has ended, so no callback uses this object afterwards.
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
    if (listen_fd_ >= 0)
        ::close(listen_fd_);
    listen_fd_ = -1;
}

} // namespace host
