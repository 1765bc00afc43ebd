/* Module-wide state: the host table copy, the TCP instance, the run flags the host switches,
 * the count of active sessions and the six module locks.
 *
 * One instance per process, created at library load and kept until unload. The run flags are
 * single bytes read without a lock; active_sessions changes only under LOCK_SESSIONS.
 */
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/baselib.h"
#include "platform/host_interface.h"
#include "platform/tcpip.h"

namespace cp {

// The module locks, in creation order. Lock 1 is created and never entered.
enum ModuleLock : int {
    LOCK_UNUSED = 0,    // "deadlock.cp1.log"
    LOCK_ALIASES = 1,   // "deadlock.cp2.log": login alias file lookups
    LOCK_LOGFILE = 2,   // "deadlock.cp3.log": appends to the general log file
    LOCK_SESSIONS = 3,  // "deadlock.cp4.log": active_sessions
    LOCK_BLACKLIST = 4, // "deadlock.cp5.log": the short-term blacklist
    LOCK_ACCOUNTS = 5,  // "deadlock.cp6.log": the login-failure lock list
    LOCK_COUNT = 6
};

// Call-site numbers named in deadlock reports.
enum LockSite : int {
    SITE_LOG_APPEND = 4096,
    SITE_BLACKLIST_ADD = 4097,
    SITE_BLACKLIST_EXPIRE = 4098,
    SITE_ACCOUNT_IS_LOCKED = 4099,
    SITE_LOCK_ACCOUNT = 4100,
    SITE_ALIAS_LOOKUP = 4101,
    SITE_SESSION_END = 4102,
    SITE_SESSION_PAUSED = 4103,
    SITE_SESSION_TLS_FAILED = 4104,
    SITE_SESSION_LIMIT = 4106,
    SITE_BLACKLIST_CONTAINS = 4107,
    SITE_SESSION_REFUSED = 4108,
    SITE_ADMIN_BLACKLIST = 4109, // the administrator lists or clears the blacklist
    SITE_ADMIN_ACCOUNTS = 4110,  // the administrator lists or clears the account locks
    SITE_ADDRESS_LIMIT = 4111,   // the per-address session count of admission
};

struct ModuleState {
    HostInterface host{};               // private copy of the host's table
    TcpInstance *tcp = nullptr;         // from tcp_startup_ex
    std::atomic<uint8_t> server_enabled{1};
    std::atomic<uint32_t> disables{0};  // times the server was disabled: the listener reopens its
                                        // sockets after each, even one undone before it looked
    std::atomic<uint8_t> server_paused{0};
    std::atomic<uint32_t> active_sessions{0}; // changed under LOCK_SESSIONS only
    CsxLock locks[LOCK_COUNT]{};
    bool locks_ready = false;
    cv_object console = 0;              // the main console, 0 until created
    void *stats_panel = nullptr;        // from CreateStatisticsPanel
    int class_id = 0;                   // from RegisterObjectClass
};

// The one instance.
ModuleState &module();

// The host table copy (valid after _cpmi_init).
inline const HostInterface &host() { return module().host; }
inline const HostObjectInterface *host_objects() { return module().host.objects; }

// RAII holder of one module lock.
class LockGuard {
  public:
    LockGuard(ModuleLock lock, int site) : lock_(&module().locks[lock]) {
        csx_EnterCriticalSection(lock_, site, 0);
    }
    ~LockGuard() { csx_LeaveCriticalSection(lock_); }
    LockGuard(const LockGuard &) = delete;
    LockGuard &operator=(const LockGuard &) = delete;

  private:
    CsxLock *lock_;
};

// Creates the six locks (library load). Idempotent.
void create_module_locks();

} // namespace cp
