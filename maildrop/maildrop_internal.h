/* Declarations shared between the maildrop's own files and its tests; nothing outside
 * maildrop/ includes this header.
 */
#pragma once

#include <cstdint>

#include "maildrop/maildrop_io.h"
#include "platform/object_types.h"

namespace cp::maildrop_detail {

// The date-key formula: a year below 80 counts as year + 100.
int64_t date_key_of(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t offset);
// The SINCE selector's key from the host's date record: the formula above plus the zone
// correction zone x 30 minutes (the host stores the written zone negated, in half hours).
uint32_t since_key(const HostDate &date);

} // namespace cp::maildrop_detail
