/* The connection control list in memory: whole-list replacement under a mutex, lookups on a
 * snapshot (within the address's family a single address beats every range; otherwise the
 * narrowest range decides, the first of equal width winning), legacy REFUSE/ALLOW entries
 * (IPv4 only) and the display form.
 */
#include "config/acl.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <utility>

namespace cp {

// Readers take a shared pointer to an immutable vector and scan it after the mutex is released, so
// a list that has been replaced lives on until its last reader lets go. Writers build another
// vector and swap the pointer. IPv4 fields stay in network order and go through ntohl to be
// compared, while IPv6 bytes become 128-bit numbers. In both families a zero last address marks a
// single address, which the lookups test before any range arithmetic. That arithmetic needs first
// <= last, the order acl_normalise establishes.
std::shared_ptr<const std::vector<AclEntry>> AclList::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

// The vector is built before the lock is taken, so lookups do not wait while it is allocated.
void AclList::replace(std::vector<AclEntry> entries) {
    auto fresh = std::make_shared<const std::vector<AclEntry>>(std::move(entries));
    std::lock_guard lock(mutex_);
    entries_ = std::move(fresh);
}

// Copy, push and swap happen under one lock; otherwise two appends could start from the same
// vector and one entry would be lost. Each call copies the whole list.
void AclList::append(AclEntry entry) {
    std::lock_guard lock(mutex_);
    auto grown = std::make_shared<std::vector<AclEntry>>(*entries_);
    grown->push_back(std::move(entry));
    entries_ = std::move(grown);
}

void AclList::clear() { replace({}); }

namespace {

using Address6 = std::array<uint8_t, 16>;

bool is_zero(const Address6 &a) {
    for (uint8_t b : a)
        if (b != 0)
            return false;
    return true;
}

// The first byte ends up most significant, so numeric order is address order: ::1:2 becomes
// 0x10002.
unsigned __int128 number(const uint8_t *a) {
    unsigned __int128 n = 0;
    for (int i = 0; i < 16; ++i)
        n = (n << 8) | a[i];
    return n;
}

void append_ipv6(char *buffer, int size, const Address6 &address, const char *lead) {
    char text[INET6_ADDRSTRLEN] = "?";
    (void)inet_ntop(AF_INET6, address.data(), text, sizeof text);
    const size_t used = std::strlen(buffer);
    // Stops when no character fits before the NUL, which also keeps size - used from wrapping
    // below zero.
    if (used + 1 >= static_cast<size_t>(size))
        return;
    std::snprintf(buffer + used, size - used, "%s%s", lead, text);
}

} // namespace

void acl_normalise(AclEntry &entry) {
    if (entry.ipv6) {
        // A zero to6 means a single address; swapping it would move the address out of from6.
        if (!is_zero(entry.to6) && number(entry.to6.data()) < number(entry.from6.data()))
            std::swap(entry.from6, entry.to6);
        return;
    }
    if (entry.to != 0 && ntohl(entry.to) < ntohl(entry.from))
        std::swap(entry.from, entry.to);
}

bool acl_parse_ipv6_from(const char *text, AclEntry &entry) {
    if (!text)
        return false;
    std::string address(text);
    int bits = -1;
    if (size_t slash = address.find('/'); slash != std::string::npos) {
        const std::string digits = address.substr(slash + 1);
        address.resize(slash);
        // Three digits at most keep the sum below 1000, so it cannot overflow before the check
        // against 128.
        if (digits.empty() || digits.size() > 3)
            return false;
        bits = 0;
        for (char c : digits) {
            if (c < '0' || c > '9')
                return false;
            bits = bits * 10 + (c - '0');
        }
        if (bits > 128)
            return false;
    }
    Address6 from{};
    if (address.find(':') == std::string::npos || inet_pton(AF_INET6, address.c_str(), from.data()) != 1)
        return false;
    // The entry is written only from here on, so text that fails to parse leaves it unchanged.
    entry.ipv6 = true;
    entry.from = entry.to = 0;
    entry.prefix6 = bits;
    entry.to6 = Address6{};
    if (bits >= 0) {
        Address6 last = from;
        for (int i = 0; i < 16; ++i) {
            // For 2001:db8::/20, byte 2 has keep = 4 and mask 0xF0: 0x0d becomes 0x00 in from and
            // 0x0f in last, giving 2001:: to 2001:fff:ffff and so on.
            const int keep = bits - 8 * i; // bits of this byte inside the prefix
            const unsigned mask = keep >= 8 ? 0xFFu : keep <= 0 ? 0u : (0xFFu << (8 - keep)) & 0xFFu;
            from[i] = static_cast<uint8_t>(from[i] & mask);
            last[i] = static_cast<uint8_t>(from[i] | (~mask & 0xFFu));
        }
        entry.to6 = last;
    }
    entry.from6 = from;
    return true;
}

void acl_reset(AclList &list) { list.clear(); }

void acl_add_legacy(AclList &list, const char *text, uint32_t flags) {
    AclEntry entry;
    entry.flags = flags;
    entry.from = inet_addr(text ? text : "");
    unsigned char octets[4];
    std::memcpy(octets, &entry.from, 4);
    bool widen = false;
    for (unsigned char &octet : octets)
        if (octet == 0) {
            octet = 255;
            widen = true;
        }
    if (widen)
        std::memcpy(&entry.to, octets, 4);
    acl_normalise(entry);
    list.append(std::move(entry));
}

int acl_lookup(const AclList &list, uint32_t address, uint32_t *flags_out) {
    // Held until return, because best points into this vector.
    const auto snapshot = list.entries();
    const uint32_t a = ntohl(address);
    const AclEntry *best = nullptr;
    uint32_t best_width = 0;
    for (const AclEntry &entry : *snapshot) {
        if (entry.ipv6)
            continue;
        if (entry.to == 0) {
            // Returns at once, since no range may override a single address, not even one of width
            // 0.
            if (ntohl(entry.from) == a) {
                if (flags_out)
                    *flags_out = entry.flags;
                return 1;
            }
            continue;
        }
        const uint32_t from = ntohl(entry.from), to = ntohl(entry.to);
        if (from <= a && a <= to) {
            const uint32_t width = to - from;
            if (!best || width < best_width) {
                best = &entry;
                best_width = width;
            }
        }
    }
    // Without a match *flags_out keeps the caller's value.
    if (!best)
        return 0;
    if (flags_out)
        *flags_out = best->flags;
    return 1;
}

int acl_lookup6(const AclList &list, const uint8_t *address, uint32_t *flags_out) {
    if (!address)
        return 0;
    const auto snapshot = list.entries();
    const unsigned __int128 a = number(address);
    const AclEntry *best = nullptr;
    unsigned __int128 best_width = 0;
    for (const AclEntry &entry : *snapshot) {
        if (!entry.ipv6)
            continue;
        const unsigned __int128 from = number(entry.from6.data());
        // A /128 prefix has to6 equal to from6, so unless it is :: it is handled below as a range
        // of width 0 and loses to a single-address entry.
        if (is_zero(entry.to6)) {
            if (from == a) {
                if (flags_out)
                    *flags_out = entry.flags;
                return 1;
            }
            continue;
        }
        const unsigned __int128 to = number(entry.to6.data());
        if (from <= a && a <= to) {
            const unsigned __int128 width = to - from;
            if (!best || width < best_width) {
                best = &entry;
                best_width = width;
            }
        }
    }
    if (!best)
        return 0;
    if (flags_out)
        *flags_out = best->flags;
    return 1;
}

int acl_lookup_address(const AclList &list, const TcpAddress &address, uint32_t *flags_out) {
    if (address.family == 4) {
        uint32_t a;
        // The four bytes are copied unswapped because acl_lookup expects network order.
        std::memcpy(&a, address.bytes, 4);
        return acl_lookup(list, a, flags_out);
    }
    if (address.family == 6)
        return acl_lookup6(list, address.bytes, flags_out);
    return 0;
}

namespace {
void append_dotted(char *buffer, int size, uint32_t address, const char *lead) {
    unsigned char o[4];
    std::memcpy(o, &address, 4);
    size_t used = std::strlen(buffer);
    if (used + 1 >= static_cast<size_t>(size))
        return;
    std::snprintf(buffer + used, size - used, "%s%d.%d.%d.%d", lead, o[0], o[1], o[2], o[3]);
}
} // namespace

void acl_format_range(const AclEntry &entry, char *buffer, int size) {
    if (!buffer || size <= 0)
        return;
    // The append helpers find their place with strlen, so the buffer must be terminated first.
    buffer[0] = '\0';
    if (entry.ipv6) {
        append_ipv6(buffer, size, entry.from6, "");
        // Tested before to6, which a prefix also fills; otherwise a /32 would be shown as a range.
        if (entry.prefix6 >= 0) {
            const size_t used = std::strlen(buffer);
            if (used + 1 < static_cast<size_t>(size))
                std::snprintf(buffer + used, size - used, "/%d", entry.prefix6);
        } else if (!is_zero(entry.to6)) {
            // Two addresses of up to 45 characters, the separator and the NUL need 94 bytes,
            // within ACL_RANGE_TEXT_SIZE.
            append_ipv6(buffer, size, entry.to6, " - ");
        }
        return;
    }
    append_dotted(buffer, size, entry.from, "");
    if (entry.to != 0)
        append_dotted(buffer, size, entry.to, " - ");
}

} // namespace cp
