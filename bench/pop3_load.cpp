/* POP3 load generator: measures a running server over loopback (RETR throughput, fetching a
 * whole maildrop, login latency, sessions and TLS handshakes per second, many clients under load
 * with the login latency of every session, many idle sessions held) and, as a yardstick,
 * plain loopback TCP throughput. Plain POSIX sockets and OpenSSL; one result line each.
 * Security: talks to loopback addresses only; TLS peers are not verified (a bench, not a client).
 */
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <string>
#include <string_view>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Clock is steady_clock, so a change of the system time during a run cannot stretch an interval or
// turn it negative.
double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Options {
    std::string host = "127.0.0.1";
    int port = 110;
    std::string user;
    std::string pass;
    bool tls = false;
    bool apop = false;                // log in with APOP (the greeting's time stamp) instead of USER/PASS
    bool resume = false;              // handshakes: offer each client's last TLS session again
    int pipeline = 1;                 // retr-all: RETR commands in flight
    int clients = 1;
    int count = 0;                    // 0: the mode's default
    int64_t bytes = 1LL << 30;        // raw-tcp: bytes to send
    int timeout_s = 30;               // per socket read or write
    int seconds = 60;                 // load: how long the clients run; idle: how long the sessions are held
    std::string mode;
    std::vector<std::string> args;
};

[[noreturn]] void usage(const char *why)
{
    if (why)
        fprintf(stderr, "pop3_load: %s\n", why);
    fprintf(stderr,
            "usage: pop3_load [--host 127.0.0.1] [--port N] [--user U] [--pass P] [--tls] [--apop]\n"
            "                 [--clients C] [--count K] [--bytes B] [--timeout S] [--pipeline D] [--seconds S]\n"
            "                 MODE [ARG]\n"
            "modes:\n"
            "  raw-tcp                 loopback TCP throughput with its own sender and receiver (MB/s)\n"
            "  retr N                  log in, RETR message N (--count times), payload MB/s\n"
            "  retr-all                log in, RETR every message in one session: time and msgs/s\n"
            "                          (--pipeline D: up to D commands in flight)\n"
            "  login                   connect, USER, PASS: time to the welcome line (--count logins)\n"
            "  stat                    connect, USER, PASS, STAT: time to the STAT answer (--count logins)\n"
            "  stat-after-delivery DIR [maildir]\n"
            "                          --count rounds: deliver one message into DIR (renamed in as a .CNM file, or\n"
            "                          with 'maildir' into DIR/new), then connect, USER, PASS, STAT at once, timed\n"
            "  stat-after-update K     --count rounds: a session DELEs messages 1..K, RETRs K+1 and QUITs; then the\n"
            "                          next session's connect to STAT, at once after the close, timed\n"
            "  retr-quit               log in, RETR messages 1..K (--count, default all), then time QUIT\n"
            "                          to its reply and to the closed connection (the commit)\n"
            "  uidl                    log in, then UIDL of the whole maildrop (--count times): time to the\n"
            "                          final \".\" line, and the lines listed\n"
            "  dele-quit               log in, STAT, DELE K messages spread evenly over the maildrop\n"
            "                          (--count, default 1000; --pipeline D: D in flight), then QUIT: time\n"
            "                          from the first DELE to QUIT's reply, and QUIT alone\n"
            "  sessions                connect, USER, PASS (or APOP), STAT, QUIT per session; sessions/s over C clients\n"
            "                          (a '#' in --user becomes the client's number 1..C: one maildrop each)\n"
            "  handshakes              (with --tls) connect and handshake, read the greeting; handshakes/s\n"
            "                          (--resume: each client offers its last session; counts the resumed ones)\n"
            "  load                    C clients for --seconds, each in a loop: connect, USER, PASS, LIST, RETR every\n"
            "                          message (or the first --count), QUIT; sessions/s, MB/s and the login latency\n"
            "                          of every session (connect to the +OK of PASS): p50/p90/p99/max\n"
            "  idle                    log in --clients sessions ('#' in --user: one user each), hold them idle for\n"
            "                          --seconds (a line 'idle held=N' says when all are in), then QUIT them\n");
    exit(2);
}

long parse_number(const char *text, long lo, long hi, const char *what)
{
    char *end = nullptr;
    // strtol sets errno only on failure and never clears it, so a leftover value would make a good
    // number look bad.
    errno = 0;
    long v = strtol(text, &end, 10);
    // The whole text must be a number inside lo..hi: "12x" stops at 'x', an empty string leaves
    // end at text, and a number too large for long sets errno.
    if (errno || !end || *end || end == text || v < lo || v > hi) {
        fprintf(stderr, "pop3_load: bad %s '%s'\n", what, text);
        exit(2);
    }
    return v;
}

Options parse_args(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        auto value = [&]() -> const char * {
            if (i + 1 >= argc)
                usage("missing value");
            return argv[++i];
        };
        if (a == "--host")
            o.host = value();
        else if (a == "--port")
            o.port = static_cast<int>(parse_number(value(), 1, 65535, "port"));
        else if (a == "--user")
            o.user = value();
        else if (a == "--pass")
            o.pass = value();
        else if (a == "--tls")
            o.tls = true;
        else if (a == "--apop")
            o.apop = true;
        else if (a == "--resume")
            o.resume = true;
        else if (a == "--pipeline")
            o.pipeline = static_cast<int>(parse_number(value(), 1, 1000, "pipeline depth"));
        else if (a == "--clients")
            o.clients = static_cast<int>(parse_number(value(), 1, 20000, "client count"));
        else if (a == "--count")
            o.count = static_cast<int>(parse_number(value(), 1, 10000000, "count"));
        else if (a == "--bytes")
            o.bytes = parse_number(value(), 1, 1L << 40, "byte count");
        else if (a == "--seconds")
            o.seconds = static_cast<int>(parse_number(value(), 1, 3600, "seconds"));
        else if (a == "--timeout")
            o.timeout_s = static_cast<int>(parse_number(value(), 1, 3600, "time-out"));
        else if (a == "--help" || a == "-h")
            usage(nullptr);
        else if (a.size() > 1 && a[0] == '-' && a[1] == '-')
            usage("unknown option");
        else if (o.mode.empty())
            o.mode = std::string(a);
        else
            o.args.emplace_back(a);
    }
    if (o.mode.empty())
        usage("no mode given");
    return o;
}

