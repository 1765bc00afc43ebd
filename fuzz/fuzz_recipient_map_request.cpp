/* Fuzz target: the recipient map's request framing and reply (netstring_parse,
 * recipient_map_reply), as the map's socket thread takes a client's bytes.
 *
 * Input: the bytes a client sends. Properties: a parse never consumes more than it holds or
 * hands out a payload outside it, and never a payload over the limit; a prefix of a whole
 * netstring asks for more, and the same bytes fed one at a time reach the verdict of the
 * whole; an encoded payload parses back to itself; every reply is one of the socketmap forms,
 * a single line, and names only the key asked.
 * Security: every byte is the client's.
 */
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_text_check.h"
#include "host_netstring.h"
#include "host_recipient_map.h"

namespace {

constexpr const char *kTarget = "fuzz_recipient_map_request";
constexpr size_t kLimit = host::RecipientMapServer::kMaxRequest;
using cp::fuzz::check;

host::RecipientAnswer stand_in(std::string_view name, std::string &user, std::string &error) {
    if (name == "bob") {
        user = "bob";
        return host::RecipientAnswer::found;
    }
    if (name == "broken") {
        error = "cannot read\r\nthe list";
        return host::RecipientAnswer::temporary;
    }
    error = "no such user";
    return host::RecipientAnswer::unknown;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 3 * kLimit)
        size = 3 * kLimit;
    // A heap copy of exactly `size` bytes, so that a read past it is caught.
    const std::vector<char> bytes(data, data + size);
    const std::string_view all(bytes.data(), bytes.size());

    // The socket thread's loop over a buffer of pipelined requests.
    size_t used = 0;
    for (int rounds = 0; rounds < 1000; ++rounds) {
        const std::string_view rest = all.substr(used);
        const host::NetstringParse p = host::netstring_parse(rest, kLimit);
        if (p.status != host::NetstringStatus::done)
            break;
        check(p.consumed > 0 && p.consumed <= rest.size(), kTarget, "consumed what it does not hold");
        check(p.payload.size() <= kLimit, kTarget, "payload over the limit");
        check(p.payload.data() >= rest.data() && p.payload.data() + p.payload.size() <= rest.data() + rest.size(),
              kTarget, "payload outside the buffer");
        const std::string reply = host::recipient_map_reply(p.payload, stand_in);
        check(starts_with(reply, "OK ") || reply == "NOTFOUND " || starts_with(reply, "TEMP ") ||
                  starts_with(reply, "PERM "),
              kTarget, "reply of no socketmap form");
        if (starts_with(reply, "TEMP ") || starts_with(reply, "PERM "))
            check(reply.find_first_of("\r\n") == std::string::npos, kTarget, "reason of more than one line");
        if (starts_with(reply, "OK "))
            check(std::string_view(reply).substr(3) == p.payload.substr(p.payload.find(' ') + 1), kTarget,
                  "OK names another than the key asked");
        const std::string framed = host::netstring_encode(reply);
        const host::NetstringParse back = host::netstring_parse(framed, framed.size());
        check(back.status == host::NetstringStatus::done && back.payload == reply && back.consumed == framed.size(),
              kTarget, "an encoded reply does not parse back");
        used += p.consumed;
    }

    // The first netstring fed one byte at a time reaches the verdict of the whole.
    const host::NetstringParse whole = host::netstring_parse(all, kLimit);
    std::vector<char> held;
    host::NetstringParse r = host::netstring_parse({}, kLimit);
    check(r.status == host::NetstringStatus::need_more, kTarget, "nothing is not a need for more");
    size_t fed = 0;
    while (fed < size && r.status == host::NetstringStatus::need_more) {
        held.push_back(bytes[fed++]);
        r = host::netstring_parse(std::string_view(held.data(), held.size()), kLimit);
    }
    check(r.status == whole.status, kTarget, "fed one byte at a time, another verdict");
    if (r.status == host::NetstringStatus::done)
        check(r.consumed == fed && r.payload == whole.payload && r.consumed == whole.consumed, kTarget,
              "fed one byte at a time, another netstring");
    return 0;
}
