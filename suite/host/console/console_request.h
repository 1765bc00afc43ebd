/* A console request and response as the routes see them, apart from libmicrohttpd. */
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace host {

struct ConsoleRequest {
    std::string method, path;
    std::map<std::string, std::string> query;
    std::string host, cookie, origin, fetch_site, content_type;
    std::vector<std::pair<std::string, std::string>> form; // a POST's fields, in order
    bool body_too_large = false;
};

struct ConsoleResponse {
    int status = 200;
    std::string content_type = "text/html; charset=utf-8";
    std::string body;
    std::string location;
    std::string set_cookie;
};

// The fields of an application/x-www-form-urlencoded body ('+' is a space, %XX a byte); at
// most `max_fields`.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> parse_form(const std::string &body, size_t max_fields);
// The value of cookie `name` in a Cookie header, or "".
[[nodiscard]] std::string cookie_value(const std::string &header, const std::string &name);

} // namespace host
