/* The statistics rows the module keeps through the host's statistics service. The module
 * keeps no count of its own: every change is one UpdateStatistic call.
 */
#pragma once

namespace cp {

enum StatRow : int {
    STAT_TOTAL_CONNECTIONS = 2000,
    STAT_MESSAGE_DOWNLOADS = 2001,
    STAT_ABNORMAL_TERMINATIONS = 2002,
    STAT_CONNECTIONS_REFUSED = 2003, // refusals by the per-address session limit
    STAT_PASSWORD_FAILURES = 2004,
    STAT_MULTIPLE_PASSWORD_FAILURES = 2005,
    STAT_BLACKLIST_CURRENT = 2006,
    STAT_BLACKLIST_PEAK = 2007,
    STAT_REFUSED_SHORT_TERM = 2008,
    STAT_OVERFLOW_ATTACKS = 2009,
    STAT_STLS_FAILED = 2010,
    STAT_STLS_SUCCEEDED = 2011,
    STAT_DIRECT_TLS_FAILED = 2012,
    STAT_DIRECT_TLS_SUCCEEDED = 2013,
    STAT_LOGIN_FAILURES_DELAYED = 2014,  // failed logins answered after Login_Failure_Delay
    STAT_ADDRESSES_BLACKLISTED = 2015,   // addresses blacklisted for failed logins across sessions
    STAT_LAST = STAT_ADDRESSES_BLACKLISTED,
};

// Applies `value` to a row (a no-op before the panel exists).
void stat_update(StatRow row, int value);

} // namespace cp
