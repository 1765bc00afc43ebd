/* The fields of ServerSettings behind the rows of the settings table (platform/setting_table.h),
 * and the reads and writes every rule of the table is made of. One binding per row, in the
 * table's order; a row without a field of its own (the session-log directory, the connection
 * control entries and file) binds none.
 */
#pragma once

#include <cstdint>

#include "platform/setting_table.h"
#include "config/settings.h"

namespace cp {

// One row's field: at most one of the pointers is set.
struct SettingField {
    std::string_view keyword; // the row's, checked against the table when compiled
    std::atomic<int32_t> ServerSettings::*i32 = nullptr;
    std::atomic<uint32_t> ServerSettings::*u32 = nullptr;
    std::atomic<uint8_t> ServerSettings::*u8 = nullptr;
    std::atomic<int8_t> ServerSettings::*s8 = nullptr;
    ServerSettings::Text ServerSettings::*text = nullptr;
};

// The binding of `row` (a row of kSettingRows).
const SettingField &setting_field(const SettingRow &row);

// A number field's value as the field holds it (an 8-bit field from 0 to 255 or -128 to 127
// as its type says). 0 for a row without a number field.
int32_t setting_number(const ServerSettings &s, const SettingRow &row);
// Stores `value` in the row's number field, cut to the field's width. The ProfileBit rules
// are the caller's (they change one bit of default_profile).
void setting_store_number(ServerSettings &s, const SettingRow &row, int32_t value);
// The row's text field, or null.
ServerSettings::Text *setting_text(ServerSettings &s, const SettingRow &row);
const ServerSettings::Text *setting_text(const ServerSettings &s, const SettingRow &row);

// Sets or clears the row's profile bit.
void setting_store_profile_bit(ServerSettings &s, const SettingRow &row, bool on);

// Tells the TCP library the row's new value, as the row's TcpHandoff says (nothing for None).
void setting_hand_to_tcp(const ServerSettings &s, const SettingRow &row);

} // namespace cp
