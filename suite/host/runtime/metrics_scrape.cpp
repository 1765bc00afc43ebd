// One scrape's figures, each from where it is kept.
#include "metrics_scrape.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "host_session_limit.h"
#include "host_objects.h"
#include "host_service.h"
#include "mail_services.h"
#include "platform/tcpip.h"
#include "platform/tcpip_service.h"

namespace host {
namespace {

// Counts the entries of /proc/self/fd, one for each open descriptor, leaving out "." and "..".
// Returns 0 when the directory cannot be opened.
int64_t count_fds() {
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir)
        return 0;
    int64_t n = 0;
    while (dirent *e = ::readdir(dir))
        if (e->d_name[0] != '.')
            ++n;
    ::closedir(dir);
    return n - 1; // the directory's own descriptor
}

// Scans /proc/stat for the btime key, whose value is the boot time in seconds since 1970. Returns
// 0 when the key is not found.
double boot_time_seconds() {
    std::ifstream in("/proc/stat");
    std::string key;
    double value = 0;
    while (in >> key) {
        if (key == "btime" && in >> value)
            return value;
        // Drops the rest of the line, so that the next word read is again the first of a line,
        // that is, a key.
        in.ignore(1 << 20, '\n');
    }
    return 0;
}

} // namespace

ProcessFigures process_figures() {
    ProcessFigures p;
    std::ifstream in("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold blanks and parentheses: the fields follow the last ')'.
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return p;
    // Skips the parenthesis and the blank after it, so that f[0] is field 3. f[11] and f[12] are
    // then fields 14 and 15, the user and system time in clock ticks.
    std::istringstream fields(text.substr(close + 2));
    std::string f[40];
    for (int i = 0; i < 40 && fields >> f[i]; ++i) {
    }
    // Field numbers of proc(5) minus 3 (state is f[0]).
    const long ticks = ::sysconf(_SC_CLK_TCK);
    const long page = ::sysconf(_SC_PAGESIZE);
    // A field that was not read is an empty string, on which stod and stoull throw. The catch
    // returns with known still false, and metrics_text then leaves the process families out.
    try {
        p.cpu_seconds = (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(ticks);
        p.threads = std::stoll(f[17]);
        // Field 22 counts ticks since boot: at 100 ticks a second, 250000 means 2500 seconds after
        // the boot time.
        p.start_time_seconds = boot_time_seconds() + std::stod(f[19]) / static_cast<double>(ticks);
        p.virtual_bytes = std::stoull(f[20]);
        // Field 24 counts pages, not bytes: 1000 pages of 4096 bytes give 4096000.
        p.resident_bytes = std::stoull(f[21]) * static_cast<uint64_t>(page);
    } catch (const std::exception &) {
        return p;
    }
    p.open_fds = count_fds();
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0)
        p.max_fds = static_cast<int64_t>(limit.rlim_cur);
    p.known = true;
    return p;
}

MetricsScrape metrics_gather(const ScrapeSources &sources) {
    MetricsScrape s;
    s.rows = stats_snapshot();
    s.sessions = metrics_snapshot();
    s.sessions_in_use = static_cast<int64_t>(objects_sessions().size());
    // The limit the module is handed at each connection ([Host] Max_Sessions, also after a
    // reload); the console's SessionLimit shows it as it was at start-up.
    s.session_limit = session_limit();
    const ServiceConfig config = service_config();
    s.stls_port = config.server_port;
    s.direct_port = config.ssld_port;
    s.now = static_cast<int64_t>(std::time(nullptr));
    s.certificate_not_after = metrics_certificate_not_after();
    s.certificate_loaded = s.certificate_not_after != 0;
    s.kernel_tls = tcp_kernel_tls_available() == 1;
    s.kernel_tls_stls = tcp_kernel_tls_connections(TCP_TLS_STLS);
    s.kernel_tls_direct = tcp_kernel_tls_connections(TCP_TLS_DIRECT);
    // Without a source the figure keeps its default of -1, which metrics_text leaves out.
    if (sources.account_locks)
        s.account_locks = sources.account_locks();
    std::vector<QueueEntry> jobs;
    std::string error;
    // A queue that cannot be listed leaves queue_known false, so the scrape shows no queue figures
    // instead of an empty queue.
    if (queue_list(jobs, error)) {
        s.queue_known = true;
        for (const QueueEntry &job : jobs)
            s.queue_jobs[job.attempts > 0 ? "retrying" : "new"]++;
    }
    const CredentialCacheCounts cache = mail_credential_cache_counts();
    s.cache_hits = cache.hits;
    s.cache_misses = cache.misses;
    s.process = process_figures();
    return s;
}

} // namespace host
