/* The connection control list: IPv4 and IPv6 address ranges with refuse / plaintext-login /
 * whitelist flags, stored in CORVANEP.ACL. An IPv4 entry decides for IPv4 clients only and an
 * IPv6 entry for IPv6 clients only; within each family a single address beats every range and
 * otherwise the narrowest range decides.
 *
 * Security: a file line of any bytes parses without reading past it. Lookups run on the
 * listener thread while the keyed interface may replace the module's list on the host's
 * thread: AclList swaps its entries under an internal mutex, so a lookup sees either the old
 * or the new list whole.
 */
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/tcpip.h"

namespace cp {

enum AclFlag : uint32_t {
    ACL_REFUSE = 0x1,
    ACL_ALLOW_PLAINTEXT = 0x2,
    ACL_WHITELIST = 0x4,
};

struct AclEntry {
    uint32_t flags = 0;
    uint32_t from = 0;     // network byte order
    uint32_t to = 0;       // network byte order; 0: the single address `from`
    std::string comment;   // empty: none
    // An IPv6 entry (`ipv6` set; `from` and `to` stay 0): its first address, and its last one
    // (all zero: the single address `from6`). `prefix6` is the prefix length when the entry
    // was given as "address/bits" (then `to6` is the prefix's last address, and the entry is
    // written back in that form); -1 otherwise.
    bool ipv6 = false;
    std::array<uint8_t, 16> from6{};
    std::array<uint8_t, 16> to6{};
    int prefix6 = -1;
};

// The longest display form of acl_format_range, with its NUL (two IPv6 addresses).
constexpr int ACL_RANGE_TEXT_SIZE = 96;

class AclList {
  public:
    // A snapshot of the entries (cheap: shared, immutable).
    std::shared_ptr<const std::vector<AclEntry>> entries() const;
    void replace(std::vector<AclEntry> entries);
    void append(AclEntry entry);
    void clear();

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<const std::vector<AclEntry>> entries_ = std::make_shared<const std::vector<AclEntry>>();
};

void acl_normalise(AclEntry &entry);
// Empties the list.
void acl_reset(AclList &list);
// 1 when the file was read (the list replaced by its entries), 0 when it could not be opened
// (the list is left empty). A name without '/', '\' or ':' lies in the base directory.
int acl_load(AclList &list, const char *name);
// The text acl_save writes for the list: one line per entry.
std::string acl_file_text(const AclList &list);
// 1 when written, 0 when the file could not be created.
int acl_save(const AclList &list, const char *name);
// Adds an entry from a legacy REFUSE/ALLOW dotted value (0 octets widen to 255).
void acl_add_legacy(AclList &list, const char *text, uint32_t flags);
// 1 when an IPv4 entry applies to `address` (network order), with its flags in *flags_out.
int acl_lookup(const AclList &list, uint32_t address, uint32_t *flags_out);
// The same for an IPv6 address (16 bytes) among the IPv6 entries.
int acl_lookup6(const AclList &list, const uint8_t *address, uint32_t *flags_out);
// The lookup of the address's own family (family 0, no address: nothing applies).
int acl_lookup_address(const AclList &list, const TcpAddress &address, uint32_t *flags_out);
// "a.b.c.d" or "a.b.c.d - e.f.g.h"; for IPv6 "2001:db8::1", "2001:db8::/32" or
// "2001:db8::1 - 2001:db8::9", into buffer (ACL_RANGE_TEXT_SIZE bytes hold every form).
void acl_format_range(const AclEntry &entry, char *buffer, int size);
// IPv6 text, or "address/bits", into an entry's range (from6, to6, prefix6; `ipv6` set);
// false when the text is neither. The entry's other fields are left alone.
bool acl_parse_ipv6_from(const char *text, AclEntry &entry);
// One file line (line end removed) to an entry; false when the line is ignored.
bool acl_parse_line(const char *line, AclEntry &out);
// One entry to a file line, without the line end.
std::string acl_format_line(const AclEntry &entry);

} // namespace cp
