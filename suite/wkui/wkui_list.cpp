// Owner-drawn lists: columns from a template, rows drawn by the page's own drawer through the
// drawing calls below, recorded as SVG and shown in the browser as one button per row.
//
// The drawer runs on the host's thread only (when the list is built, when the page asks for a
// redraw, when the selection moves); a render on a console thread shows the rows last drawn.
// Every text drawn is escaped; the SVG carries presentation attributes only, so the console's
// policy (no inline style, no inline script) holds.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "wkui_internal.h"

namespace wkui {

// Positions are in drawing units, before kScale is applied; left is the sum of the widths of the
// columns before it.
struct ListColumn {
    std::string title;
    int left = 0, width = 0, format = 0;
};

// A snapshot taken by redraw: later changes to the page's marks show only after another redraw.
// The label is kept as plain text and is escaped when render_list writes it.
struct ListRow {
    uint32_t id = 0, marks = 0;
    std::string svg, label;
};

// Guarded by the state mutex. Held through a shared_ptr, so a redraw that has let go of the lock
// can still finish on it if the control is given a new state meanwhile.
struct ListState {
    int header_id = 0;
    std::vector<ListColumn> columns;
    // Set by wkui_list_describe; until then redraw and dispatch_list leave the list alone, as
    // there are no callbacks to ask for rows.
    bool described = false;
    WkuiListDescription description{};
    std::vector<ListRow> rows;
    // Columns lie edge to edge, so the right edge of the last one is the width of the whole row.
    int width() const { return columns.empty() ? 0 : columns.back().left + columns.back().width; }
};

namespace {

// The library's own row height in drawing units (the description's row height is the
// platform's; the browser scales the drawing by kScale).
constexpr int kRowUnits = 11;
constexpr int kScale = 2;
constexpr int kColumnCentred = 0x4; // in a column's format number: the title is centred

// Parses "title,width,format" parts separated by semicolons. "Name,80,4;Size,40" gives Name at 0,
// 80 wide and centred, then Size at 80, 40 wide with format 0. Empty parts are skipped and take no
// column index.
std::vector<ListColumn> parse_columns(const std::string &format) {
    std::vector<ListColumn> columns;
    int left = 0;
    size_t start = 0;
    // The bound includes size() so that a trailing semicolon ends in one empty part, which is
    // skipped; substr at exactly size() is valid.
    while (start <= format.size()) {
        size_t end = format.find(';', start);
        std::string part = format.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t c1 = part.find(','), c2 = c1 == std::string::npos ? c1 : part.find(',', c1 + 1);
        if (!part.empty()) {
            ListColumn col;
            col.title = part.substr(0, c1);
            col.width = c1 == std::string::npos ? 50 : std::atoi(part.c_str() + c1 + 1);
            col.format = c2 == std::string::npos ? 0 : std::atoi(part.c_str() + c2 + 1);
            // A missing number reads as 0 from atoi, so it gets the default width here too.
            if (col.width <= 0 || col.width > 2000)
                col.width = 50;
            col.left = left;
            left += col.width;
            columns.push_back(std::move(col));
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return columns;
}

// The mask keeps the number to six digits, so with '#' and the terminator it exactly fills the
// eight bytes; 0xFF0000 becomes "#ff0000".
std::string colour(uint32_t rgb) {
    char text[8];
    std::snprintf(text, sizeof text, "#%06x", rgb & 0xFFFFFFu);
    return text;
}

// %g drops trailing zeros: 5.5 stays "5.5" and 40.0 becomes "40".
std::string num(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// The list control `id` of a window and its state (lock held).
std::shared_ptr<ListState> list_of(WkuiWindow *window, int id) {
    WkuiWindow::Control *c = window ? window->find(id) : nullptr;
    // Empty for a control of another kind and for a list whose state has not been created yet, so
    // callers test the result before use.
    return c && c->def.kind == WKUI_LIST ? c->list : nullptr;
}

// For drawing calls that know a list only by its header's id. The caller holds the lock; if two
// lists share a header id, the first control wins.
std::shared_ptr<ListState> list_by_header(WkuiWindow *window, int header_id) {
    if (!window)
        return nullptr;
    for (auto &c : window->controls)
        if (c.list && c.list->header_id == header_id)
            return c.list;
    return nullptr;
}

// The viewBox is in drawing units and the outer size is multiplied by kScale, so an 11-unit row
// shows 22 pixels high. The element is left open: the caller appends its content and the closing
// tag. It is hidden from assistive technology because a row's button carries the label.
std::string svg_open(int width, int height) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + std::to_string(width) + " " +
           std::to_string(height) + "\" width=\"" + std::to_string(width * kScale) + "\" height=\"" +
           std::to_string(height * kScale) + "\" aria-hidden=\"true\" focusable=\"false\">";
}

std::string render_header(const ListState &state) {
    std::string svg = svg_open(state.width(), kRowUnits);
    svg += "<rect x=\"0\" y=\"0\" width=\"" + std::to_string(state.width()) + "\" height=\"" +
           std::to_string(kRowUnits) + "\" fill=\"#e4e6ea\"/>";
    // Each title sits in a nested svg as wide as its column, so a long title is cut at the
    // column's edge rather than running into the next. A centred title in an 80-unit column is
    // anchored at 40, others start 2 units in.
    for (const ListColumn &col : state.columns) {
        const bool centred = (col.format & kColumnCentred) != 0;
        svg += "<svg x=\"" + std::to_string(col.left) + "\" y=\"0\" width=\"" + std::to_string(col.width) +
               "\" height=\"" + std::to_string(kRowUnits) + "\"><text x=\"" +
               (centred ? num(col.width / 2.0) : std::string("2")) + "\" y=\"" + num(kRowUnits / 2.0) +
               "\" dominant-baseline=\"central\" font-size=\"7.5\" font-weight=\"600\"" +
               (centred ? " text-anchor=\"middle\"" : "") + ">" + html_escape(col.title) + "</text></svg>";
        // The separator is drawn on a column's left edge, so the first column gets none.
        if (col.left > 0)
            svg += "<line x1=\"" + std::to_string(col.left) + "\" y1=\"0\" x2=\"" + std::to_string(col.left) +
                   "\" y2=\"" + std::to_string(kRowUnits) + "\" stroke=\"#9aa0a8\" stroke-width=\"0.5\"/>";
    }
    return svg + "</svg>";
}

} // namespace

std::string render_list(const WkuiWindow &window, const WkuiWindow::Control &list) {
    const std::string id = std::to_string(list.def.id);
    std::string html = "<div class=\"list\" id=\"l" + id + "\">";
    if (!list.list)
        return html + "</div>";
    const ListState &state = *list.list;
    html += "<div class=\"list-header\" id=\"h" + std::to_string(state.header_id) + "\" role=\"presentation\">" +
            render_header(state) + "</div>";
    // With no rows there is no button to receive the focus, so the container itself takes it.
    html += "<div class=\"list-rows\" role=\"listbox\" aria-label=\"" + html_escape(list.group) + "\"" +
            (state.rows.empty() && window.focus == list.def.id ? " tabindex=\"0\" autofocus" : "") + ">";
    // The focused row takes the focus; else the first selected one; else the first.
    const ListRow *focused = nullptr;
    for (const ListRow &row : state.rows)
        if (!focused && (row.marks & WKUI_MARK_FOCUSED))
            focused = &row;
    for (const ListRow &row : state.rows)
        if (!focused && (row.marks & WKUI_MARK_SELECTED))
            focused = &row;
    if (!focused && !state.rows.empty())
        focused = &state.rows.front();
    for (const ListRow &row : state.rows) {
        const std::string item = std::to_string(row.id);
        const bool selected = (row.marks & WKUI_MARK_SELECTED) != 0;
        // The value must keep the form dispatch_list parses: item 7 of list 12 posts "row12-7",
        // and data-open holds "open12-7" for activation. Only the focused row stays in the tab
        // order. row.svg goes in unescaped because it is already markup, its texts escaped when
        // drawn.
        html += "<button type=\"submit\" class=\"list-row\" role=\"option\" name=\"action\" value=\"row" + id + "-" +
                item + "\" data-open=\"open" + id + "-" + item + "\" data-item=\"" + item + "\" aria-selected=\"" +
                (selected ? "true" : "false") + "\" aria-label=\"" + html_escape(row.label) + "\"" +
                (&row == focused ? "" : " tabindex=\"-1\"") +
                (&row == focused && window.focus == list.def.id ? " autofocus" : "") + ">" + row.svg + "</button>";
    }
    return html + "</div></div>";
}

} // namespace wkui

// What a row is drawn on.
struct WkuiDrawContext {
    // Fragments in drawing order, later ones painted over earlier ones; redraw wraps them in the
    // row's outer svg.
    std::string svg;
    std::string label; // the texts drawn, for the row's accessible name
    std::string text_colour = "#000000";
    struct Object {
        bool pen = false;
        uint32_t rgb = 0;
    };
    std::map<intptr_t, Object> objects;
    // Starts at 1 because 0 is what the create calls return on failure. Pens and brushes share the
    // counter, so a handle names one object only.
    intptr_t next = 1;
    std::vector<wkui::ListColumn> columns; // a mark drawn in a column names it in the label
    bool marked = false;                   // a mark has named its column already
};

namespace wkui {
namespace {

// Draws every row of a list through the page's drawer (host's thread, no lock held).
void redraw(WkuiWindow *window, int list_id) {
    std::shared_ptr<ListState> state;
    WkuiListDescription d{};
    {
        // Only copies are taken under the lock. The page's callbacks must run without it: a drawer
        // that calls ldu_get_drawing_cell takes this same mutex, which is not recursive.
        std::lock_guard lock(state_mutex());
        state = list_of(window, list_id);
        if (!state || !state->described)
            return;
        d = state->description;
    }
    std::vector<ListRow> rows;
    const int count = d.count ? d.count(d.list) : 0;
    int width = 0;
    std::vector<ListColumn> columns;
    {
        std::lock_guard lock(state_mutex());
        width = state->width();
        columns = state->columns;
    }
    for (int i = 0; i < count; ++i) {
        void *element = d.element ? d.element(d.list, i) : nullptr;
        WkuiListMarks *marks = d.marks ? d.marks(d.list, i) : nullptr;
        // An item without an element or marks is left out, so the list may show fewer rows than
        // count reported.
        if (!element || !marks)
            continue;
        WkuiDrawContext dc;
        dc.columns = columns;
        // Every row is drawn at the origin, since each has an svg of its own; the row's index
        // never enters the coordinates.
        const WkuiRect rect{0, 0, width, kRowUnits};
        const int selected = (marks->marks & WKUI_MARK_SELECTED) ? 1 : 0;
        if (d.draw)
            d.draw(element, &dc, &rect, selected, d.page ? d.page : window);
        ListRow row;
        row.id = marks->id;
        row.marks = marks->marks;
        row.svg = svg_open(width, kRowUnits) + dc.svg + "</svg>";
        row.label = dc.label;
        rows.push_back(std::move(row));
    }
    // The finished rows replace the old ones in one step, so a render on a console thread sees
    // either the old set or the new one, never a half-drawn list.
    std::lock_guard lock(state_mutex());
    state->rows = std::move(rows);
}

} // namespace

// True means the action was a list's, even if nothing came of it. The marks are changed first,
// then the rows redrawn, then the page told, so its handler finds the new selection already in
// place.
bool dispatch_list(WkuiWindow &window, const std::string &action) {
    const bool open = action.rfind("open", 0) == 0;
    if (!open && action.rfind("row", 0) != 0)
        return false;
    // Skips the prefix: "open12-7" leaves "12-7", read as list 12 and item 7. Missing digits,
    // another separator or trailing characters make it no list action.
    const char *p = action.c_str() + (open ? 4 : 3);
    char *end = nullptr;
    const long list_id = std::strtol(p, &end, 10);
    if (end == p || *end != '-')
        return false;
    const char *q = end + 1;
    const unsigned long item = std::strtoul(q, &end, 10);
    if (end == q || *end)
        return false;
    WkuiListDescription d{};
    {
        std::lock_guard lock(state_mutex());
        std::shared_ptr<ListState> state = list_of(&window, static_cast<int>(list_id));
        WkuiWindow::Control *c = window.find(static_cast<int>(list_id));
        // A disabled or undescribed list consumes the action without effect.
        if (!state || !state->described || !c || !c->enabled)
            return true;
        d = state->description;
        // Makes the next page put the focus back in this list.
        window.focus = static_cast<int>(list_id);
    }
    // The row named becomes the selected and focused one; an id no longer in the list (a
    // stale page) selects nothing.
    uint32_t found = 0;
    const int count = d.count ? d.count(d.list) : 0;
    // The walk covers every item because the marks of the others must be cleared: one row at most
    // stays selected, unless ids repeat. Other mark bits are kept.
    for (int i = 0; i < count; ++i) {
        WkuiListMarks *marks = d.marks ? d.marks(d.list, i) : nullptr;
        if (!marks)
            continue;
        // Id 0 is never matched, since a found of 0 tells the handler that nothing is selected.
        if (marks->id == item && item != 0) {
            marks->marks |= WKUI_MARK_SELECTED | WKUI_MARK_FOCUSED;
            found = marks->id;
        } else {
            marks->marks &= ~static_cast<uint32_t>(WKUI_MARK_SELECTED | WKUI_MARK_FOCUSED);
        }
    }
    redraw(&window, static_cast<int>(list_id));
    (void)send(window, WKUI_LIST_SELECTED, static_cast<int>(found));
    // Activation follows selection and carries the list's id, whereas the selection message
    // carries the row's id. A stale row is not activated.
    if (open && found)
        (void)send(window, WKUI_LIST_ACTIVATE, static_cast<int>(list_id));
    return true;
}

} // namespace wkui

using wkui::state_mutex;

extern "C" {

// Reads the columns from the template control's text, installs a fresh state, asks the page to
// describe the list, then draws it. Answers 1 only if the page did describe it.
int create_framed_list_by_template(WkuiWindow *page, int template_id, int list_id, int header_id, int, int) {
    if (!page)
        return 0;
    {
        std::lock_guard lock(state_mutex());
        WkuiWindow::Control *format = page->find(template_id);
        WkuiWindow::Control *list = page->find(list_id);
        if (!format || !list || list->def.kind != WKUI_LIST)
            return 0;
        auto state = std::make_shared<wkui::ListState>();
        state->header_id = header_id;
        state->columns = wkui::parse_columns(format->text);
        // Must be in place before WKUI_LIST_DESCRIBE is sent, because wkui_list_describe stores
        // into this state and ignores a list that has none. The lock ends here since that call
        // takes it again.
        list->list = std::move(state);
    }
    (void)wkui::send(*page, WKUI_LIST_DESCRIBE, list_id);
    {
        std::lock_guard lock(state_mutex());
        std::shared_ptr<wkui::ListState> state = wkui::list_of(page, list_id);
        if (!state || !state->described)
            return 0;
    }
    wkui::redraw(page, list_id);
    return 1;
}

// Keeps a copy of the structure, but the pointers in it are used at each later redraw and row
// action, so what they point to must outlive the list's use. Nothing is drawn here.
void wkui_list_describe(WkuiWindow *page, int list_id, const WkuiListDescription *description) {
    if (!description)
        return;
    std::lock_guard lock(state_mutex());
    if (std::shared_ptr<wkui::ListState> state = wkui::list_of(page, list_id)) {
        state->description = *description;
        state->described = true;
    }
}

// Call on the host's thread without the state mutex held, as redraw takes it and runs the page's
// callbacks.
void wkui_redraw_list(WkuiWindow *page, int list_id) { wkui::redraw(page, list_id); }

// Offsets the column by the row's left edge: with widths 80 and 40 and a row starting at 0, column
// 1 spans 80 to 120. On a 0 answer the cell is left untouched.
int ldu_get_drawing_cell(WkuiWindow *page, int header_id, int column, const WkuiRect *row, WkuiRect *cell) {
    if (!row || !cell)
        return 0;
    std::lock_guard lock(state_mutex());
    std::shared_ptr<wkui::ListState> state = wkui::list_by_header(page, header_id);
    if (!state || column < 0 || column >= static_cast<int>(state->columns.size()))
        return 0;
    const wkui::ListColumn &col = state->columns[column];
    *cell = {row->left + col.left, row->top, row->left + col.left + col.width, row->bottom};
    return 1;
}

// Comes before the row's other drawing: the filled background would cover anything drawn earlier,
// and the text colour set here is used by later wkui_draw_text calls.
void standard_drawing_setup(WkuiDrawContext *dc, const WkuiRect *row, int selected) {
    if (!dc || !row)
        return;
    dc->text_colour = selected ? "#ffffff" : "#000000";
    dc->svg += "<rect x=\"" + std::to_string(row->left) + "\" y=\"" + std::to_string(row->top) + "\" width=\"" +
               std::to_string(row->right - row->left) + "\" height=\"" + std::to_string(row->bottom - row->top) +
               "\" fill=\"" + (selected ? "#0a5fb4" : "#ffffff") + "\" class=\"background\"/>";
}

// x is in row coordinates, while the nested svg has its own origin, so the clip's left edge is
// subtracted: x 82 in a cell starting at 80 is written as 2.
void wkui_draw_text(WkuiDrawContext *dc, int x, const WkuiRect *clip, const char *text) {
    if (!dc || !clip || !text)
        return;
    const int w = clip->right - clip->left, h = clip->bottom - clip->top;
    // A nested svg clips what it holds to its box.
    dc->svg += "<svg x=\"" + std::to_string(clip->left) + "\" y=\"" + std::to_string(clip->top) + "\" width=\"" +
               std::to_string(w) + "\" height=\"" + std::to_string(h) + "\"><text x=\"" +
               std::to_string(x - clip->left) + "\" y=\"" + wkui::num(h / 2.0) +
               "\" dominant-baseline=\"central\" font-size=\"7.5\" fill=\"" + dc->text_colour + "\">" +
               wkui::html_escape(text) + "</text></svg>";
    if (!dc->label.empty())
        dc->label += ' ';
    // Added unescaped, unlike the copy in the svg, because render_list escapes the whole label;
    // escaping here would do it twice.
    dc->label += text;
}

intptr_t wkui_create_pen(WkuiDrawContext *dc, uint32_t rgb) {
    if (!dc)
        return 0;
    dc->objects[dc->next] = {true, rgb};
    return dc->next++;
}

intptr_t wkui_create_brush(WkuiDrawContext *dc, uint32_t rgb) {
    if (!dc)
        return 0;
    dc->objects[dc->next] = {false, rgb};
    return dc->next++;
}

// Shapes already drawn keep their colours, which were written into the svg as text. An unknown
// handle is ignored.
void wkui_delete_object(WkuiDrawContext *dc, intptr_t object) {
    if (dc)
        dc->objects.erase(object);
}

// Turns a bounding box into centre and radii: 84,2 to 91,9 gives centre 87.5,5.5 and radius 3.5. A
// handle that is not found draws no stroke or no fill.
void wkui_ellipse(WkuiDrawContext *dc, intptr_t pen, intptr_t brush, int left, int top, int right, int bottom) {
    if (!dc)
        return;
    auto p = dc->objects.find(pen), b = dc->objects.find(brush);
    const std::string stroke = p != dc->objects.end() ? wkui::colour(p->second.rgb) : "none";
    const std::string fill = b != dc->objects.end() ? wkui::colour(b->second.rgb) : "none";
    dc->svg += "<ellipse cx=\"" + wkui::num((left + right) / 2.0) + "\" cy=\"" + wkui::num((top + bottom) / 2.0) +
               "\" rx=\"" + wkui::num((right - left) / 2.0) + "\" ry=\"" + wkui::num((bottom - top) / 2.0) +
               "\" fill=\"" + fill + "\" stroke=\"" + stroke + "\" stroke-width=\"0.5\"/>";
    // The ellipse's middle decides which column it marks, so the label can say in words what is
    // only a shape on screen. The first column is never named.
    const int middle = (left + right) / 2;
    for (const wkui::ListColumn &col : dc->columns)
        if (middle >= col.left && middle < col.left + col.width && col.left > 0) {
            // After the text "Report", marks under Read and Write give "Report: Read, Write"; with
            // no text before it, the first title stands alone.
            dc->label += (dc->label.empty() ? "" : dc->marked ? ", " : ": ") + col.title;
            dc->marked = true;
        }
}

void wkui_draw_focus_rect(WkuiDrawContext *dc, const WkuiRect *rect) {
    if (!dc || !rect)
        return;
    // Inset by 0.25 on each side so that the 0.5-wide stroke, centred on its path, stays inside
    // the rectangle: 0 to 120 becomes x 0.25, width 119.5.
    dc->svg += "<rect x=\"" + wkui::num(rect->left + 0.25) + "\" y=\"" + wkui::num(rect->top + 0.25) +
               "\" width=\"" + wkui::num(rect->right - rect->left - 0.5) + "\" height=\"" +
               wkui::num(rect->bottom - rect->top - 0.5) +
               "\" fill=\"none\" stroke=\"#808080\" stroke-width=\"0.5\" stroke-dasharray=\"1 1\" class=\"focus\"/>";
}

} // extern "C"