// Only loopback: a load generator must not be pointed at someone else's server.
std::optional<sockaddr_in> loopback_address(const std::string &host, int port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    // inet_pton takes only dotted addresses and resolves no names, so "localhost" is translated by
    // hand. Any other host name is refused below.
    const char *h = host == "localhost" ? "127.0.0.1" : host.c_str();
    if (inet_pton(AF_INET, h, &sa.sin_addr) != 1)
        return std::nullopt;
    if ((ntohl(sa.sin_addr.s_addr) >> 24) != 127)
        return std::nullopt;
    return sa;
}

// A read or write that waits longer returns -1 with EAGAIN. The I/O loops here retry only on
// EINTR, so a silent peer ends the wait instead of hanging the run.
void set_timeouts(int fd, int seconds)
{
    timeval tv{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// ---- A connection: plain or direct TLS, with a read buffer and line reads ---------------

SSL_CTX *client_context()
{
    // Built once, on first use; C++ makes this initialisation thread-safe, which matters because
    // the clients of run_parallel may arrive together. It is shared by all connections and kept
    // until the process ends. If creation fails the null stays, and each TLS open reports a set-up
    // failure.
    static SSL_CTX *ctx = [] {
        SSL_CTX *c = SSL_CTX_new(TLS_client_method());
        if (c) {
            SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
            SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr); // loopback bench against a test cert
            SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF); // resumption only with --resume
            SSL_CTX_set_read_ahead(c, 1); // whole socket reads, not a header and a record each
            SSL_CTX_set_default_read_buffer_len(c, 256 * 1024);
        }
        return c;
    }();
    return ctx;
}

class Connection {
public:
    // `buffer`: bytes of the read buffer (an idle session needs little).
    explicit Connection(size_t buffer = 256 * 1024) : buf_(buffer) {}
    ~Connection() { close_now(); }

    // With `resume`, the handshake offers that session (a returning client).
    bool open(const sockaddr_in &sa, bool tls, int timeout_s, SSL_SESSION *resume = nullptr)
    {
        // A failure from here on may leave the socket or the TLS object in place; the destructor
        // releases whatever was created.
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            return fail("socket");
        // Set before connect because on Linux the send time-out also limits how long connect may
        // block.
        set_timeouts(fd_, timeout_s);
        int one = 1;
        // Commands are small writes. Nagle's algorithm could hold one back until earlier data is
        // acknowledged, and that delay would show up in the measured latency.
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (connect(fd_, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) != 0)
            return fail("connect");
        if (tls) {
            SSL_CTX *ctx = client_context();
            // SSL_set_fd does not hand over ownership of the descriptor, so close_now closes it
            // separately after freeing the TLS object.
            if (!ctx || !(ssl_ = SSL_new(ctx)) || SSL_set_fd(ssl_, fd_) != 1)
                return fail("TLS set-up");
            // The session has to be set before the handshake starts. OpenSSL takes its own
            // reference, so the caller still owns and frees the one it passed.
            if (resume && SSL_set_session(ssl_, resume) != 1)
                return fail("TLS session set-up");
            if (SSL_connect(ssl_) != 1)
                return fail("TLS handshake");
        }
        return true;
    }

    // The session to offer next time (a reference for the caller), or NULL; TLS 1.3 tickets
    // arrive after the handshake, so call this after the first read.
    SSL_SESSION *session() const { return ssl_ ? SSL_get1_session(ssl_) : nullptr; }
    // A server may decline the offered session and do a full handshake; open succeeds either way,
    // and only this call tells the two apart.
    bool resumed() const { return ssl_ && SSL_session_reused(ssl_) == 1; }

