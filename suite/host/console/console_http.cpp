// The web console's server: libmicrohttpd on the configured address, the login, sessions and
// the checks every request passes, and the routes.
#include "console_http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "console_deadline.h"
#include "console_pages.h"
#include "console_request.h"
#include "http_listen.h"
#include "host_console.h"
#include "host_files.h"
#include "host_objects.h"
#include "host_statistics.h"
#include "host_value_services.h"
#include "host_values.h"
#include "platform/tcpip_service.h"
#include "wkui_console.h"

namespace host {
namespace {

// 65536 bytes. A body of exactly this size is accepted; one byte more marks the request too large
// and handle() answers 413.
constexpr size_t kMaxBody = 64 * 1024;
constexpr size_t kMaxFields = 400;
// How long sheet_post lets wkui::post wait for the sheet, in milliseconds; running out gives the
// browser a 503.
constexpr int kPostWaitMs = 10000;
// The longest a page waits for the host's thread to open or close the sheet.
constexpr auto kSheetWait = std::chrono::seconds(5);
// The login sets this cookie, handle() reads it and the logout clears it, so all three must use
// the same name.
constexpr const char *kCookie = "corvane_console";
// Compared as a prefix, so a value with parameters after it, such as a charset, is accepted too.
constexpr const char *kFormType = "application/x-www-form-urlencoded";
// Slow clients: a request (TLS handshake, headers, body, and then the answer) has this long,
// however its bytes trickle in; one address holds at most kPerAddress of the connections.
constexpr auto kRequestDeadline = std::chrono::seconds(10);
// With a thread for each connection this also bounds the connection threads. At 8 connections an
// address, it takes 8 addresses to use up all 64.
constexpr unsigned kConnections = 64;
constexpr unsigned kPerAddress = 8;
// The HTTP server's own inactivity time-out. A kept-alive connection with nothing to do normally
// meets the shorter kRequestDeadline first, because finished() restarts that clock and nothing
// stops it until the next request is handled.
constexpr unsigned kIdleSeconds = 60;

// Lets code without a ConsoleServer reference, such as the help handler, find the running console.
// It does not own the object: start() sets it once the daemon runs and stop() clears it before the
// daemon goes.
std::atomic<ConsoleServer *> g_active{nullptr};

// The body collected for one request across several on_request calls. The first call allocates it
// and on_completed deletes it, also for a request that failed half-way.
struct Pending {
    std::string body;
    bool too_large = false;
};

// Changes ASCII letters only, independent of the locale, which is enough for comparing host names.
std::string lower(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A missing header and an empty one both come back as an empty string; handle() relies on this
// when it skips the Origin and Sec-Fetch-Site checks for clients that send neither.
std::string header(MHD_Connection *c, const char *name) {
    const char *v = MHD_lookup_connection_value(c, MHD_HEADER_KIND, name);
    return v ? v : "";
}

// Called by the HTTP server for each query argument. emplace keeps the first value of a repeated
// name, a name without a value gets an empty string, and once 32 names are held further ones are
// dropped without failing the request.
MHD_Result collect_query(void *cls, MHD_ValueKind, const char *key, const char *value) {
    auto &query = *static_cast<std::map<std::string, std::string> *>(cls);
    if (key && query.size() < 32)
        query.emplace(key, value ? value : "");
    return MHD_YES;
}

ConsoleResponse html(int status, const std::string &body) {
    ConsoleResponse r;
    r.status = status;
    r.body = body;
    return r;
}

// 303 makes the browser fetch the target with GET, so reloading the page after a posted form does
// not post it again.
ConsoleResponse redirect(const std::string &to) {
    ConsoleResponse r;
    r.status = 303;
    r.location = to;
    return r;
}

// Escapes the reason, since on_request passes exception texts through here, and hands over no
// forms, so it also works before a session exists.
ConsoleResponse refusal(int status, const std::string &why) {
    return html(status, console_page("Refused", "<h1>Refused</h1><p>" + wkui::html_escape(why) + "</p>", nullptr));
}

MHD_Result send(MHD_Connection *connection, const ConsoleResponse &r, bool tls) {
    // The library must take a copy: the body belongs to a local of on_request and is gone before
    // the connection's answer has been fully sent.
    MHD_Response *response =
        MHD_create_response_from_buffer(r.body.size(), const_cast<char *>(r.body.data()), MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    MHD_add_response_header(response, "Content-Type", r.content_type.c_str());
    // Pages carry anti-forgery tokens and live state, so neither the browser nor a proxy may keep
    // them.
    MHD_add_response_header(response, "Cache-Control", "no-store");
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(response, "X-Frame-Options", "DENY");
    // "same-origin", not "no-referrer": with the latter a browser sends "Origin: null" on forms.
    MHD_add_response_header(response, "Referrer-Policy", "same-origin");
    MHD_add_response_header(response, "Cross-Origin-Opener-Policy", "same-origin");
    MHD_add_response_header(response, "Cross-Origin-Resource-Policy", "same-origin");
    // Scripts and styles load only from the console's own address and inline ones are blocked, so
    // page code has to live in /console.js and /console.css. Scripts may still fetch from the same
    // origin, /api/status for instance.
    MHD_add_response_header(response, "Content-Security-Policy",
                            "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
                            "connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'");
    // Browsers ignore this header over plain HTTP. 31536000 seconds are 365 days, during which the
    // browser insists on HTTPS for this host.
    if (tls)
        MHD_add_response_header(response, "Strict-Transport-Security", "max-age=31536000");
    if (!r.location.empty())
        MHD_add_response_header(response, "Location", r.location.c_str());
    if (!r.set_cookie.empty())
        MHD_add_response_header(response, "Set-Cookie", r.set_cookie.c_str());
    // Queuing takes its own reference to the response, so the one held here is dropped right
    // after, whether queuing succeeded or not.
    MHD_Result result = MHD_queue_response(connection, static_cast<unsigned>(r.status), response);
    MHD_destroy_response(response);
    return result;
}

// What the C callbacks receive as their cls argument. Both pointers are borrowed from the
// ConsoleServer.
struct Context {
    ConsoleServer *server;
    ConsoleDeadlines *deadlines;
    bool tls;
};

// The library calls this several times for one request: once after the headers, once for each
// piece of the body and a last time with a size of 0. Only that last call builds the
// ConsoleRequest, runs handle() and queues the answer.
MHD_Result on_request(void *cls, MHD_Connection *connection, const char *url, const char *method, const char *,
                      const char *upload_data, size_t *upload_data_size, void **state) {
    auto *context = static_cast<Context *>(cls);
    if (!*state) {
        *state = new Pending;
        return MHD_YES;
    }
    auto *pending = static_cast<Pending *>(*state);
    // Setting the size to 0 tells the library that the piece was consumed; otherwise it would
    // offer the same bytes again.
    if (*upload_data_size != 0) {
        // Checked before appending, so memory stays within the limit: with 60000 bytes held, a
        // piece of 10000 would make 70000 and is dropped. The rest of the body is still read, so
        // that the client can receive the 413.
        if (pending->body.size() + *upload_data_size > kMaxBody)
            pending->too_large = true;
        else
            pending->body.append(upload_data, *upload_data_size);
        *upload_data_size = 0;
        return MHD_YES;
    }
    ConsoleRequest request;
    request.method = method ? method : "";
    request.path = url ? url : "";
    MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, collect_query, &request.query);
    request.host = header(connection, "Host");
    request.cookie = header(connection, "Cookie");
    request.origin = header(connection, "Origin");
    request.fetch_site = header(connection, "Sec-Fetch-Site");
    request.content_type = header(connection, "Content-Type");
    request.body_too_large = pending->too_large;
    // An oversized body leaves the form empty. handle() therefore has to test body_too_large
    // before it looks for the anti-forgery token, or the user would be told of a bad token
    // instead.
    if (request.method == "POST" && !pending->too_large)
        request.form = parse_form(pending->body, kMaxFields);
    ConsoleResponse response;
    // Takes the connection off the deadline's clock, since a handler may wait seconds for the
    // sheet.
    context->deadlines->handling(connection, true);
    // An exception must not unwind through the C library that called this function, so standard
    // exceptions end here as a 500 page.
    try {
        response = context->server->handle(request);
    } catch (const std::exception &e) {
        response = refusal(500, std::string("internal error: ") + e.what());
    }
    // The answer is queued while the connection still counts as inside the handler; the next call
    // then starts a fresh time limit for sending it.
    const MHD_Result result = send(connection, response, context->tls);
    context->deadlines->handling(connection, false);
    return result;
}

// Runs when a request ends, whether answered or broken off. The state is null if on_request never
// ran for it, and deleting null does nothing.
void on_completed(void *cls, MHD_Connection *connection, void **state, MHD_RequestTerminationCode) {
    static_cast<Context *>(cls)->deadlines->finished(connection);
    delete static_cast<Pending *>(*state);
    *state = nullptr;
}

void on_connection(void *cls, MHD_Connection *connection, void **, MHD_ConnectionNotificationCode code) {
    ConsoleDeadlines *deadlines = static_cast<Context *>(cls)->deadlines;
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        // Without a descriptor -1 is recorded, and cut_overdue() passes over such an entry instead
        // of shutting down a wrong socket.
        const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        deadlines->started(connection, info ? info->connect_fd : -1);
    } else {
        deadlines->closed(connection);
    }
}

// Has static storage because the daemon keeps its address for all callbacks. start() fills it
// before the daemon runs, and there is room for one running console at a time.
Context g_context{nullptr, nullptr, false};

// The address a browser names in its link: the bound address, or for a wildcard address (any
// of the machine's), the first configured host name.
std::string link_host(const ConsoleSettings &settings) {
    // Without a configured host name the wildcard address itself ends up in the link.
    if (is_wildcard_address(settings.interface) && !settings.host_names.empty())
        return settings.host_names.front();
    // An IPv6 address needs brackets so that its colons are not taken for the port's: ::1 with
    // port 8443 becomes [::1]:8443.
    return settings.interface.find(':') != std::string::npos ? "[" + settings.interface + "]" : settings.interface;
}

// Bit 0x1 must be set and 0x2 clear, or the answer is "disabled" whatever 0x40 says. So 0x1 gives
// "listening", 0x41 "paused", and both 0x43 and 0x40 "disabled".
std::string state_name(uint32_t word) {
    if (!(word & 0x1) || (word & 0x2))
        return "disabled";
    return (word & 0x40) ? "paused" : "listening";
}

} // namespace

ConsoleServer *active_console() { return g_active.load(); }

ConsoleServer::~ConsoleServer() { stop(); }

// Returns false with a text in error when the console cannot run. Port 0 means no console and
// counts as success: daemon_ stays null, which makes stop() and new_login_url() do nothing.
bool ConsoleServer::start(const ConsoleSettings &settings, ConsoleHooks hooks, std::string &error) {
    settings_ = settings;
    hooks_ = std::move(hooks);
    if (settings.port == 0)
        return true;
    auth_ = std::make_unique<ConsoleAuth>(settings.timeout_seconds);
    bool tls = !settings.certificate.empty();
    if (tls) {
        if (!MHD_is_feature_supported(MHD_FEATURE_TLS)) {
            error = "console: this libmicrohttpd has no TLS support for [Console] Certificate";
            return false;
        }
        // Kept in a member because the TLS options below hold pointers to this text, not copies.
        cert_pem_ = settings.certificate_pem;
    }
    listen_fd_ = http_listen("console", settings.interface, settings.port, error);
    if (listen_fd_ < 0)
        return false;
    port_ = settings.port;
    // The deadlines and g_context must be complete before the daemon starts, because its callbacks
    // can arrive at once.
    deadlines_ = std::make_unique<ConsoleDeadlines>(kRequestDeadline);
    g_context = {this, deadlines_.get(), tls};
    // One thread for each connection lets a handler block, for example while it waits for the
    // sheet, without holding up other browsers.
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION;
    // Functions go in an option array's value, their argument in its pointer.
    std::vector<MHD_OptionItem> options{
        {MHD_OPTION_LISTEN_SOCKET, listen_fd_, nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, kConnections, nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, kPerAddress, nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds, nullptr},
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&on_completed), &g_context},
        {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&on_connection), &g_context},
    };
    if (tls) {
        flags |= MHD_USE_TLS;
        // The TLS policy of the POP3 listeners, in the HTTP server's TLS library's terms.
        for (auto [option, text] : {std::pair{MHD_OPTION_HTTPS_MEM_KEY, cert_pem_.c_str()},
                                    std::pair{MHD_OPTION_HTTPS_MEM_CERT, cert_pem_.c_str()},
                                    std::pair{MHD_OPTION_HTTPS_PRIORITIES, tcp_tls_priorities()}})
            options.push_back({option, 0, const_cast<char *>(text)});
    }
    // The end marker must be the last item, so it is added only after the TLS options.
    options.push_back({MHD_OPTION_END, 0, nullptr});
    // The port argument is 0 because the listening socket is given as an option, and the two null
    // pointers mean that no accept filter is installed.
    daemon_ = MHD_start_daemon(flags, 0, nullptr, nullptr, on_request, &g_context, MHD_OPTION_ARRAY, options.data(),
                               MHD_OPTION_END);
    if (!daemon_) {
        ::close(listen_fd_);
        listen_fd_ = -1;
        error = "console: the HTTP server could not start on " + settings.interface + " port " +
                std::to_string(settings.port) + (tls ? " (is the certificate file valid?)" : "");
        return false;
    }
    origin_ = std::string(tls ? "https" : "http") + "://" + link_host(settings) + ":" + std::to_string(port_);
    // Wakes the pages waiting on sheet_changed_, whose conditions ask wkui::ready() or
    // wkui::active(). Taking the mutex first keeps a change from slipping in between a waiter's
    // test and its sleep.
    wkui::set_observer([this] {
        std::lock_guard lock(sheet_mutex_);
        sheet_changed_.notify_all();
    });
    g_active.store(this);
    // The handler captures nothing and looks the console up on each call, so once stop() has
    // cleared g_active a help request is simply ignored.
    set_help_handler([](int topic) {
        if (ConsoleServer *console = active_console())
            console->request_help(topic);
    });
    keeper_ = std::thread([this] { housekeeping(); });
    return true;
}

