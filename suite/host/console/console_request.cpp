// Parsing the parts of a console request that the routes read: form bodies and cookies.
// Security: any bytes parse; nothing is read past the text given.
#include "console_request.h"

namespace host {
namespace {

// Turns raw request text into strings without rejecting malformed input. parse_form cuts a body at
// each '&', splits every part at its first '=' and passes both halves to decode, which uses
// hex_value to test the characters after a '%'. cookie_value walks a Cookie header on its own and
// returns the value undecoded.
int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string decode(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            // Both digits were checked above, so neither is -1: %4A gives 4 * 16 + 10 = 74, 'J'.
            // An incomplete or non-hex escape keeps its '%' as plain text.
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

std::vector<std::pair<std::string, std::string>> parse_form(const std::string &body, size_t max_fields) {
    std::vector<std::pair<std::string, std::string>> fields;
    size_t start = 0;
    // After a trailing '&' start equals the size, where substr is still valid and gives an empty
    // part, so no field is added.
    while (start <= body.size() && fields.size() < max_fields) {
        size_t end = body.find('&', start);
        std::string part = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty()) {
            size_t eq = part.find('=');
            // Splitting before decoding keeps an encoded %26 or %3D inside its value. Without '=',
            // eq is npos and the whole part becomes the name.
            fields.emplace_back(decode(part.substr(0, eq)), eq == std::string::npos ? "" : decode(part.substr(eq + 1)));
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return fields;
}

std::string cookie_value(const std::string &header, const std::string &name) {
    size_t pos = 0;
    while (pos < header.size()) {
        while (pos < header.size() && (header[pos] == ' ' || header[pos] == ';'))
            ++pos;
        size_t end = header.find(';', pos);
        std::string pair = header.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        size_t eq = pair.find('=');
        // The first matching pair wins, and its value may itself contain '='.
        if (eq != std::string::npos && pair.compare(0, eq, name) == 0 && eq == name.size())
            return pair.substr(eq + 1);
        if (end == std::string::npos)
            break;
        pos = end + 1;
    }
    return {};
}

} // namespace host