    // SSL_shutdown still needs the open socket to send its close notice, so TLS goes first and the
    // descriptor last. It is called once and does not wait for the peer's notice. The members are
    // reset, so a second call, such as the destructor's, does nothing.
    void close_now()
    {
        if (ssl_) {
            SSL_shutdown(ssl_);
            SSL_free(ssl_);
            ssl_ = nullptr;
        }
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    // Sends the whole text, going round again after a partial write; empty text succeeds without a
    // write.
    bool send(std::string_view text)
    {
        while (!text.empty()) {
            ssize_t n;
            if (ssl_) {
                // SSL_write takes an int length, so one call is capped at 1 GiB and the loop sends
                // the rest.
                int w = SSL_write(ssl_, text.data(), static_cast<int>(std::min<size_t>(text.size(), 1 << 30)));
                n = w > 0 ? w : -1;
            } else {
                n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR)
                    continue;
            }
            if (n <= 0)
                return fail("write");
            text.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

    // One line without its CR LF (a lone LF also ends it). Lines are bounded.
    bool read_line(std::string &line)
    {
        line.clear();
        for (;;) {
            if (begin_ < end_) {
                const char *start = buf_.data() + begin_;
                const void *nl = memchr(start, '\n', end_ - begin_);
                // `take` includes the LF, or is everything buffered when there is none. With
                // "+OK\r\n.\r\n" in the buffer the first call takes 5 bytes and leaves ".\r\n" for
                // the next one.
                size_t take = nl ? static_cast<const char *>(nl) - start + 1 : end_ - begin_;
                line.append(start, take);
                begin_ += take;
                if (nl) {
                    line.pop_back();
                    if (!line.empty() && line.back() == '\r')
                        line.pop_back();
                    return true;
                }
                // Keeps a server that never sends LF from growing the string without end. The test
                // runs only after a piece without LF, so a finished line can exceed kMaxLine by up
                // to one buffer.
                if (line.size() > kMaxLine)
                    return fail("line too long");
            }
            // Every buffered byte has been moved into `line` by now, so fill may start again at
            // the front of the buffer.
            if (!fill())
                return false;
        }
    }

    // A one-line reply; true for "+OK".
    bool reply(std::string *text = nullptr)
    {
        std::string line;
        if (!read_line(line))
            return false;
        // Copied before the status is checked, so the caller also gets the text of a refusal.
        if (text)
            *text = line;
        // A line shorter than three characters, even an empty one, simply compares unequal.
        if (line.compare(0, 3, "+OK") != 0) {
            fprintf(stderr, "pop3_load: server said: %.200s\n", line.c_str());
            return false;
        }
        return true;
    }

    // Reads just the status line. After RETR the caller must also run read_multiline, or the next
    // command would take the first body line for its reply.
    bool command(std::string_view cmd, std::string *text = nullptr)
    {
        std::string c(cmd);
        // Joined to the command first, so that the line goes out in one write rather than two
        // small ones.
        c += "\r\n";
        return send(c) && reply(text);
    }

    // The body of a multi-line reply up to the "." line, dot-unstuffed; adds the payload bytes
    // (the lines as sent, without their stuffing dots) to *payload. The text is not copied or
    // split into lines: only the dots are looked at (memchr), as a client that stores the
    // message would, so the load generator is not what limits a large RETR.
    bool read_multiline(int64_t *payload)
    {
        bool line_start = true; // begin_ starts a line: the reply line was read whole
        for (;;) {
            const char *b = buf_.data();
            size_t i = begin_; // [begin_, i) is payload looked at
            while (i < end_) {
                if (line_start && b[i] == '.') {
                    if (end_ - i < 3 && !(end_ - i == 2 && b[i + 1] == '\n'))
                        break; // the bytes after the dot decide: read more
                    *payload += static_cast<int64_t>(i - begin_);
                    if (b[i + 1] == '\n' || (b[i + 1] == '\r' && b[i + 2] == '\n')) {
                        begin_ = i + (b[i + 1] == '\n' ? 2 : 3);
                        return true; // the end line
                    }
                    begin_ = i = i + 1; // a stuffing dot is no payload
                    line_start = false;
                    continue;
                }
                // The next dot after i (a dot at i here starts no line).
                const size_t from = b[i] == '.' ? i + 1 : i;
                const void *dot = from < end_ ? memchr(b + from, '.', end_ - from) : nullptr;
                if (!dot) {
                    line_start = b[end_ - 1] == '\n';
                    i = end_;
                    break;
                }
                i = static_cast<size_t>(static_cast<const char *>(dot) - b);
                line_start = b[i - 1] == '\n';
            }
            *payload += static_cast<int64_t>(i - begin_);
            begin_ = i;
            if (!fill())
                return false;
        }
    }

    // After QUIT: reads until the server closes the connection (bounded by the socket
    // time-out), so that the next session does not find the maildrop still in use.
    bool wait_closed()
    {
        // The cap stops a peer that keeps sending from holding the loop for ever, since each
        // arriving byte would restart the socket time-out.
        for (int i = 0; i < (1 << 20); ++i) {
            // Whatever still arrives is thrown away, so each read may overwrite the buffer from
            // the start. No line can be read from this connection afterwards.
            begin_ = end_ = 0;
            ssize_t n;
            if (ssl_) {
                int r = SSL_read(ssl_, buf_.data(), static_cast<int>(buf_.size()));
                n = r > 0 ? r : (SSL_get_error(ssl_, r) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
                if (n < 0)
                    n = 0; // a TLS peer may just drop the socket after its reply
            } else {
                // On plain TCP only an orderly end of stream counts as closed; a reset or a
                // time-out returns -1 and is reported as a failure.
                n = recv(fd_, buf_.data(), buf_.size(), 0);
                if (n < 0 && errno == EINTR)
                    continue;
            }
            if (n == 0)
                return true;
            if (n < 0)
                return fail("waiting for close");
        }
        return fail("waiting for close");
    }

private:
    static constexpr size_t kMaxLine = 1 << 20;

    bool fill()
    {
        if (begin_ == end_)
            begin_ = end_ = 0;
        // Makes room at the back by moving the unread bytes to the front. A read with length zero
        // would return 0, which the code below takes for a closed connection.
        if (end_ == buf_.size()) {
            memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        for (;;) {
            ssize_t n;
            if (ssl_) {
                int r = SSL_read(ssl_, buf_.data() + end_, static_cast<int>(buf_.size() - end_));
                // The peer's TLS close notice becomes 0, the same value recv gives at end of
                // stream; every other unsuccessful result becomes -1. SSL_get_error has to follow
                // SSL_read directly, because it depends on that call's result and the thread's
                // error queue.
                n = r > 0 ? r : (SSL_get_error(ssl_, r) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
            } else {
                n = recv(fd_, buf_.data() + end_, buf_.size() - end_, 0);
                if (n < 0 && errno == EINTR)
                    continue;
            }
            if (n == 0)
                return fail("connection closed");
            if (n < 0)
                return fail("read");
            end_ += static_cast<size_t>(n);
            return true;
        }
    }

    // Returns false in all cases, so that callers can report and leave in one statement.
    bool fail(const char *what)
    {
        fprintf(stderr, "pop3_load: %s failed: %s\n", what, errno ? strerror(errno) : "");
        // The OpenSSL error queue belongs to the thread and SSL_get_error consults it. An entry
        // left here could make a later connection on the same thread misread its own result.
        ERR_clear_error();
        return false;
    }

    int fd_ = -1;
    SSL *ssl_ = nullptr;
    std::vector<char> buf_;
    size_t begin_ = 0, end_ = 0;
};

// The APOP digest: MD5 of the greeting's <time stamp> followed by the secret, in lower-case hex.
std::optional<std::string> apop_digest(const std::string &greeting, const std::string &secret)
{
    size_t open = greeting.find('<');
    // The search for '>' starts at the '<', so a '>' earlier in the greeting is not matched. A
    // missing '<' carries npos on to the check below.
    size_t close = open == std::string::npos ? open : greeting.find('>', open);
    if (close == std::string::npos)
        return std::nullopt;
    // The angle brackets are part of the hashed text: "+OK ready <12.34@host>" with secret "abc"
    // hashes "<12.34@host>abc".
    std::string text = greeting.substr(open, close - open + 1) + secret;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(text.data(), text.size(), md, &len, EVP_md5(), nullptr) != 1)
        return std::nullopt;
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        // High half first: the byte 0x3f becomes '3' and then 'f', so the 16 bytes of MD5 give 32
        // characters.
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

// Greeting, then USER and PASS (or APOP): true when the welcome line came.
bool login(Connection &c, const Options &o, std::string *welcome = nullptr)
{
    std::string greeting;
    // The server speaks first. The greeting must be read even for USER/PASS, otherwise it would be
    // taken for the reply to USER.
    if (!c.reply(&greeting))
        return false;
    if (o.apop) {
        auto digest = apop_digest(greeting, o.pass);
        if (!digest) {
            fprintf(stderr, "pop3_load: no APOP time stamp in the greeting: %.200s\n", greeting.c_str());
            return false;
        }
        return c.command("APOP " + o.user + " " + *digest, welcome);
    }
    // PASS goes out only after USER was accepted; `welcome` receives the reply to PASS.
    return c.command("USER " + o.user) && c.command("PASS " + o.pass, welcome);
}

bool open_and_login(Connection &c, const sockaddr_in &sa, const Options &o)
{
    return c.open(sa, o.tls, o.timeout_s) && login(c, o);
}

// STAT, and the number of messages it gives; false (said on standard error) when the reply
// is no count.
bool stat_count(Connection &c, long &messages)
{
    std::string stat;
    messages = 0;
    if (!c.command("STAT", &stat))
        return false;
    if (sscanf(stat.c_str(), "+OK %ld", &messages) != 1 || messages < 0) {
        fprintf(stderr, "pop3_load: cannot read STAT reply: %.200s\n", stat.c_str());
        return false;
    }
    return true;
}

const char *transport(const Options &o) { return o.tls ? "tls" : "tcp"; }

// ---- Modes -------------------------------------------------------------------------------

int run_raw_tcp(const Options &o)
{
    int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    // The port was left at 0, so the kernel picks a free one at bind, and getsockname writes it
    // back into `sa` for the connect below. Listening before the receiver thread starts means the
    // connect can succeed even if accept has not been reached yet.
    if (lfd < 0 || bind(lfd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(lfd, 1) != 0 ||
        getsockname(lfd, reinterpret_cast<sockaddr *>(&sa), &len) != 0) {
        perror("pop3_load: listen");
        return 1;
    }
    std::atomic<int64_t> received{0};
    std::thread receiver([&] {
        int fd = accept(lfd, nullptr, nullptr);
        if (fd < 0)
            return;
        set_timeouts(fd, o.timeout_s);
        std::vector<char> buf(256 * 1024);
        int64_t total = 0;
        for (;;) {
            ssize_t n = recv(fd, buf.data(), buf.size(), 0);
            if (n < 0 && errno == EINTR)
                continue;
            // The normal end is 0, caused by the sender's shutdown; an error or a time-out ends
            // the count early, and the final comparison shows it.
            if (n <= 0)
                break;
            total += n;
        }
        // Stored once at the end, so the receive loop does no atomic work per read.
        received = total;
        close(fd);
    });
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    set_timeouts(fd, o.timeout_s);
    if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        perror("pop3_load: connect");
        close(lfd);
        receiver.detach();
        return 1;
    }
    std::vector<char> chunk(256 * 1024, 'x');
    auto start = Clock::now();
    int64_t sent = 0;
    while (sent < o.bytes) {
        // The last piece is cut to fit: with --bytes 300000 the sends ask for 262144 and then, if
        // all of that was taken, 37856.
        size_t want = static_cast<size_t>(std::min<int64_t>(o.bytes - sent, static_cast<int64_t>(chunk.size())));
        ssize_t n = ::send(fd, chunk.data(), want, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        sent += n;
    }
    // Closing only the write side gives the receiver its end of stream. Without it the receiver
    // would sit in recv until its time-out, and the join would wait as long.
    shutdown(fd, SHUT_WR);
    receiver.join();
    // Taken after the join, so the time covers bytes that were still in the socket buffers when
    // the last send returned.
    double s = seconds_since(start);
    close(fd);
    close(lfd);
    printf("raw-tcp bytes=%" PRId64 " seconds=%.3f MB/s=%.1f\n", received.load(), s, received.load() / s / 1e6);
    return received.load() == o.bytes ? 0 : 1;
}

int run_retr(const Options &o, const sockaddr_in &sa)
{
    if (o.args.size() != 1)
        usage("retr needs a message number");
    long msg = parse_number(o.args[0].c_str(), 1, 1L << 30, "message number");
    int repeat = o.count ? o.count : 1;
    Connection c;
    if (!open_and_login(c, sa, o))
        return 1;
    std::string cmd = "RETR " + std::to_string(msg);
    int64_t payload = 0;
    // The clock starts after login, so connect, handshake and authentication are not part of the
    // rate.
    auto start = Clock::now();
    for (int i = 0; i < repeat; ++i)
        if (!c.command(cmd) || !c.read_multiline(&payload))
            return 1;
    double s = seconds_since(start);
    // The measurement is already taken, so a failed QUIT does not change the exit status.
    if (c.command("QUIT"))
        c.wait_closed();
    printf("retr %s msg=%ld count=%d bytes=%" PRId64 " seconds=%.4f MB/s=%.1f\n", transport(o), msg, repeat,
           payload, s, payload / s / 1e6);
    return 0;
}

int run_retr_all(const Options &o, const sockaddr_in &sa)
{
    Connection c;
    if (!open_and_login(c, sa, o))
        return 1;
    long messages = 0;
    if (!stat_count(c, messages))
        return 1;
    int64_t payload = 0;
    auto start = Clock::now();
    // With --pipeline D, up to D RETR commands are in flight (commands are a few bytes, so
    // they never fill the socket buffer while the replies are read in order).
    const long depth = std::max(1, o.pipeline);
    long sent = 0;
    for (long i = 1; i <= messages; ++i) {
        std::string batch;
        for (; sent < messages && sent < i - 1 + depth; ++sent)
            batch += "RETR " + std::to_string(sent + 1) + "\r\n";
        if (!batch.empty() && !c.send(batch))
            return 1;
        if (!c.reply() || !c.read_multiline(&payload))
            return 1;
    }
    double s = seconds_since(start);
    if (c.command("QUIT"))
        c.wait_closed();
    printf("retr-all %s messages=%ld pipeline=%ld bytes=%" PRId64 " seconds=%.4f msgs/s=%.1f MB/s=%.1f\n",
           transport(o), messages, depth, payload, s, s > 0 ? messages / s : 0.0, s > 0 ? payload / s / 1e6 : 0.0);
    return 0;
}

// With `stat`, each login is timed to the STAT answer (connect to STAT), else to the welcome.
int run_login(const Options &o, const sockaddr_in &sa, bool stat = false)
{
    int count = o.count ? o.count : 10;
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        Connection c;
        // Covers connect, the TLS handshake if there is one, the greeting and the login. The
        // connection object with its buffer is created just before, outside the time.
        auto start = Clock::now();
        std::string welcome;
        std::string stat_reply;
        // One failed login ends the whole run with 1, and the times collected so far are not
        // printed.
        if (!c.open(sa, o.tls, o.timeout_s) || !login(c, o, &welcome) || (stat && !c.command("STAT", &stat_reply)))
            return 1;
        ms.push_back(seconds_since(start) * 1e3);
        if (stat && i == 0)
            printf("stat answer: %.200s\n", stat_reply.c_str());
        // An unexpected text only warns; the login was accepted with "+OK", so its time still
        // counts.
        if (!stat && welcome.compare(0, 11, "+OK Welcome") != 0)
            fprintf(stderr, "pop3_load: unexpected welcome: %.200s\n", welcome.c_str());
        if (i == 0)
            printf("login welcome: %.200s\n", welcome.c_str());
        if (c.command("QUIT"))
            c.wait_closed(); // the commit (and the cache write) is done when the server closes
    }
    // Sorting puts the minimum first and the maximum last. The median is the element at size / 2,
    // so for 10 logins ms[5], the upper of the two middle values. The list is never empty, since
    // count is at least 1.
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms)
        sum += v;
    printf("%s %s count=%d min_ms=%.3f median_ms=%.3f mean_ms=%.3f max_ms=%.3f\n", stat ? "stat" : "login",
           transport(o), count,
           ms.front(), ms[ms.size() / 2], sum / count, ms.back());
    return 0;
}

void print_times(const char *what, const Options &o, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms)
        sum += v;
    printf("%s %s count=%zu min_ms=%.3f median_ms=%.3f mean_ms=%.3f max_ms=%.3f\n", what, transport(o), ms.size(),
           ms.front(), ms[ms.size() / 2], sum / static_cast<double>(ms.size()), ms.back());
}

// One timed connect to the STAT answer, then QUIT and the close (the commit). False when the
// session failed.
bool timed_stat(const Options &o, const sockaddr_in &sa, std::vector<double> &ms)
{
    Connection c;
    auto start = Clock::now();
    std::string stat_reply;
    if (!c.open(sa, o.tls, o.timeout_s) || !login(c, o) || !c.command("STAT", &stat_reply))
        return false;
    ms.push_back(seconds_since(start) * 1e3);
    if (ms.size() == 1)
        printf("stat answer: %.200s\n", stat_reply.c_str());
    if (c.command("QUIT"))
        c.wait_closed();
    return true;
}

// Puts one message into a maildrop as a delivery agent does: written under a temporary name,
// then renamed in (a .CNM file, or a Maildir file of new/ named with its size), owned as the
// directory is.
bool deliver(const std::string &dir, bool maildir, int round)
{
    static const std::string text = [] {
        std::string t = "Received: from client.example.org by pop.test; Sat, 2 Jan 2027 10:00:00 +0000\r\n"
                        "From: Someone <someone@example.org>\r\nTo: large@pop.test\r\n"
                        "Subject: a delivery right before the login\r\nDate: Sat, 2 Jan 2027 10:00:00 +0000\r\n"
                        "Message-ID: <delivery@example.org>\r\n\r\n";
        for (int i = 0; i < 20; i++)
            t += "The delivered message's body, one line of some seventy characters or so.\r\n";
        return t;
    }();
    struct stat st;
    if (stat(dir.c_str(), &st) != 0)
        return false;
    long stamp = static_cast<long>(time(nullptr));
    char tmp[64], name[160];
    snprintf(tmp, sizeof tmp, "%s/delivery.%ld.%d.tmp", maildir ? "/tmp" : "", static_cast<long>(getpid()), round);
    if (maildir)
        snprintf(name, sizeof name, "/new/%ld.M%dP%ldQ%d.bench,S=%zu,W=%zu", stamp, round, static_cast<long>(getpid()),
                 round, text.size(), text.size());
    else
        snprintf(name, sizeof name, "/N%03X%04X.CNM", static_cast<unsigned>(getpid()) & 0xFFF,
                 static_cast<unsigned>(round) & 0xFFFF);
    std::string tmp_path = dir + tmp, path = dir + name;
    int fd = open(tmp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
              fchown(fd, st.st_uid, st.st_gid) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp_path.c_str(), path.c_str()) != 0) {
        unlink(tmp_path.c_str());
        return false;
    }
    return true;
}

int run_stat_after_delivery(const Options &o, const sockaddr_in &sa)
{
    if (o.args.empty() || (o.args.size() > 1 && o.args[1] != "maildir"))
        usage("stat-after-delivery needs a maildrop directory [and 'maildir']");
    bool maildir = o.args.size() > 1;
    std::vector<double> ms;
    for (int i = 0; i < (o.count ? o.count : 10); ++i) {
        if (!deliver(o.args[0], maildir, i)) {
            fprintf(stderr, "pop3_load: cannot deliver into %s: %s\n", o.args[0].c_str(), strerror(errno));
            return 1;
        }
        if (!timed_stat(o, sa, ms))
            return 1;
    }
    print_times("stat-after-delivery", o, ms);
    return 0;
}

int run_stat_after_update(const Options &o, const sockaddr_in &sa)
{
    if (o.args.empty())
        usage("stat-after-update needs the number of messages to delete");
    long k = parse_number(o.args[0].c_str(), 0, 1000, "message count");
    std::vector<double> ms;
    for (int i = 0; i < (o.count ? o.count : 10); ++i) {
        Connection c;
        if (!open_and_login(c, sa, o))
            return 1;
        for (long m = 1; m <= k; ++m)
            if (!c.command("DELE " + std::to_string(m)))
                return 1;
        int64_t payload = 0;
        if (!c.command("RETR " + std::to_string(k + 1)) || !c.read_multiline(&payload) || !c.command("QUIT"))
            return 1;
        c.wait_closed(); // the update is done
        if (!timed_stat(o, sa, ms))
            return 1;
    }
    print_times("stat-after-update", o, ms);
    return 0;
}

// RETR 1..K in one session, then QUIT: the time to the QUIT reply is the commit (deletions,
// read marks, the cache); the time to the close adds the session's end.
int run_retr_quit(const Options &o, const sockaddr_in &sa)
{
    Connection c;
    if (!open_and_login(c, sa, o))
        return 1;
    long messages = 0;
    if (!stat_count(c, messages))
        return 1;
    long want = o.count ? std::min<long>(o.count, messages) : messages;
    int64_t payload = 0;
    auto start = Clock::now();
    for (long i = 1; i <= want; ++i)
        if (!c.command("RETR " + std::to_string(i)) || !c.read_multiline(&payload))
            return 1;
    double retr_s = seconds_since(start);
    auto quit_start = Clock::now();
    if (!c.command("QUIT"))
        return 1;
    double reply_s = seconds_since(quit_start);
    if (!c.wait_closed())
        return 1;
    double closed_s = seconds_since(quit_start);
    printf("retr-quit %s retrieved=%ld bytes=%" PRId64 " retr_seconds=%.4f quit_reply_ms=%.2f quit_closed_ms=%.2f\n",
           transport(o), want, payload, retr_s, reply_s * 1e3, closed_s * 1e3);
    return 0;
}

// One login, then UIDL --count times: each timed from the command to the final "." line.
int run_uidl(const Options &o, const sockaddr_in &sa)
{
    int repeat = o.count ? o.count : 1;
    Connection c;
    if (!open_and_login(c, sa, o))
        return 1;
    std::vector<double> ms;
    long lines = 0;
    for (int i = 0; i < repeat; ++i) {
        int64_t payload = 0;
        std::string line;
        auto start = Clock::now();
        if (!c.command("UIDL"))
            return 1;
        long listed = 0;
        for (long k = 0; k < 100000000; ++k) { // bounded: far more lines than any maildrop
            if (!c.read_line(line))
                return 1;
            if (line == ".")
                break;
            payload += static_cast<int64_t>(line.size() + 2);
            ++listed;
        }
        ms.push_back(seconds_since(start) * 1e3);
        lines = listed;
    }
    if (c.command("QUIT"))
        c.wait_closed();
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    printf("uidl %s lines=%ld count=%d min_ms=%.3f median_ms=%.3f max_ms=%.3f each_ms=", transport(o), lines, repeat,
           sorted.front(), sorted[sorted.size() / 2], sorted.back());
    for (size_t i = 0; i < ms.size(); ++i)
        printf("%s%.3f", i ? "," : "", ms[i]);
    printf("\n");
    return 0;
}

// One login and STAT, then DELE of K messages spread evenly over the maildrop (every
// messages/K-th, starting with 1), then QUIT: the time from the first DELE to QUIT's reply
// (the session's own work and the commit: deletions and the cache), and QUIT's alone.
int run_dele_quit(const Options &o, const sockaddr_in &sa)
{
    Connection c;
    if (!open_and_login(c, sa, o))
        return 1;
    long messages = 0;
    if (!stat_count(c, messages))
        return 1;
    long want = std::min<long>(o.count ? o.count : 1000, messages);
    long step = want ? messages / want : 1;
    const long depth = std::max(1, o.pipeline);
    auto start = Clock::now();
    long sent = 0;
    for (long i = 0; i < want; ++i) {
        std::string batch;
        for (; sent < want && sent < i + depth; ++sent)
            batch += "DELE " + std::to_string(1 + sent * step) + "\r\n";
        if (!batch.empty() && !c.send(batch))
            return 1;
        if (!c.reply())
            return 1;
    }
    double dele_s = seconds_since(start);
    auto quit_start = Clock::now();
    if (!c.command("QUIT"))
        return 1;
    double total_s = seconds_since(start);
    double quit_s = seconds_since(quit_start);
    if (!c.wait_closed())
        return 1;
    printf("dele-quit %s messages=%ld deleted=%ld step=%ld pipeline=%ld dele_ms=%.2f quit_reply_ms=%.2f "
           "session_ms=%.2f\n",
           transport(o), messages, want, step, depth, dele_s * 1e3, quit_s * 1e3, total_s * 1e3);
    return 0;
}

// The user name of client `index` (1-based): a '#' in the name becomes the number.
std::string user_for_client(const std::string &pattern, int index)
{
    std::string name = pattern;
    size_t hash = name.find('#');
    if (hash != std::string::npos)
        name.replace(hash, 1, std::to_string(index));
    return name;
}

// C clients share K sessions (or handshakes); each client takes the next one until none is left.
int run_parallel(const Options &o, const sockaddr_in &sa, bool handshakes_only)
{
    int count = o.count ? o.count : 1000;
    std::atomic<int> next{0}, ok{0}, failed{0}, resumed{0};
    // Captures by reference, which holds because all threads are joined before the function
    // returns.
    auto worker = [&](int index) {
        Options mine = o;
        mine.user = user_for_client(o.user, index);
        // The session this client offers next, owned by this thread. It stays null without
        // --resume, so every handshake is then a full one; freeing null does nothing.
        SSL_SESSION *last = nullptr;
        // fetch_add returns the old value, so each session is handed out once: with count 3 the
        // values 0, 1 and 2 run, and each client stops at its first value of 3 or more.
        while (next.fetch_add(1) < count) {
            Connection c;
            bool good;
            if (handshakes_only) {
                // Reading the greeting also lets OpenSSL process TLS 1.3 tickets sent ahead of it,
                // which c.session() below depends on.
                good = c.open(sa, o.tls, o.timeout_s, last) && c.reply();
                if (good && c.resumed())
                    resumed.fetch_add(1);
                if (good && o.resume) {
                    // The handshake is over, so the old session can go. The new one is a reference
                    // of its own and outlives this connection.
                    SSL_SESSION_free(last);
                    last = c.session();
                }
                // No login took place, so no maildrop is held and there is no wait for the close.
                good = good && c.command("QUIT");
            } else
                good = c.open(sa, o.tls, o.timeout_s) && login(c, mine) && c.command("STAT") && c.command("QUIT") &&
                       c.wait_closed(); // this client's next session needs the maildrop free again
            (good ? ok : failed).fetch_add(1);
        }
        SSL_SESSION_free(last);
    };
    // Includes starting the threads, which weighs little once the count is large.
    auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < o.clients; ++i)
        threads.emplace_back(worker, i + 1);
    for (auto &t : threads)
        t.join();
    double s = seconds_since(start);
    printf("%s %s clients=%d count=%d ok=%d failed=%d resumed=%d seconds=%.3f per_s=%.1f\n",
           handshakes_only ? "handshakes" : "sessions", transport(o), o.clients, count, ok.load(), failed.load(),
           resumed.load(), s, ok.load() / s);
    // A failed session does not stop the others: it is counted, left out of the rate, and turns
    // the exit status to 1.
    return failed.load() ? 1 : 0;
}

// The value below which `share` of the sorted values lie (nearest rank).
double percentile(const std::vector<double> &sorted, double share)
{
    if (sorted.empty())
        return 0;
    size_t rank = static_cast<size_t>(share * static_cast<double>(sorted.size()) + 0.999999);
    rank = std::clamp<size_t>(rank, 1, sorted.size());
    return sorted[rank - 1];
}

// LIST's message count: the lines of its listing.
bool list_messages(Connection &c, long *messages)
{
    if (!c.command("LIST"))
        return false;
    std::string line;
    *messages = 0;
    for (long i = 0; i < (1L << 24); ++i) {
        if (!c.read_line(line))
            return false;
        if (line == ".")
            return true;
        ++*messages;
    }
    return false;
}

// C clients, each running sessions back to back for --seconds; every session's login latency
// (connect to the +OK of PASS) is kept, so the tail is the whole run's, not a sample's.
int run_load(const Options &o, const sockaddr_in &sa)
{
    struct Tally {
        std::vector<double> login_ms;
        int64_t payload = 0;
        int failed = 0;
        int retrieved = 0;
    };
    std::vector<Tally> tallies(static_cast<size_t>(o.clients));
    std::atomic<bool> stop{false};
    auto worker = [&](int index) {
        Tally &t = tallies[static_cast<size_t>(index - 1)];
        Options mine = o;
        mine.user = user_for_client(o.user, index);
        t.login_ms.reserve(4096);
        // Bounded: the clock stops it, and no client runs more than 10 million sessions.
        for (int n = 0; n < 10000000 && !stop.load(std::memory_order_relaxed); ++n) {
            Connection c(64 * 1024);
            const auto start = Clock::now();
            if (!c.open(sa, o.tls, o.timeout_s) || !login(c, mine)) {
                ++t.failed;
                std::this_thread::sleep_for(std::chrono::milliseconds(10)); // a refused client does not spin
                continue;
            }
            const double ms = seconds_since(start) * 1e3;
            long messages = 0;
            bool good = list_messages(c, &messages);
            const long want = o.count ? std::min<long>(o.count, messages) : messages;
            for (long i = 1; good && i <= want; ++i) {
                good = c.command("RETR " + std::to_string(i)) && c.read_multiline(&t.payload);
                t.retrieved += good ? 1 : 0;
            }
            good = good && c.command("QUIT") && c.wait_closed(); // the maildrop is free for this client's next session
            if (good)
                t.login_ms.push_back(ms);
            else
                ++t.failed;
        }
    };
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(o.clients));
    for (int i = 0; i < o.clients; ++i)
        threads.emplace_back(worker, i + 1);
    std::this_thread::sleep_for(std::chrono::seconds(o.seconds));
    stop = true;
    for (auto &t : threads)
        t.join();
    const double s = seconds_since(start);
    std::vector<double> all;
    int64_t payload = 0;
    long failed = 0, retrieved = 0;
    for (const Tally &t : tallies) {
        all.insert(all.end(), t.login_ms.begin(), t.login_ms.end());
        payload += t.payload;
        failed += t.failed;
        retrieved += t.retrieved;
    }
    std::sort(all.begin(), all.end());
    printf("load %s clients=%d seconds=%.1f sessions=%zu failed=%ld retrieved=%ld per_s=%.1f MB/s=%.1f "
           "login_p50_ms=%.3f login_p90_ms=%.3f login_p99_ms=%.3f login_max_ms=%.3f\n",
           transport(o), o.clients, s, all.size(), failed, retrieved, all.size() / s, payload / s / 1e6,
           percentile(all, 0.50), percentile(all, 0.90), percentile(all, 0.99), all.empty() ? 0.0 : all.back());
    return all.empty() ? 1 : 0;
}