// The order matters: the keeper thread is joined while the objects it uses are still in place,
// then g_active is cleared, then the daemon is stopped, and the observer goes last because
// requests still running may be waiting for its signal. A second call returns at once, since
// daemon_ is null by then.
void ConsoleServer::stop() {
    if (!daemon_)
        return;
    stopping_.store(true);
    if (keeper_.joinable())
        keeper_.join();
    g_active.store(nullptr);
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
    wkui::set_observer({});
    if (listen_fd_ >= 0)
        ::close(listen_fd_);
    listen_fd_ = -1;
    ::unlink(local_file("console.token").c_str());
}

void ConsoleServer::housekeeping() {
    // Ends idle sessions (and the sheet one of them opened); stops with the server.
    // Also cuts connections past their request's deadline.
    while (!stopping_.load()) {
        // expire() has already removed these sessions from the login side; end_session() clears
        // what the console itself keeps under their ids.
        for (const std::string &session : auth_->expire())
            end_session(session);
        // Five rounds of 100 ms: deadlines are tested about ten times a second, idle sessions
        // about twice, and stop() waits for roughly one short sleep. A request with a 10 second
        // limit is thus cut shortly after 10 seconds.
        for (int i = 0; i < 5 && !stopping_.load(); ++i) {
            (void)deadlines_->cut_overdue();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
}

// Shared by logout and idle expiry. Cancelling the session's own sheet keeps it from blocking
// other sessions; sheet_running_ itself is cleared later, by the task posted in /configure once
// configure() returns.
void ConsoleServer::end_session(const std::string &session) {
    auth_->end(session);
    std::lock_guard lock(sheet_mutex_);
    notices_.erase(session);
    banners_.erase(session);
    if (sheet_running_ && session == sheet_owner_)
        wkui::cancel_all();
}

// Each call makes the previous link useless, both in the file and at the login. Returns an empty
// string when no console runs.
std::string ConsoleServer::new_login_url() {
    if (!daemon_)
        return {};
    std::string url = origin_ + "/login?token=" + auth_->issue_login_token();
    // The link belongs to this host: hosts sharing a base directory each keep their own.
    std::string error;
    // Mode 0600 because whoever reads the link can log in with it. A failed write is only a
    // warning, as the link is still returned to the caller.
    if (!replace_file(local_file("console.token"), url + "\n", 0600, error))
        console_host(Priority::Warning, "Cannot keep the console's login link: " + error +
                                            " (`corvane console` prints it)");
    return url;
}

bool ConsoleServer::host_allowed(const std::string &host_header) const {
    const std::string host = lower(host_header);
    const std::string port = ":" + std::to_string(port_);
    std::string address = settings_.interface.find(':') != std::string::npos ? "[" + settings_.interface + "]"
                                                                             : settings_.interface;
    if (host == lower(address) + port)
        return true;
    if (is_loopback_address(settings_.interface) && host == "localhost" + port)
        return true;
    for (const std::string &name : settings_.host_names)
        if (host == name + port)
            return true;
    return false;
}

bool ConsoleServer::origin_allowed(const std::string &origin) const {
    const std::string scheme = settings_.certificate.empty() ? "http://" : "https://";
    return origin.compare(0, scheme.size(), scheme) == 0 && host_allowed(origin.substr(scheme.size()));
}

// The checks run from general to specific: host, method, public files, login, session, and for
// POST the form checks. Routes in handle_session() rely on all of them having passed.
ConsoleResponse ConsoleServer::handle(const ConsoleRequest &request) {
    // Another name in Host is another site, however it reached this address.
    if (!host_allowed(request.host))
        return refusal(421, "This console answers only to its own address.");
    const bool get = request.method == "GET" || request.method == "HEAD";
    if (!get && request.method != "POST")
        return refusal(405, "Only GET and POST are served.");
    // The style sheet and the script are served before the session check because the login and
    // refusal pages need them too.
    if (get && request.path == "/console.css") {
        ConsoleResponse r;
        r.content_type = "text/css; charset=utf-8";
        r.body = console_css();
        return r;
    }
    if (get && request.path == "/console.js") {
        ConsoleResponse r;
        r.content_type = "text/javascript; charset=utf-8";
        r.body = console_js();
        return r;
    }
    if (get && request.path == "/login") {
        auto it = request.query.find("token");
        // A missing token and a bad one get the same refusal, so the answer does not tell them
        // apart.
        auto session = it == request.query.end() ? std::nullopt : auth_->redeem(it->second);
        if (!session)
            return refusal(403, "This login link is not valid: it was used, replaced by a newer one, or "
                                "has expired. Run `corvane console` for a new one.");
        // The redirect takes the used token out of the address bar. HttpOnly hides the cookie from
        // scripts and SameSite=Strict keeps it off requests from other sites; Secure is added only
        // with a certificate, since browsers do not send such cookies over plain HTTP.
        ConsoleResponse r = redirect("/");
        r.set_cookie = std::string(kCookie) + "=" + *session + "; Path=/; HttpOnly; SameSite=Strict" +
                       (settings_.certificate.empty() ? "" : "; Secure");
        return r;
    }
    const std::string session = cookie_value(request.cookie, kCookie);
    // touch() both checks the session and renews its idle time, so a request for /api/status also
    // keeps it alive.
    if (session.empty() || !auth_->touch(session)) {
        if (!get)
            return refusal(403, "Not logged in.");
        return html(401, console_page("Log in",
                                      "<h1>Log in</h1><p>Open the login link that <code>corvane console</code> "
                                      "prints on the server (it works once).</p>",
                                      nullptr));
    }
    if (!get) {
        if (request.body_too_large)
            return refusal(413, "The form is too large.");
        if (request.content_type.compare(0, std::strlen(kFormType), kFormType) != 0)
            return refusal(415, "Forms only.");
        if (!request.origin.empty() && !origin_allowed(request.origin))
            return refusal(403, "The form came from another site.");
        // "none" is what browsers send when the user started the request directly. An absent
        // header is let through, because the token check below applies in any case.
        if (!request.fetch_site.empty() && request.fetch_site != "same-origin" && request.fetch_site != "none")
            return refusal(403, "The form came from another site.");
        // The first csrf field counts, and a form without one leaves the token empty.
        std::string token;
        for (const auto &[name, value] : request.form)
            if (name == "csrf") {
                token = value;
                break;
            }
        // The token is bound to the path as well as the session: one made for /state is refused on
        // /logout.
        if (!auth_->check_form_token(session, request.path, token))
            return refusal(403, "The form's anti-forgery token is missing or wrong; reload the page.");
    }
    return handle_session(request, session);
}

ConsoleResponse ConsoleServer::handle_session(const ConsoleRequest &request, const std::string &session) {
    const bool get = request.method != "POST";
    // The tokens for the three forms that any page may show, each made for the path it posts to.
    PageForms forms{auth_->form_token(session, "/logout"), auth_->form_token(session, "/state"),
                    auth_->form_token(session, "/configure")};
    if (get && request.path == "/") {
        std::string notice, banner;
        {
            std::lock_guard lock(sheet_mutex_);
            // -1 stands for no result yet and 0 for a configuration that could not be opened. The
            // value stays until the next /configure, so this notice returns on each visit, unlike
            // the banner below, which is erased once shown.
            if (last_config_result_ == 0)
                notice = "The configuration is unavailable: the module's configuration object could not be opened.";
            if (auto it = banners_.find(session); it != banners_.end()) {
                banner = it->second;
                banners_.erase(it);
            }
        }
        return html(200, console_page("Status", banner + status_body(forms, notice), &forms));
    }
    if (get && request.path == "/api/status")
        return status_json(request);
    if (get && request.path == "/sheet")
        return sheet_page(session);
    if (!get && request.path == "/sheet")
        return sheet_post(request, session);
    if (!get && request.path == "/sheet/close") {
        // Another session's sheet, left open in a browser that went away: closed as Cancel,
        // and the page follows once the host's thread has closed it (or after kSheetWait).
        std::unique_lock lock(sheet_mutex_);
        if (sheet_running_)
            wkui::cancel_all();
        (void)sheet_changed_.wait_for(lock, kSheetWait, [this] { return !sheet_running_; });
        return redirect("/sheet");
    }
    if (get && request.path.compare(0, 6, "/help/") == 0) {
        std::string title, body;
        if (!help_topic(std::atoi(request.path.c_str() + 6), title, body))
            return html(404, console_page("Help", "<p>There is no such help topic.</p>", &forms));
        return html(200, console_page(title, body + "<p><a href=\"/sheet\">Back to the configuration</a></p>", &forms));
    }
    // The form's action word is looked up in a fixed table, so a request cannot pass a number of
    // its own: pause becomes 0x40. If the field is repeated, the last one counts.
    if (!get && request.path == "/state") {
        static const std::pair<const char *, uint32_t> commands[] = {
            {"pause", 0x40}, {"resume", 0x80}, {"enable", 0x1}, {"disable", 0x2}};
        std::string action;
        for (const auto &[name, value] : request.form)
            if (name == "action")
                action = value;
        for (const auto &[name, command] : commands)
            if (action == name) {
                // A copy of the function goes into the task, so the task does not reach back into
                // this object.
                auto state = hooks_.state;
                (void)hooks_.call([state, command = command] { return nlohmann::json(state(1, command)); });
                return redirect("/");
            }
        return refusal(400, "Unknown state change.");
    }
    if (!get && request.path == "/configure") {
        {
            // Testing and claiming the sheet under one lock lets only one of two simultaneous
            // requests start it; the other is sent to the sheet page.
            std::lock_guard lock(sheet_mutex_);
            if (sheet_running_)
                return redirect("/sheet");
            // Set before the task is posted, so that the sheet page the browser loads next waits
            // for the sheet instead of reporting that none is open.
            sheet_running_ = true;
            sheet_owner_ = session;
            last_config_result_ = -1;
            report_.begin();
        }
        // Posted, not awaited: configure() lasts as long as the sheet is open. It runs without the
        // lock, so pages can read the state meanwhile; result, flag and owner then change together
        // before the waiting pages are woken.
        hooks_.post([this] {
            int result = hooks_.configure();
            std::lock_guard lock(sheet_mutex_);
            last_config_result_ = result;
            sheet_running_ = false;
            sheet_owner_.clear();
            sheet_changed_.notify_all();
        });
        return redirect("/sheet");
    }
    if (!get && request.path == "/logout") {
        end_session(session);
        ConsoleResponse r = html(200, console_page("Logged out", "<h1>Logged out</h1>", nullptr));
        // Max-Age=0 makes the browser delete the cookie; name and path must match those of the
        // login for that.
        r.set_cookie = std::string(kCookie) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0";
        return r;
    }
    return html(404, console_page("Not found", "<p>No such page.</p>", &forms));
}

ConsoleResponse ConsoleServer::status_json(const ConsoleRequest &request) {
    using nlohmann::json;
    auto state = hooks_.state;
    json word = hooks_.call([state] { return json(state(0, 0)); });
    // An answer that is not an unsigned number counts as 0, which the headline shows as
    // "disabled".
    uint32_t w = word.is_number_unsigned() ? word.get<uint32_t>() : 0;
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", w);
    json stats = json::array();
    for (const StatisticRow &row : stats_snapshot())
        stats.push_back({{"id", row.id}, {"label", row.label}, {"value", row.value}});
    json sessions = json::array();
    for (const SessionItem &s : objects_sessions())
        sessions.push_back(
            {{"session", s.number}, {"user", s.username}, {"address", s.ip_address}, {"since", s.start_time}});
    // Stays 0 when the parameter is missing or does not start with a number.
    uint64_t after = 0;
    if (auto it = request.query.find("after"); it != request.query.end())
        after = std::strtoull(it->second.c_str(), nullptr, 10);
    json lines = json::array();
    for (const ConsoleLine &line : console_recent(after, 300))
        lines.push_back({{"number", line.number}, {"tag", line.tag}, {"text", line.text}});
    bool sheet = false;
    {
        std::lock_guard lock(sheet_mutex_);
        sheet = sheet_running_;
    }
    // What is served, from the record `ctl state` reads: a listener or certificate that is not
    // served keeps the headline from saying all is well.
    const std::vector<std::string> not_served = hooks_.not_served ? hooks_.not_served() : std::vector<std::string>{};
    // Only "listening" is qualified; a paused or disabled server keeps its plain state, while the
    // not_served list is sent in either case.
    std::string headline = state_name(w);
    if (headline == "listening" && !not_served.empty())
        headline = "listening, not everything served";
    auto console = objects_console_texts();
    ConsoleResponse r;
    r.content_type = "application/json";
    // With the replace handler, bytes that are not valid UTF-8, as a log line may hold, become
    // replacement characters; the default would throw and turn the whole status into a 500.
    r.body = json{{"word", hex},
                  {"state", headline},
                  {"not_served", not_served},
                  {"title", console["Title"]},
                  {"status", console["Status"]},
                  {"statistics", stats},
                  {"sessions", sessions},
                  {"lines", lines},
                  {"sheet", sheet}}
                 .dump(-1, ' ', false, json::error_handler_t::replace);
    return r;
}

// Copies the shared state under the lock, then builds one of three pages without it: the session's
// own sheet, a notice that another session holds the sheet, or the button that opens one.
ConsoleResponse ConsoleServer::sheet_page(const std::string &session) {
    PageForms forms{auth_->form_token(session, "/logout"), auth_->form_token(session, "/state"),
                    auth_->form_token(session, "/configure")};
    std::string owner;
    bool running = false;
    int last = -1;
    std::string told; // why this session's last form was not used, and the sheet's report
    {
        // Right after "Configure" the host's thread may not have opened the sheet yet.
        std::unique_lock lock(sheet_mutex_);
        (void)sheet_changed_.wait_for(lock, kSheetWait, [this] { return !sheet_running_ || wkui::ready(); });
        owner = sheet_owner_;
        running = sheet_running_;
        last = last_config_result_;
        // Left by sheet_post() for this session and erased here, so it appears once.
        if (auto it = notices_.find(session); it != notices_.end()) {
            told = "<p class=\"notice\" role=\"alert\">" + wkui::html_escape(it->second) + "</p>";
            notices_.erase(it);
        }
        if (running && owner == session && report_.refusing())
            told += report_.banner("Not every value was accepted: the sheet stays open", "");
    }
    // Both are needed: after the wait the sheet may be claimed but not yet open, or already
    // closing, and then there is nothing to render.
    if (running && wkui::active()) {
        // The other session's values are not shown. The button posts to /sheet/close with a token
        // made for that path.
        if (owner != session)
            return html(409, console_page("Configuration", told +
                                          "<p class=\"notice\">The configuration sheet is open in another console "
                                          "session.</p><form method=\"post\" action=\"/sheet/close\"><input "
                                          "type=\"hidden\" name=\"csrf\" value=\"" +
                                              wkui::html_escape(auth_->form_token(session, "/sheet/close")) +
                                              "\"><button type=\"submit\">Close it (as Cancel)</button></form>",
                                          &forms));
        std::string form = wkui::render("/sheet", {{"csrf", auth_->form_token(session, "/sheet")}});
        std::string notice = wkui::take_notice();
        std::string body = told;
        if (!notice.empty())
            body += "<p class=\"notice\" role=\"alert\" aria-live=\"assertive\">" + wkui::html_escape(notice) +
                    "</p>";
        return html(200, console_page("Configuration", body + form, &forms));
    }
    std::string body = told + "<h1>Configuration</h1>";
    if (last == 0)
        body += "<p class=\"notice\" role=\"alert\">The configuration is unavailable: the module's configuration "
                "object could not be opened.</p>";
    body += "<p>No configuration sheet is open.</p><form method=\"post\" action=\"/configure\"><input type=\"hidden\" "
            "name=\"csrf\" value=\"" + wkui::html_escape(forms.configure_token) +
            "\"><button type=\"submit\">Configure...</button></form>";
    return html(200, console_page("Configuration", body, &forms));
}

// Hands a posted form to the open sheet and picks the next page: help, the sheet again, or the
// status page once the sheet has closed.
ConsoleResponse ConsoleServer::sheet_post(const ConsoleRequest &request, const std::string &session) {
    // A form that is not used is said so; the page that follows shows the sheet as it is.
    auto not_used = [&](const std::string &why) {
        // Takes the lock itself, so it may be called only where the lock is not held. The checks
        // below hold it and therefore write their notices directly.
        std::lock_guard lock(sheet_mutex_);
        notices_[session] = "That form was not used: " + why;
        return redirect("/sheet");
    };
    {
        std::lock_guard lock(sheet_mutex_);
        if (sheet_running_ && sheet_owner_ != session) {
            notices_[session] = "That form was not used: the configuration sheet is open in another console "
                                "session.";
            return redirect("/sheet");
        }
        if (!sheet_running_) {
            notices_[session] = "That form was not used: its configuration sheet has closed.";
            return redirect("/sheet");
        }
    }
    std::string action;
    for (const auto &[name, value] : request.form)
        if (name == "action")
            action = value;
    // Cleared first, so that a topic found after the post was asked for while this form was being
    // handled.
    help_topic_.store(0);
    // Called without the lock: the sheet's observer and the end of configure() both need it while
    // this thread waits.
    wkui::PostResult result = wkui::post(request.form, kPostWaitMs);
    if (result == wkui::PostResult::TimedOut)
        return refusal(503, "The server did not answer in time; reload the page.");
    if (result == wkui::PostResult::Stale)
        return not_used("it was made for an earlier state of the sheet, which has changed since (in another tab "
                        "or window). Its current state is shown below.");
    if (result == wkui::PostResult::NoWindow)
        return not_used("its configuration sheet has closed.");
    {
        std::lock_guard lock(sheet_mutex_);
        report_.after_form();
    }
    if (int topic = help_topic_.exchange(0); topic > 0)
        return redirect("/help/" + std::to_string(topic));
    // Closed: wait (bounded) for the save that follows, so the next page shows saved values.
    std::unique_lock lock(sheet_mutex_);
    (void)sheet_changed_.wait_for(lock, kSheetWait, [this] { return !sheet_running_ || wkui::active(); });
    // The wait above ends at once if the sheet is still active, so real waiting happens only
    // between the window's closing and the return of configure().
    if (!sheet_running_) {
        // Stored for the next status page, which shows it once. A sheet closed by any other action
        // leaves no banner.
        if (action == "ok")
            banners_[session] = report_.banner("The configuration sheet closed with OK", "Nothing changed.");
        else if (action == "cancel")
            banners_[session] = report_.banner("The configuration sheet closed with Cancel", "Nothing was changed.");
        return redirect("/");
    }
    // Reached with the sheet still running: back to it if it is active, or to the status page if
    // closing took longer than kSheetWait.
    return redirect(wkui::active() ? "/sheet" : "/");
}

} // namespace host
