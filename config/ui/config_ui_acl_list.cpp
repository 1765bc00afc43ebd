// The page's list of connection control entries and how one row of it is drawn.
#include <algorithm>

#include "config/ui/config_ui.h"
#include "config/ui/config_ui_acl.h"
#include "module/module_state.h"

namespace cp {
namespace {

// Ties the page's owned list of entries to a list control that works through untyped pointers, row
// indexes and callbacks. acl_list_description hands over the list's address with functions for the
// count, an element and its marks, and draw_acl_row casts such an element back to paint its row.
// Selection and focus live in the marks inside each item, so the selected entry is found by
// scanning the items, not from a separate index.
constexpr int kHeader = 150;
constexpr int kTextIndent = 2;
constexpr uint32_t kWhite = 0xFFFFFF, kBlack = 0x000000;

int count_of(void *list) { return static_cast<int>(static_cast<PageAclList *>(list)->items.size()); }

// An index outside 0 to size - 1 gives null, which element_of passes on and marks_of turns into
// null marks, so a stale row number never reaches the vector.
PageAclItem *item_at(void *list, int index) {
    auto &items = static_cast<PageAclList *>(list)->items;
    return index >= 0 && index < static_cast<int>(items.size()) ? items[index].get() : nullptr;
}

void *element_of(void *list, int index) { return item_at(list, index); }

WkuiListMarks *marks_of(void *list, int index) {
    PageAclItem *item = item_at(list, index);
    return item ? &item->marks : nullptr;
}

// A filled round dot 5 units wide in `column` of the row: white on a selected row.
void draw_dot(WkuiDrawContext *dc, WkuiWindow *page, const WkuiRect *row, int column, int selected) {
    WkuiRect cell{};
    if (!ldu_get_drawing_cell(page, kHeader, column, row, &cell))
        return;
    // With a cell from 20 to 61, middle is 40 and the dot spans 37 to 42.
    const int middle = (cell.left + cell.right) / 2;
    const uint32_t rgb = selected ? kWhite : kBlack;
    intptr_t pen = wkui_create_pen(dc, rgb);
    intptr_t brush = wkui_create_brush(dc, rgb);
    wkui_ellipse(dc, pen, brush, middle - 3, cell.top + 3, middle + 2, cell.top + 8);
    wkui_delete_object(dc, brush);
    wkui_delete_object(dc, pen);
}

} // namespace

// The vector holds pointers, so the returned reference survives later growth and ends only when
// the item is removed. Ids come from a counter that remove leaves alone, so by_id does not find a
// newer entry under a removed one's id.
PageAclItem &PageAclList::append(AclEntry entry) {
    auto item = std::make_unique<PageAclItem>();
    item->entry = std::move(entry);
    item->marks.id = next_id++;
    items.push_back(std::move(item));
    return *items.back();
}

PageAclItem *PageAclList::selected() {
    for (auto &item : items)
        if (item->marks.marks & WKUI_MARK_SELECTED)
            return item.get();
    return nullptr;
}

PageAclItem *PageAclList::by_id(uint32_t id) {
    for (auto &item : items)
        if (item->marks.id == id)
            return item.get();
    return nullptr;
}

// Matches by address, not content, so a duplicate entry stays. The item is destroyed here, and the
// caller's pointer must not be used afterwards.
void PageAclList::remove(const PageAclItem *item) {
    items.erase(std::remove_if(items.begin(), items.end(), [item](const auto &p) { return p.get() == item; }),
                items.end());
}

// Returns copies, so a snapshot taken at load stays unchanged while the page edits its items, and
// Apply can compare the two.
std::vector<AclEntry> PageAclList::entries() const {
    std::vector<AclEntry> out;
    for (const auto &item : items)
        out.push_back(item->entry);
    return out;
}

WkuiListDescription acl_list_description(PageAclList &list, WkuiWindow *page) {
    WkuiListDescription d{};
    // Only the address is kept: the list must outlive the control that uses this description.
    d.list = &list;
    d.flags = 0;
    d.draw = draw_acl_row;
    d.row_height = 36;
    d.font = host().GetHostValue ? host().GetHostValue(4) : 0;
    d.page = page;
    d.count = count_of;
    d.element = element_of;
    d.marks = marks_of;
    return d;
}

void draw_acl_row(void *element, WkuiDrawContext *dc, const WkuiRect *row, int selected, WkuiWindow *page) {
    const auto *item = static_cast<const PageAclItem *>(element);
    if (!item || !dc || !row)
        return;
    standard_drawing_setup(dc, row, selected);

    WkuiRect cell{};
    if (ldu_get_drawing_cell(page, kHeader, 0, row, &cell)) {
        char range[ACL_RANGE_TEXT_SIZE];
        acl_format_range(item->entry, range, sizeof range);
        wkui_draw_text(dc, cell.left + kTextIndent, &cell, range);
    }

    // Exactly one of columns 1 and 2 gets a dot. An entry with ACL_REFUSE and ACL_WHITELIST shows
    // dots in columns 2 and 4.
    draw_dot(dc, page, row, (item->entry.flags & ACL_REFUSE) ? 2 : 1, selected);
    // The entry's attributes, in the columns after Allow and Refuse.
    if (item->entry.flags & ACL_ALLOW_PLAINTEXT)
        draw_dot(dc, page, row, 3, selected);
    if (item->entry.flags & ACL_WHITELIST)
        draw_dot(dc, page, row, 4, selected);

    if (item->marks.marks & WKUI_MARK_FOCUSED)
        wkui_draw_focus_rect(dc, row);
}

} // namespace cp