// --clients sessions logged in and held idle for --seconds, then ended with QUIT. Logged in
// by 32 threads, each its share in turn; the sessions stay open in this process.
int run_idle(const Options &o, const sockaddr_in &sa)
{
    const int n = o.clients;
    std::vector<std::unique_ptr<Connection>> sessions(static_cast<size_t>(n));
    std::atomic<int> ok{0}, failed{0};
    const int loggers = std::min(n, 32);
    auto logger = [&](int first) {
        for (int i = first; i < n; i += loggers) {
            auto c = std::make_unique<Connection>(4096);
            Options mine = o;
            mine.user = user_for_client(o.user, i + 1);
            if (c->open(sa, o.tls, o.timeout_s) && login(*c, mine)) {
                sessions[static_cast<size_t>(i)] = std::move(c);
                ok.fetch_add(1);
            } else {
                failed.fetch_add(1);
            }
        }
    };
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < loggers; ++i)
        threads.emplace_back(logger, i);
    for (auto &t : threads)
        t.join();
    printf("idle held=%d failed=%d login_seconds=%.2f\n", ok.load(), failed.load(), seconds_since(start));
    fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(o.seconds));
    int quit = 0;
    for (auto &c : sessions)
        if (c && c->command("QUIT"))
            ++quit;
    printf("idle quit=%d of %d\n", quit, ok.load());
    return failed.load() || quit != ok.load() ? 1 : 0;
}

