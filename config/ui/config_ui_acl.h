/* The Connection control page's own copy of the connection control list, its row drawer and
 * the entry dialog.
 *
 * The page list lives from the page's initialisation to the end of the sheet; nothing of it
 * reaches the module before Apply. Each element carries the list control's marks and item id.
 * All of it runs on the host's thread.
 */
#pragma once

#include <memory>
#include <vector>

#include "config/acl.h"
#include "platform/wkui.h"

namespace cp {

struct PageAclItem {
    WkuiListMarks marks{};
    AclEntry entry;
};

struct PageAclList {
    std::vector<std::unique_ptr<PageAclItem>> items;
    uint32_t next_id = 1;

    PageAclItem &append(AclEntry entry);
    // The first element marked selected, or nullptr.
    PageAclItem *selected();
    PageAclItem *by_id(uint32_t id);
    void remove(const PageAclItem *item);
    std::vector<AclEntry> entries() const;
};

// The list control's description of a page list (count, element, marks callbacks).
WkuiListDescription acl_list_description(PageAclList &list, WkuiWindow *page);

// Draws one row: the range in column 0, a dot in the Allow or Refuse column, the focus rectangle.
void draw_acl_row(void *element, WkuiDrawContext *dc, const WkuiRect *row, int selected, WkuiWindow *page);

// The entry dialog "ACME" on `item`'s entry (a scratch copy, written back only on OK). True
// after OK.
bool edit_acl_entry(PageAclList &list, PageAclItem &item, const char *dialog, int help_topic);
// The entry dialog on a zeroed entry; on OK a copy is appended to the list. True after OK.
bool add_acl_entry(PageAclList &list, const char *dialog, int help_topic);

// The dotted text of `text` as the entry dialog reads it: four parts split at '.', each
// atoi's low 8 bits. False when there are fewer than four parts.
bool acl_dialog_address(const char *text, uint32_t &address);
// The range of an IPv6 entry as the entry dialog reads its fields: `from` an IPv6 address or
// prefix ("2001:db8::/32"), `to` empty or, after a plain address, an IPv6 address. False
// (`range` untouched) when they are not; the dialog then beeps and stays open. Only the
// range's fields (ipv6, from, to, from6, to6, prefix6) are written.
bool acl_dialog_ipv6_range(const char *from, const char *to, AclEntry &range);

} // namespace cp
