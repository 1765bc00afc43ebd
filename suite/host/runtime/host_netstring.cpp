/* Netstring framing: parsing from the start of a buffer, and encoding. */
#include "host_netstring.h"

namespace host {

// Reads a length digit by digit, then checks that the payload and its comma have arrived;
// netstring_encode writes the same form. Running out of bytes leaves the initial need_more status,
// so a caller can append more and parse again from the start.
NetstringParse netstring_parse(std::string_view buffer, size_t max_length) noexcept {
    NetstringParse r;
    size_t length = 0, i = 0;
    for (; i < buffer.size() && buffer[i] != ':'; ++i) {
        const char c = buffer[i];
        if (c < '0' || c > '9') {
            r.status = NetstringStatus::bad;
            r.reason = "length is not a decimal number";
            return r;
        }
        if (i == 1 && buffer[0] == '0') {
            r.status = NetstringStatus::bad;
            r.reason = "length with a leading zero";
            return r;
        }
        const size_t digit = static_cast<size_t>(c - '0');
        // Tests before multiplying, so length can neither pass max_length nor overflow. With a
        // maximum of 2048 and 204 read so far, a digit 8 passes (2040 / 10 = 204) but a 9 fails
        // (2039 / 10 = 203).
        if (digit > max_length || length > (max_length - digit) / 10) {
            r.status = NetstringStatus::bad;
            r.reason = "longer than allowed";
            return r;
        }
        length = length * 10 + digit;
    }
    if (i == buffer.size())
        return r; // still reading the length (or nothing yet)
    if (i == 0) {
        r.status = NetstringStatus::bad;
        r.reason = "no length";
        return r;
    }
    const size_t start = i + 1;
    if (buffer.size() - start < length + 1)
        return r;
    if (buffer[start + length] != ',') {
        r.status = NetstringStatus::bad;
        r.reason = "no comma after the payload";
        return r;
    }
    r.status = NetstringStatus::done;
    r.payload = buffer.substr(start, length);
    // For "5:hello," start is 2 and consumed is 8.
    r.consumed = start + length + 1;
    return r;
}

std::string netstring_encode(std::string_view payload) {
    std::string out = std::to_string(payload.size());
    out += ':';
    out += payload;
    out += ',';
    return out;
}

} // namespace host
