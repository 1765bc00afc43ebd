/* The bindings of the settings table's rows to the fields of ServerSettings, and the plain
 * reads and writes of those fields (setting_fields.h). A binding out of the table's order or
 * missing does not compile.
 */
#include "config/setting_fields.h"

#include "module/module_state.h"
#include "module/threads.h"
#include "platform/tcpip.h"

namespace cp {
namespace {

using SS = ServerSettings;

// A row's position here is its only link to the table, since setting_field picks a binding by
// index. MARK_READ and DEFAULT_PROFILE share default_profile, so a plain number store through
// either row replaces the whole profile word; changing MARK_READ's bit alone takes
// setting_store_profile_bit.
constexpr SettingField kFields[] = {
    {.keyword = "SCRATCH", .text = &SS::scratch},
    {.keyword = "LOGFILE", .text = &SS::logfile},
    {.keyword = "SESSION_LOGGING"},
    {.keyword = "SESSION_LOGMODE", .s8 = &SS::session_logmode},
    {.keyword = "STACK", .i32 = &SS::stack},
    {.keyword = "FORM3", .i32 = &SS::form3},
    {.keyword = "TIMEOUT", .i32 = &SS::timeout},
    {.keyword = "SERVER_PORT", .i32 = &SS::server_port},
    {.keyword = "SWITCH"},
    {.keyword = "RFC1939_LIST", .i32 = &SS::rfc1939_list},
    {.keyword = "MARK_READ", .u32 = &SS::default_profile},
    {.keyword = "INTERFACE", .text = &SS::interface_addr},
    {.keyword = "REFUSE"},
    {.keyword = "ALLOW"},
    {.keyword = "POPALIAS_FILE", .text = &SS::popalias_file},
    {.keyword = "SSL_MODE", .u8 = &SS::ssl_mode},
    {.keyword = "SSL_CERTFILE", .text = &SS::ssl_certfile},
    {.keyword = "LOGIN_DISABLED", .u8 = &SS::login_disabled},
    {.keyword = "UIDL_NUL_LIST", .u8 = &SS::uidl_nul_list},
    {.keyword = "NEW_UIDS", .i32 = &SS::new_uids},
    {.keyword = "NO_NUL_PASSWORDS", .i32 = &SS::no_nul_passwords},
    {.keyword = "ACLS_FILE"},
    {.keyword = "DEFAULT_PROFILE", .u32 = &SS::default_profile},
    {.keyword = "SSLD_PORT", .i32 = &SS::ssld_port},
    {.keyword = "SSLD_INTERFACE", .text = &SS::ssld_interface},
    {.keyword = "MAX_SESSIONS_PER_ADDRESS", .i32 = &SS::max_sessions_per_address},
    {.keyword = "SESSION_LOGDAYS", .i32 = &SS::session_log_days},
    {.keyword = "APOP_DISABLED", .u8 = &SS::apop_disabled},
    {.keyword = "LOGIN_FAILURE_DELAY", .i32 = &SS::login_failure_delay},
    {.keyword = "ADDRESS_FAILURE_LIMIT", .i32 = &SS::address_failure_limit},
    {.keyword = "ADDRESS_FAILURE_WINDOW", .i32 = &SS::address_failure_window},
};

constexpr bool bound_in_order() {
    // The size test comes first so that the loop below cannot index past the end of kFields when a
    // binding is missing.
    if (std::size(kFields) != kSettingCount)
        return false;
    for (size_t i = 0; i < kSettingCount; ++i)
        if (kFields[i].keyword != kSettingRows[i].keyword)
            return false;
    return true;
}
static_assert(bound_in_order(), "every row of the settings table has its binding, in the table's order");

// The threads accept what the table accepts.
static_assert(SETTING_STACK_MIN == static_cast<int64_t>(STACK_SETTING_MIN) &&
              SETTING_STACK_MAX == static_cast<int64_t>(STACK_SETTING_MAX));

} // namespace

// No keyword is searched for: the lookup is right because the static_assert above holds both
// arrays to one order.
const SettingField &setting_field(const SettingRow &row) { return kFields[setting_index(row)]; }

int32_t setting_number(const ServerSettings &s, const SettingRow &row) {
    const SettingField &f = setting_field(row);
    if (f.i32)
        return (s.*f.i32).load();
    // A value above 2147483647 comes out negative; setting_store_number casts it back to the same
    // 32 bits.
    if (f.u32)
        return static_cast<int32_t>((s.*f.u32).load());
    if (f.u8)
        return (s.*f.u8).load();
    // The sign is kept: a stored byte 0xFF reads as -1 here, but as 255 from a u8 field.
    if (f.s8)
        return (s.*f.s8).load();
    // Text rows end here too, so 0 alone does not tell a number that is zero from a row without
    // one.
    return 0;
}

// There is no range check, so the caller checks first: 300 stored in a u8 field becomes 44, and
// 200 in an s8 field becomes -56. A row without a number field stores nothing and reports nothing.
void setting_store_number(ServerSettings &s, const SettingRow &row, int32_t value) {
    const SettingField &f = setting_field(row);
    if (f.i32)
        (s.*f.i32).store(value);
    else if (f.u32)
        (s.*f.u32).store(static_cast<uint32_t>(value));
    else if (f.u8)
        (s.*f.u8).store(static_cast<uint8_t>(value & 0xFF));
    else if (f.s8)
        (s.*f.s8).store(static_cast<int8_t>(value & 0xFF));
}

// Null means the row has no text field; an unset text still gives a non-null result whose load is
// null. Change the text through settings_set_text, which keeps the old copy alive for sessions
// still reading it.
ServerSettings::Text *setting_text(ServerSettings &s, const SettingRow &row) {
    const SettingField &f = setting_field(row);
    return f.text ? &(s.*f.text) : nullptr;
}

const ServerSettings::Text *setting_text(const ServerSettings &s, const SettingRow &row) {
    const SettingField &f = setting_field(row);
    return f.text ? &(s.*f.text) : nullptr;
}

// Each branch is one atomic read-modify-write, so the other profile bits survive: with bit 0x02, a
// profile of 0x05 becomes 0x07 when on and 0x05 again when off.
void setting_store_profile_bit(ServerSettings &s, const SettingRow &row, bool on) {
    if (on)
        s.default_profile |= row.profile_bit;
    else
        s.default_profile &= ~row.profile_bit;
}

// The value is read from the record, not passed in, so the field must be stored before this call.
void setting_hand_to_tcp(const ServerSettings &s, const SettingRow &row) {
    TcpInstance *tcp = module().tcp;
    switch (row.tcp) {
    case TcpHandoff::None: return;
    case TcpHandoff::Timeout: (void)tcp_set_global(tcp, TCP_GLOBAL_TIMEOUT, setting_number(s, row)); return;
    case TcpHandoff::LogMode:
        (void)tcp_set_global_logging(tcp, nullptr, "CP", static_cast<int8_t>(setting_number(s, row)));
        return;
    case TcpHandoff::LogDays: (void)tcp_set_global(tcp, TCP_GLOBAL_LOG_DAYS, setting_number(s, row)); return;
    // The text travels as a pointer in an integer argument, null when unset. Replaced texts are
    // retired rather than freed, so a pointer handed over earlier still points at a whole text.
    case TcpHandoff::Certificate: {
        const ServerSettings::Text *text = setting_text(s, row);
        (void)tcp_set_global(tcp, TCP_GLOBAL_CERTFILE, reinterpret_cast<intptr_t>(text ? text->load() : nullptr));
        return;
    }
    }
}

} // namespace cp
