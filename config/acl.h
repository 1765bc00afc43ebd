/* The connection control list: IPv4 address ranges with refuse / plaintext-login /
 * whitelist flags, stored in CORVANEP.ACL.
 *
 * Security: a file line of any bytes parses without reading past it. Lookups run on the
 * listener thread while the keyed interface may replace the module's list on the host's
 * thread: AclList swaps its entries under an internal mutex, so a lookup sees either the old
 * or the new list whole.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
};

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
// 1 when written, 0 when the file could not be created.
int acl_save(const AclList &list, const char *name);
// Adds an entry from a legacy REFUSE/ALLOW dotted value (0 octets widen to 255).
void acl_add_legacy(AclList &list, const char *text, uint32_t flags);
// 1 when an entry applies to `address` (network order), with its flags in *flags_out.
int acl_lookup(const AclList &list, uint32_t address, uint32_t *flags_out);
// "a.b.c.d" or "a.b.c.d - e.f.g.h" into buffer (at least 40 bytes).
void acl_format_range(const AclEntry &entry, char *buffer, int size);
// One file line (line end removed) to an entry; false when the line is ignored.
bool acl_parse_line(const char *line, AclEntry &out);
// One entry to a file line, without the line end.
std::string acl_format_line(const AclEntry &entry);

} // namespace cp
