/* The keyed configuration handlers: "Config.<KEYWORD>" names looked up in the settings table
 * (platform/setting_table.h), whose row says what a get and a set do, read and written against
 * ServerSettings, the TCP library and the connection control list, with
 * whole-file transfers for the file-valued settings and the "Config.Save" command.
 *
 * Security: data and buffers come from the host with their sizes; texts are read within the
 * given size and written within the buffer. File copies replace their target whole.
 */
#include "config/config_keyed.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <type_traits>

#include "config/acl.h"
#include "config/aliases.h"
#include "config/config_file.h"
#include "config/config_number.h"
#include "config/setting_fields.h"
#include "platform/setting_table.h"
#include "config/settings.h"
#include "config/settings_load.h"
#include "config/settings_save.h"
#include "module/module_state.h"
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

// The row of a "Config.<KEYWORD>" name, or null.
const SettingRow *key_row(const char *name) {
    if (!name || strncasecmp(name, "Config.", 7) != 0)
        return nullptr;
    return setting_row(name + 7);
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
    if (!config_copy_file(source, temp)) {
        (void)std::remove(temp); // the host made it for this copy: no empty file is left behind
        return CONFIG_COPY_FAILED;
    }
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

// The file a file-valued row's transfers reach: the alias file as the sessions resolve it
// (the default file when no name is set), else the setting's name resolved as its users do.
std::string row_file(const SettingRow &row, const char *value) {
    if (row.keyword == "POPALIAS_FILE")
        return alias_file_path();
    return config_setting_path(value);
}

int get_value(const SettingRow &row, void *buffer, SizeWord sw) {
    const ServerSettings &s = settings();
    const ServerSettings::Text *field = setting_text(s, row);
    switch (row.get) {
    case GetRule::NotAvailable: return CONFIG_NOT_AVAILABLE;
    case GetRule::Number: put_int(buffer, setting_number(s, row)); return CONFIG_DONE;
    case GetRule::Widened8: put_int(buffer, static_cast<int8_t>(setting_number(s, row) & 0xFF)); return CONFIG_DONE;
    case GetRule::ProfileBit: put_int(buffer, (s.default_profile & row.profile_bit) ? 1 : 0); return CONFIG_DONE;
    case GetRule::Text:
        if (const char *text = *field)
            put_text(buffer, sw.size, text, sw.size - 1);
        return CONFIG_DONE;
    case GetRule::TextOrEmpty: put_text(buffer, sw.size, or_empty(*field), sw.size - 1); return CONFIG_DONE;
    case GetRule::TcpLogDirectory: {
        char directory[BASE_PATH_MAX] = "";
        (void)tcp_get_global_logging(module().tcp, directory, sizeof directory);
        put_text(buffer, sw.size, directory, sw.size - 1);
        return CONFIG_DONE;
    }
    case GetRule::File: {
        const char *value = *field;
        return get_file_setting(value, row_file(row, value), buffer, sw);
    }
    case GetRule::AclFile:
        if (sw.kind != CV_TRANSFER_FILE)
            return CONFIG_BAD_SIZE;
        return transfer_out(config_base_path("CORVANEP.ACL").c_str(), buffer, sw.size);
    }
    return CONFIG_UNKNOWN_NAME;
}

int set_value(const SettingRow &row, const void *data, SizeWord sw, int32_t number) {
    ServerSettings &s = settings();
    ServerSettings::Text *field = setting_text(s, row);
    if ((row.set == SetRule::Number || row.set == SetRule::Low8) && row.range_by == RangeBy::Module &&
        (number < row.low || number > row.high))
        return CONFIG_OUT_OF_RANGE;
    int result = CONFIG_DONE;
    switch (row.set) {
    case SetRule::NotAvailable: return CONFIG_NOT_AVAILABLE;
    case SetRule::Number: setting_store_number(s, row, number); break;
    case SetRule::Low8: setting_store_number(s, row, number & 0xFF); break;
    case SetRule::ProfileBit: setting_store_profile_bit(s, row, number != 0); break;
    case SetRule::Text: result = set_saved_text(*field, data_text(data, sw.size)); break;
    case SetRule::TcpLogDirectory: {
        const std::string directory = data_text(data, sw.size);
        if (!settings_value_loads_whole(directory))
            return CONFIG_BAD_SIZE;
        (void)tcp_set_global_logging(module().tcp, directory.c_str(), "CP", -1);
        break;
    }
    case SetRule::AclEntry: acl_add_legacy(s.acl, data_text(data, sw.size).c_str(), row.set_acl_flags); break;
    case SetRule::File: result = set_file_setting(*field, row_file(row, field->load()), data, sw); break;
    case SetRule::AclFile: {
        if (sw.kind != CV_TRANSFER_FILE)
            return CONFIG_BAD_SIZE;
        const std::string acl = config_base_path("CORVANEP.ACL");
        const std::string source = data_text(data, sw.size);
        // A file that holds what CORVANEP.ACL holds already is not copied over it.
        std::string incoming, present;
        const bool same = config_read_file(source, incoming) && config_read_file(acl, present) && incoming == present;
        if (!same && !config_copy_file(source.c_str(), acl.c_str()))
            return CONFIG_COPY_FAILED;
        (void)acl_load(s.acl, acl.c_str());
        acl_baseline_take(); // the list and the file agree again
        break;
    }
    }
    // A file copied in changes no value; anything else is handed on as the row says.
    if (result == CONFIG_DONE)
        setting_hand_to_tcp(s, row);
    return result;
}

} // namespace

int config_get(intptr_t, intptr_t, intptr_t, const char *name, intptr_t, void *buffer, uint64_t size_word) noexcept {
    if (!name || strncasecmp(name, "Config.", 7) != 0)
        return CONFIG_UNKNOWN_NAME;
    const SettingRow *row = key_row(name);
    if (!row)
        return CONFIG_UNKNOWN_NAME;
    const SizeWord sw = split(size_word);
    if (sw.size < 0 && row->type != SETTING_FILE)
        return CONFIG_BAD_SIZE;
    if (row->type == SETTING_INT && sw.size < 4)
        return CONFIG_BUFFER_TOO_SMALL;
    if (!buffer)
        return CONFIG_BAD_SIZE;
    return get_value(*row, buffer, sw);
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
    const SettingRow *row = key_row(name);
    if (!row)
        return CONFIG_UNKNOWN_NAME;
    if (!data)
        return CONFIG_BAD_SIZE;
    const SizeWord sw = split(size_word);
    int32_t number = 0;
    if (row->type == SETTING_INT) {
        if (sw.kind == CV_TRANSFER_TEXT)
            number = config_atoi(data_text(data, sw.size).c_str());
        else if (sw.size != 4)
            return CONFIG_BAD_SIZE;
        else
            std::memcpy(&number, data, sizeof number);
    }
    const int result = set_value(*row, data, sw, number);
    if (result > 0)
        settings_changed(std::string(row->keyword).c_str());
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
