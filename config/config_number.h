/* Numbers in configuration values, read as atoi reads them: leading white space, an optional
 * sign, digits; anything else gives 0. Out-of-range values saturate instead of overflowing.
 */
#pragma once

#include <climits>
#include <cstdint>
#include <cstdlib>

namespace cp {

inline int32_t config_atoi(const char *text) {
    if (!text)
        return 0;
    long long value = std::strtoll(text, nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

} // namespace cp
