/* The connection control list in memory: whole-list replacement under a mutex, lookups on a
 * snapshot (a single address beats every range; otherwise the narrowest range decides, the
 * first of equal width winning), legacy REFUSE/ALLOW entries and the display form.
 */
#include "config/acl.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <utility>

namespace cp {

// Only the pointer is copied under the lock. The caller's reference keeps that vector alive and
// unchanged even if the list is replaced while it is being read.
std::shared_ptr<const std::vector<AclEntry>> AclList::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

void AclList::replace(std::vector<AclEntry> entries) {
    // Built before the lock is taken, so lookups do not wait for the allocation.
    auto fresh = std::make_shared<const std::vector<AclEntry>>(std::move(entries));
    std::lock_guard lock(mutex_);
    entries_ = std::move(fresh);
}

void AclList::append(AclEntry entry) {
    std::lock_guard lock(mutex_);
    // Entries are never changed in place, because snapshots may share them. The copy is made under
    // the lock so that two appends at once cannot lose one.
    auto grown = std::make_shared<std::vector<AclEntry>>(*entries_);
    grown->push_back(std::move(entry));
    entries_ = std::move(grown);
}

void AclList::clear() { replace({}); }

void acl_normalise(AclEntry &entry) {
    // Compared in host order, since network-order values do not sort by address on little-endian
    // machines. A `to` of 0 marks a single address and must not be swapped.
    if (entry.to != 0 && ntohl(entry.to) < ntohl(entry.from))
        std::swap(entry.from, entry.to);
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
    const auto snapshot = list.entries();
    const uint32_t a = ntohl(address);
    const AclEntry *best = nullptr;
    uint32_t best_width = 0;
    for (const AclEntry &entry : *snapshot) {
        if (entry.to == 0) {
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
    if (!best)
        return 0;
    if (flags_out)
        *flags_out = best->flags;
    return 1;
}

namespace {
void append_dotted(char *buffer, int size, uint32_t address, const char *lead) {
    unsigned char o[4];
    std::memcpy(o, &address, 4);
    size_t used = std::strlen(buffer);
    // No room is left beyond the terminator, so the text stays as it is; snprintf cuts a part that
    // fits only partly.
    if (used + 1 >= static_cast<size_t>(size))
        return;
    std::snprintf(buffer + used, size - used, "%s%d.%d.%d.%d", lead, o[0], o[1], o[2], o[3]);
}
} // namespace

void acl_format_range(const AclEntry &entry, char *buffer, int size) {
    if (!buffer || size <= 0)
        return;
    buffer[0] = '\0';
    append_dotted(buffer, size, entry.from, "");
    if (entry.to != 0)
        append_dotted(buffer, size, entry.to, " - ");
}

} // namespace cp
