/* The keyed configuration handlers: "Config.<KEYWORD>" names looked up in one table, read
 * and written against ServerSettings, the TCP library and the connection control list, with
 * whole-file transfers for the file-valued settings and the "Config.Save" command.
 *
 * Security: data and buffers come from the host with their sizes; texts are read within the
 * given size and written within the buffer. File copies replace their target whole.
 */
#include "config/config_keyed.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <strings.h>
#include <type_traits>

#include "config/acl.h"
#include "config/aliases.h"
#include "config/config_file.h"
#include "config/config_number.h"
#include "config/settings.h"
#include "config/settings_load.h"
#include "config/settings_save.h"
#include "module/module_state.h"
#include "module/threads.h"
#include "platform/baselib.h"
#include "platform/host_interface.h"
#include "platform/tcpip.h"

namespace cp {

static_assert(std::is_convertible_v<decltype(&config_get), ConfigGetFn>);
static_assert(std::is_convertible_v<decltype(&config_describe), ConfigDescribeFn>);
static_assert(std::is_convertible_v<decltype(&config_set), ConfigSetFn>);
static_assert(std::is_convertible_v<decltype(&config_command), ConfigCommandFn>);

namespace {

constexpr int TEMP_NAME_CHARS = 258;
constexpr size_t DESCRIBE_ANSWER_SIZE = 280;

enum KeyType : int { KEY_TEXT = 1, KEY_INT = 4, KEY_FILE = 13 };

enum KeyIndex : int {
    KEY_SCRATCH,
    KEY_LOGFILE,
    KEY_SESSION_LOGGING,
    KEY_SESSION_LOGMODE,
    KEY_STACK,
    KEY_FORM3,
    KEY_TIMEOUT,
    KEY_SERVER_PORT,
    KEY_SWITCH,
    KEY_RFC1939_LIST,
    KEY_MARK_READ,
    KEY_INTERFACE,
    KEY_REFUSE,
    KEY_ALLOW,
    KEY_POPALIAS_FILE,
    KEY_SSL_MODE,
    KEY_SSL_CERTFILE,
    KEY_LOGIN_DISABLED,
    KEY_UIDL_NUL_LIST,
    KEY_NEW_UIDS,
    KEY_NO_NUL_PASSWORDS,
    KEY_ACLS_FILE,
    KEY_DEFAULT_PROFILE,
    KEY_SSLD_PORT,
    KEY_SSLD_INTERFACE,
    KEY_MAX_SESSIONS_PER_ADDRESS,
    KEY_SESSION_LOGDAYS,
    KEY_APOP_DISABLED,
    KEY_LOGIN_FAILURE_DELAY,
    KEY_ADDRESS_FAILURE_LIMIT,
    KEY_ADDRESS_FAILURE_WINDOW,
    KEY_COUNT
};

struct KeyedName {
    const char *keyword;
    KeyType type;
};

// Indexed by KeyIndex.
constexpr KeyedName kKeys[KEY_COUNT] = {
    {"SCRATCH", KEY_TEXT},        {"LOGFILE", KEY_TEXT},        {"SESSION_LOGGING", KEY_TEXT},
    {"SESSION_LOGMODE", KEY_INT}, {"STACK", KEY_INT},           {"FORM3", KEY_INT},
    {"TIMEOUT", KEY_INT},         {"SERVER_PORT", KEY_INT},     {"SWITCH", KEY_INT},
    {"RFC1939_LIST", KEY_INT},    {"MARK_READ", KEY_INT},       {"INTERFACE", KEY_TEXT},
    {"REFUSE", KEY_TEXT},         {"ALLOW", KEY_TEXT},          {"POPALIAS_FILE", KEY_FILE},
    {"SSL_MODE", KEY_INT},        {"SSL_CERTFILE", KEY_FILE},   {"LOGIN_DISABLED", KEY_INT},
    {"UIDL_NUL_LIST", KEY_INT},   {"NEW_UIDS", KEY_INT},        {"NO_NUL_PASSWORDS", KEY_INT},
    {"ACLS_FILE", KEY_FILE},      {"DEFAULT_PROFILE", KEY_INT}, {"SSLD_PORT", KEY_INT},
    {"SSLD_INTERFACE", KEY_TEXT}, {"MAX_SESSIONS_PER_ADDRESS", KEY_INT},
    {"SESSION_LOGDAYS", KEY_INT}, {"APOP_DISABLED", KEY_INT},
    {"LOGIN_FAILURE_DELAY", KEY_INT}, {"ADDRESS_FAILURE_LIMIT", KEY_INT},
    {"ADDRESS_FAILURE_WINDOW", KEY_INT},
};

// The table index of a "Config.<KEYWORD>" name, or -1.
int key_index(const char *name) {
    if (!name || strncasecmp(name, "Config.", 7) != 0)
        return -1;
    for (int i = 0; i < KEY_COUNT; ++i)
        if (strcasecmp(name + 7, kKeys[i].keyword) == 0)
            return i;
    return -1;
}

struct SizeWord {
    int32_t size;  // low half, read as a signed number
    uint32_t kind; // high half: the transfer kind
};

SizeWord split(uint64_t word) {
    return {static_cast<int32_t>(static_cast<uint32_t>(word & 0xFFFFFFFFu)), static_cast<uint32_t>(word >> 32)};
}

// Copies at most `limit` characters of text and a terminator into a buffer of `capacity`
// bytes (nothing at all when it has none).
void put_text(void *buffer, int32_t capacity, const char *text, int limit) {
    if (capacity <= 0)
        return;
    char *out = static_cast<char *>(buffer);
    size_t n = std::min({std::strlen(text), static_cast<size_t>(std::max(limit, 0)),
                         static_cast<size_t>(capacity - 1)});
    std::memcpy(out, text, n);
    out[n] = '\0';
}

void put_int(void *buffer, int32_t value) { std::memcpy(buffer, &value, sizeof value); }

// A text setting's current text, "" when unset (loaded once).
const char *or_empty(const ServerSettings::Text &field) {
    const char *text = field;
    return text ? text : "";
}

// The text of a set's data: at most `size` bytes up to the first NUL (all of it up to the NUL
// when no size is given).
std::string data_text(const void *data, int32_t size) {
    const char *text = static_cast<const char *>(data);
    size_t n = size > 0 ? strnlen(text, static_cast<size_t>(size)) : std::strlen(text);
    return std::string(text, n);
}

// Copies `source` to a fresh temporary file of the host and writes its name into the buffer.
// A negative size means the host gave none: the name then takes at most 258 characters.
int transfer_out(const char *source, void *buffer, int32_t size) {
    if (size == 0)
        return CONFIG_BAD_SIZE;
    char temp[BASE_PATH_MAX] = "";
    if (!host().RunHostUtility || !host().RunHostUtility(HOST_UTILITY_TEMPFILE, temp, 0) || !temp[0])
        return CONFIG_COPY_FAILED;
    temp[sizeof temp - 1] = '\0';
    if (!config_copy_file(source, temp))
        return CONFIG_COPY_FAILED;
    put_text(buffer, size > 0 ? size : TEMP_NAME_CHARS + 1, temp, TEMP_NAME_CHARS);
    return CONFIG_DONE;
}

// The get of a file-valued setting: with transfer kind 13 a copy of its file (`file`: the
// name resolved as the setting's users resolve it), else its name.
int get_file_setting(const char *value, const std::string &file, void *buffer, SizeWord sw) {
    if (sw.kind == CV_TRANSFER_FILE) {
        if (file.empty() || !check_existence(file.c_str()))
            return CONFIG_NO_FILE;
        return transfer_out(file.c_str(), buffer, sw.size);
    }
    if (sw.size <= 0)
        return CONFIG_BAD_SIZE;
    if (value)
        put_text(buffer, sw.size, value, sw.size - 2);
    return CONFIG_DONE;
}

// The set of a text setting that the saver writes to CORVANE.INI: a text the loader could
// not read back whole (too long for its field, a line end, blanks at an end) is refused, so
// that a save and a restart never cut a value or add a setting of their own.
int set_saved_text(ServerSettings::Text &field, const std::string &text) {
    if (!settings_value_loads_whole(text))
        return CONFIG_BAD_SIZE;
    settings_set_text(field, text.c_str());
    return CONFIG_DONE;
}

// The set of a file-valued setting: with transfer kind 13 the named file is copied over the
// setting's file (`file`, as for a get; the name stays); otherwise the data becomes the new
// name.
int set_file_setting(ServerSettings::Text &field, const std::string &file, const void *data, SizeWord sw) {
    if (sw.kind == CV_TRANSFER_FILE) {
        const std::string source = data_text(data, sw.size);
        const std::string &target = file;
        if (target.empty() || !config_copy_file(source.c_str(), target.c_str()))
            return CONFIG_COPY_FAILED;
        return CONFIG_FILE_TRANSFERRED;
    }
    if (sw.size == 0 && sw.kind != CV_TRANSFER_TEXT)
        return CONFIG_BAD_SIZE;
    return set_saved_text(field, data_text(data, sw.size));
}

int get_value(int index, void *buffer, SizeWord sw) {
    ServerSettings &s = settings();
    switch (index) {
    case KEY_SCRATCH:
        if (const char *scratch = s.scratch)
            put_text(buffer, sw.size, scratch, sw.size - 1);
        return CONFIG_DONE;
    case KEY_INTERFACE:
        put_text(buffer, sw.size, or_empty(s.interface_addr), sw.size - 1);
        return CONFIG_DONE;
    case KEY_SSLD_INTERFACE:
        put_text(buffer, sw.size, or_empty(s.ssld_interface), sw.size - 1);
        return CONFIG_DONE;
    case KEY_SESSION_LOGGING: {
        char directory[BASE_PATH_MAX] = "";
        (void)tcp_get_global_logging(module().tcp, directory, sizeof directory);
        put_text(buffer, sw.size, directory, sw.size - 1);
        return CONFIG_DONE;
    }
    case KEY_LOGFILE:
        return get_file_setting(s.logfile, config_setting_path(s.logfile), buffer, sw);
    case KEY_POPALIAS_FILE:
        return get_file_setting(s.popalias_file, alias_file_path(), buffer, sw);
    case KEY_SSL_CERTFILE:
        return get_file_setting(s.ssl_certfile, config_setting_path(s.ssl_certfile), buffer, sw);
    case KEY_ACLS_FILE:
        if (sw.kind != CV_TRANSFER_FILE)
            return CONFIG_BAD_SIZE;
        return transfer_out(config_base_path("CORVANEP.ACL").c_str(), buffer, sw.size);
    case KEY_SESSION_LOGMODE: put_int(buffer, s.session_logmode); return CONFIG_DONE;
    case KEY_STACK: put_int(buffer, s.stack); return CONFIG_DONE;
    case KEY_TIMEOUT: put_int(buffer, s.timeout); return CONFIG_DONE;
    case KEY_SERVER_PORT: put_int(buffer, s.server_port); return CONFIG_DONE;
    case KEY_RFC1939_LIST: put_int(buffer, s.rfc1939_list); return CONFIG_DONE;
    case KEY_MARK_READ: put_int(buffer, (s.default_profile & PROFILE_MARK_READ) ? 1 : 0); return CONFIG_DONE;
    case KEY_SSL_MODE: put_int(buffer, static_cast<int8_t>(s.ssl_mode)); return CONFIG_DONE;
    case KEY_LOGIN_DISABLED: put_int(buffer, static_cast<int8_t>(s.login_disabled)); return CONFIG_DONE;
    case KEY_UIDL_NUL_LIST: put_int(buffer, static_cast<int8_t>(s.uidl_nul_list)); return CONFIG_DONE;
    case KEY_NEW_UIDS: put_int(buffer, s.new_uids); return CONFIG_DONE;
    case KEY_NO_NUL_PASSWORDS: put_int(buffer, s.no_nul_passwords); return CONFIG_DONE;
    case KEY_DEFAULT_PROFILE: put_int(buffer, static_cast<int32_t>(s.default_profile)); return CONFIG_DONE;
    case KEY_SSLD_PORT: put_int(buffer, s.ssld_port); return CONFIG_DONE;
    case KEY_MAX_SESSIONS_PER_ADDRESS: put_int(buffer, s.max_sessions_per_address); return CONFIG_DONE;
    case KEY_SESSION_LOGDAYS: put_int(buffer, s.session_log_days); return CONFIG_DONE;
    case KEY_APOP_DISABLED: put_int(buffer, static_cast<int8_t>(s.apop_disabled)); return CONFIG_DONE;
    case KEY_LOGIN_FAILURE_DELAY: put_int(buffer, s.login_failure_delay); return CONFIG_DONE;
    case KEY_ADDRESS_FAILURE_LIMIT: put_int(buffer, s.address_failure_limit); return CONFIG_DONE;
    case KEY_ADDRESS_FAILURE_WINDOW: put_int(buffer, s.address_failure_window); return CONFIG_DONE;
    case KEY_FORM3:
    case KEY_SWITCH:
    case KEY_REFUSE:
    case KEY_ALLOW:
        return CONFIG_NOT_AVAILABLE;
    default:
        return CONFIG_UNKNOWN_NAME;
    }
}

int set_value(int index, const void *data, SizeWord sw, int32_t number) {
    ServerSettings &s = settings();
    TcpInstance *tcp = module().tcp;
    switch (index) {
    case KEY_SCRATCH: return set_saved_text(s.scratch, data_text(data, sw.size));
    case KEY_INTERFACE: return set_saved_text(s.interface_addr, data_text(data, sw.size));
    case KEY_SSLD_INTERFACE: return set_saved_text(s.ssld_interface, data_text(data, sw.size));
    case KEY_SESSION_LOGGING: {
        const std::string directory = data_text(data, sw.size);
        if (!settings_value_loads_whole(directory))
            return CONFIG_BAD_SIZE;
        (void)tcp_set_global_logging(tcp, directory.c_str(), "CP", -1);
        return CONFIG_DONE;
    }
    case KEY_SESSION_LOGMODE:
        s.session_logmode = static_cast<int8_t>(number & 0xFF);
        (void)tcp_set_global_logging(tcp, nullptr, "CP", s.session_logmode);
        return CONFIG_DONE;
    case KEY_STACK:
        if (!stack_setting_valid(number))
            return CONFIG_OUT_OF_RANGE;
        s.stack = number;
        return CONFIG_DONE;
    case KEY_TIMEOUT:
        s.timeout = number;
        (void)tcp_set_global(tcp, TCP_GLOBAL_TIMEOUT, s.timeout);
        return CONFIG_DONE;
    case KEY_SERVER_PORT: s.server_port = number; return CONFIG_DONE;
    case KEY_RFC1939_LIST: s.rfc1939_list = number; return CONFIG_DONE;
    case KEY_MARK_READ:
        if (number)
            s.default_profile |= PROFILE_MARK_READ;
        else
            s.default_profile &= ~static_cast<uint32_t>(PROFILE_MARK_READ);
        return CONFIG_DONE;
    case KEY_REFUSE: acl_add_legacy(s.acl, data_text(data, sw.size).c_str(), ACL_REFUSE); return CONFIG_DONE;
    case KEY_ALLOW: acl_add_legacy(s.acl, data_text(data, sw.size).c_str(), ACL_ALLOW_PLAINTEXT); return CONFIG_DONE;
    case KEY_LOGFILE: return set_file_setting(s.logfile, config_setting_path(s.logfile), data, sw);
    case KEY_POPALIAS_FILE: return set_file_setting(s.popalias_file, alias_file_path(), data, sw);
    case KEY_SSL_CERTFILE: {
        int result = set_file_setting(s.ssl_certfile, config_setting_path(s.ssl_certfile), data, sw);
        if (result == CONFIG_DONE)
            (void)tcp_set_global(tcp, TCP_GLOBAL_CERTFILE, reinterpret_cast<intptr_t>(s.ssl_certfile.load()));
        return result;
    }
    case KEY_ACLS_FILE: {
        if (sw.kind != CV_TRANSFER_FILE)
            return CONFIG_BAD_SIZE;
        const std::string acl = config_base_path("CORVANEP.ACL");
        if (!config_copy_file(data_text(data, sw.size).c_str(), acl.c_str()))
            return CONFIG_COPY_FAILED;
        (void)acl_load(s.acl, acl.c_str());
        return CONFIG_DONE;
    }
    case KEY_SSL_MODE: s.ssl_mode = static_cast<uint8_t>(number & 0xFF); return CONFIG_DONE;
    case KEY_LOGIN_DISABLED: s.login_disabled = static_cast<uint8_t>(number & 0xFF); return CONFIG_DONE;
    case KEY_UIDL_NUL_LIST: s.uidl_nul_list = static_cast<uint8_t>(number & 0xFF); return CONFIG_DONE;
    case KEY_NEW_UIDS: s.new_uids = number; return CONFIG_DONE;
    case KEY_NO_NUL_PASSWORDS: s.no_nul_passwords = number; return CONFIG_DONE;
    case KEY_DEFAULT_PROFILE: s.default_profile = static_cast<uint32_t>(number); return CONFIG_DONE;
    case KEY_SSLD_PORT: s.ssld_port = number; return CONFIG_DONE;
    case KEY_MAX_SESSIONS_PER_ADDRESS: s.max_sessions_per_address = number; return CONFIG_DONE;
    case KEY_SESSION_LOGDAYS:
        s.session_log_days = number;
        (void)tcp_set_global(tcp, TCP_GLOBAL_LOG_DAYS, s.session_log_days);
        return CONFIG_DONE;
    case KEY_APOP_DISABLED: s.apop_disabled = static_cast<uint8_t>(number & 0xFF); return CONFIG_DONE;
    case KEY_LOGIN_FAILURE_DELAY:
        if (number < 0 || number > LOGIN_FAILURE_DELAY_MAX)
            return CONFIG_OUT_OF_RANGE;
        s.login_failure_delay = number;
        return CONFIG_DONE;
    case KEY_ADDRESS_FAILURE_LIMIT:
        if (number < 0)
            return CONFIG_OUT_OF_RANGE;
        s.address_failure_limit = number;
        return CONFIG_DONE;
    case KEY_ADDRESS_FAILURE_WINDOW:
        if (number < 1)
            return CONFIG_OUT_OF_RANGE;
        s.address_failure_window = number;
        return CONFIG_DONE;
    case KEY_FORM3:
    case KEY_SWITCH:
        return CONFIG_NOT_AVAILABLE;
    default:
        return CONFIG_UNKNOWN_NAME;
    }
}

} // namespace

int config_get(intptr_t, intptr_t, intptr_t, const char *name, intptr_t, void *buffer, uint64_t size_word) noexcept {
    if (!name || strncasecmp(name, "Config.", 7) != 0)
        return CONFIG_UNKNOWN_NAME;
    const int index = key_index(name);
    if (index < 0)
        return CONFIG_UNKNOWN_NAME;
    const SizeWord sw = split(size_word);
    const KeyType type = kKeys[index].type;
    if (sw.size < 0 && type != KEY_FILE)
        return CONFIG_BAD_SIZE;
    if (type == KEY_INT && sw.size < 4)
        return CONFIG_BUFFER_TOO_SMALL;
    if (!buffer)
        return CONFIG_BAD_SIZE;
    return get_value(index, buffer, sw);
}

int config_describe(intptr_t, intptr_t, intptr_t, const char *, intptr_t, void *answer280) noexcept {
    if (answer280)
        std::memset(answer280, 0, DESCRIBE_ANSWER_SIZE);
    return CONFIG_UNKNOWN_NAME;
}

int config_set(intptr_t, intptr_t, intptr_t, const char *name, intptr_t, const void *data,
               uint64_t size_word) noexcept {
    if (!name || strncasecmp(name, "Config.", 7) != 0)
        return CONFIG_UNKNOWN_NAME;
    const int index = key_index(name);
    if (index < 0)
        return CONFIG_UNKNOWN_NAME;
    if (!data)
        return CONFIG_BAD_SIZE;
    const SizeWord sw = split(size_word);
    int32_t number = 0;
    if (kKeys[index].type == KEY_INT) {
        if (sw.kind == CV_TRANSFER_TEXT)
            number = config_atoi(data_text(data, sw.size).c_str());
        else if (sw.size != 4)
            return CONFIG_BAD_SIZE;
        else
            std::memcpy(&number, data, sizeof number);
    }
    const int result = set_value(index, data, sw, number);
    if (result > 0)
        settings_changed(kKeys[index].keyword);
    return result;
}

int config_command(intptr_t, intptr_t, intptr_t, const char *command, intptr_t, intptr_t, intptr_t, intptr_t,
                   intptr_t, intptr_t) noexcept {
    if (!command || strcasecmp(command, "Config.Save") != 0)
        return CONFIG_UNKNOWN_COMMAND;
    save_settings();
    return CONFIG_DONE;
}

} // namespace cp