// The soft open-file limit raised to the hard one: thousands of sessions need thousands of sockets.
void raise_file_limit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        (void)setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    raise_file_limit();
    Options o = parse_args(argc, argv);
    if (o.mode == "raw-tcp")
        return run_raw_tcp(o);

    auto sa = loopback_address(o.host, o.port);
    if (!sa) {
        fprintf(stderr, "pop3_load: --host must be a loopback IPv4 address (127.x.x.x)\n");
        return 2;
    }
    bool needs_login = o.mode == "retr" || o.mode == "retr-all" || o.mode == "login" || o.mode == "sessions" ||
                       o.mode == "retr-quit" || o.mode == "stat" || o.mode == "load" || o.mode == "idle" ||
                       o.mode == "stat-after-delivery" || o.mode == "stat-after-update" ||
                       o.mode == "uidl" || o.mode == "dele-quit";
    if (needs_login && o.user.empty())
        usage("--user is required for this mode");
    if (o.mode == "retr")
        return run_retr(o, *sa);
    if (o.mode == "retr-all")
        return run_retr_all(o, *sa);
    if (o.mode == "login")
        return run_login(o, *sa);
    if (o.mode == "stat")
        return run_login(o, *sa, true);
    if (o.mode == "retr-quit")
        return run_retr_quit(o, *sa);
    if (o.mode == "stat-after-delivery")
        return run_stat_after_delivery(o, *sa);
    if (o.mode == "stat-after-update")
        return run_stat_after_update(o, *sa);
    if (o.mode == "uidl")
        return run_uidl(o, *sa);
    if (o.mode == "dele-quit")
        return run_dele_quit(o, *sa);
    if (o.mode == "sessions")
        return run_parallel(o, *sa, false);
    if (o.mode == "load")
        return run_load(o, *sa);
    if (o.mode == "idle")
        return run_idle(o, *sa);
    if (o.mode == "handshakes") {
        if (!o.tls)
            usage("handshakes needs --tls");
        return run_parallel(o, *sa, true);
    }
    usage("unknown mode");
}
