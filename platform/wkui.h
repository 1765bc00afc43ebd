/* The suite's user-interface library (libwkui.so): dialogs, property sheets and the file
 * chooser, rendered as pages of the host's local web console. Only what the module calls.
 *
 * A window (WkuiWindow) is a property-sheet page or a dialog while it is shown; it belongs to
 * the library and is valid only inside the handler calls that name it. Modal calls block the
 * calling thread until the administrator answers in the browser (or the console session ends)
 * and run the host's pending work meanwhile, as a modal loop does; call them on the host's
 * thread. Every other function here may be called only from inside a handler.
 */
#ifndef CORVANE_PLATFORM_WKUI_H
#define CORVANE_PLATFORM_WKUI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Font used for dialog headings (the host's GetHostValue 7). */
void set_headctrl_font(intptr_t font);

/* ---- Dialog templates ------------------------------------------------------------------ */
enum WkuiControlKind {
    WKUI_EDIT = 0,
    WKUI_CHECK,
    WKUI_RADIO,
    WKUI_BUTTON,
    WKUI_STATIC,
    WKUI_LIST,
    WKUI_HEADER,
    WKUI_GROUP,
    WKUI_MULTILINE_EDIT
};

/* One control: id (-1 for none), kind, text with its '&' access key (or NULL), and the title
 * of the group frame it sits in (or NULL). The caller keeps the texts alive while shown. */
typedef struct WkuiControl {
    int id;
    int kind;
    const char *label;
    const char *group;
} WkuiControl;

typedef struct WkuiTemplate {
    const char *name;
    const char *title;
    const WkuiControl *controls; /* count controls, in tab order */
    int count;
} WkuiTemplate;

typedef struct WkuiWindow WkuiWindow;

/* Messages to a page or dialog handler. */
enum WkuiMessage {
    WKUI_INIT = 1,    /* first shown: fill the controls */
    WKUI_APPLY = 2,   /* sheet: OK pressed (sent to every page that was shown) */
    WKUI_RESET = 3,   /* sheet: Cancel pressed or the console went away */
    WKUI_HELP = 4,    /* sheet: Help pressed */
    WKUI_COMMAND = 5, /* a button, check or radio `control` was clicked */
    WKUI_LIST_DESCRIBE = 6, /* list `control` asks for its description: answer with wkui_list_describe */
    WKUI_LIST_SELECTED = 7, /* a list's selection moved to the element with item id `control` (0: none) */
    WKUI_LIST_ACTIVATE = 8  /* a list's row was activated (double click, Enter); `control` is the list */
};

/* A handler answers 1 when it handled the message, 0 to leave the default (a dialog's
 * buttons 1 and 2 then end it with that id). To WKUI_APPLY a page answers WKUI_APPLY_REFUSED
 * when a value of it was refused (its reason shown with wkui_set_refusal): the sheet then
 * stays open on the first such page; what the other pages stored stays stored. */
#define WKUI_APPLY_REFUSED 2
typedef int (*WkuiProc)(WkuiWindow *window, int message, int control, void *context);

/* ---- Property sheet --------------------------------------------------------------------- */
#define WKUI_SHEET_NO_APPLY 0x1 /* no Apply button */
#define WKUI_SHEET_HELP 0x2     /* a Help button */

typedef struct WkuiSheetPage {
    const WkuiTemplate *dialog;
    const char *title; /* tab title */
    WkuiProc handler;
    void *context;
    int help_button;
} WkuiSheetPage;

typedef struct WkuiSheet {
    const char *caption;
    intptr_t parent;
    int flags;
    int start_page;
    const WkuiSheetPage *pages;
    int count;
} WkuiSheet;

/* Shows the sheet and blocks until it closes: 1 after OK, 0 after Cancel (also when the
 * console session that showed it ended or timed out, or the host is stopping), -1 when it
 * could not be shown at all (no console attached, another modal window open, a bad sheet). */
int wkui_property_sheet(const WkuiSheet *sheet);

/* A modal dialog of its own; blocks until wkui_end_dialog. Its result, or -1 when it could
 * not be shown. */
int standard_dialog(const WkuiTemplate *dialog, WkuiProc handler, void *context, intptr_t instance);
void wkui_end_dialog(WkuiWindow *window, int result);

/* The window that stands for the sheet a page belongs to, for centre_window (on the console
 * a page and its sheet are one form: the page itself). */
WkuiWindow *wkui_parent(WkuiWindow *window);
/* Centres a window on the screen (in the browser: nothing to move). */
void centre_window(WkuiWindow *window);
/* The standard look of a dialog (fonts, the heading font). */
void standard_dialog_setup(WkuiWindow *window, intptr_t instance);

/* ---- Controls (like the platform's dialog-item calls) ----------------------------------- */
/* Copies the control's text into buffer, at most size-1 characters; the length copied. */
int wkui_get_text(WkuiWindow *window, int control, char *buffer, int size);
void wkui_set_text(WkuiWindow *window, int control, const char *text);
int wkui_is_checked(WkuiWindow *window, int control);
void wkui_set_check(WkuiWindow *window, int control, int checked);
void wkui_enable(WkuiWindow *window, int control, int enabled);
int wkui_is_enabled(WkuiWindow *window, int control);
/* Whether the administrator changed an edit since it was last set by the program. */
int wkui_is_modified(WkuiWindow *window, int control);
void wkui_set_focus(WkuiWindow *window, int control);
/* The default beep: the console shows a short notice with the next page. */
void wkui_message_beep(int type);
/* Shows beside `control` why its value was refused (NULL or "" takes it away); the control
 * keeps its text. A sheet's OK and a dialog's button 1 take every shown reason away first. */
void wkui_set_refusal(WkuiWindow *window, int control, const char *reason);

/* ---- Owner-drawn lists ----------------------------------------------------------------- */
/* The marks a list control keeps on each element of the page's list. */
#define WKUI_MARK_SELECTED 0x1
#define WKUI_MARK_FOCUSED 0x4

typedef struct WkuiListMarks {
    uint32_t marks; /* WKUI_MARK_* */
    uint32_t id;    /* the element's item id, never 0 */
} WkuiListMarks;

typedef struct WkuiRect {
    int left, top, right, bottom;
} WkuiRect;

/* What a row is drawn on: the library records the drawing calls and shows them in the browser. */
typedef struct WkuiDrawContext WkuiDrawContext;

typedef void (*WkuiDrawRowFn)(void *element, WkuiDrawContext *dc, const WkuiRect *row, int selected,
                              WkuiWindow *page);

/* A page's answer to WKUI_LIST_DESCRIBE: its list (handed back to count, element and marks),
 * the row drawer, the row height, the font and the page. */
typedef struct WkuiListDescription {
    void *list;
    int flags;
    WkuiDrawRowFn draw;
    int row_height;
    intptr_t font;
    WkuiWindow *page;
    int (*count)(void *list);
    void *(*element)(void *list, int index);
    WkuiListMarks *(*marks)(void *list, int index);
} WkuiListDescription;

/* Builds list `list_id` with header `header_id` from the column template in static
 * `template_id` ("title,width,format;..."), then asks the page for its description and draws it.
 * 1 ok, 0 when a control is missing or the page gave no description. */
int create_framed_list_by_template(WkuiWindow *page, int template_id, int list_id, int header_id, int style,
                                   int frame);
/* The page's answer to WKUI_LIST_DESCRIBE (the description is copied). */
void wkui_list_describe(WkuiWindow *page, int list_id, const WkuiListDescription *description);
/* Draws every row of the list again (after the page changed its list or the marks). */
void wkui_redraw_list(WkuiWindow *page, int list_id);

/* The cell of `column` of a row, by the columns of header `header_id`. 1 ok. */
int ldu_get_drawing_cell(WkuiWindow *page, int header_id, int column, const WkuiRect *row, WkuiRect *cell);
/* The row's background and text colour (highlight and white when selected). */
void standard_drawing_setup(WkuiDrawContext *dc, const WkuiRect *row, int selected);
/* Text with its left edge at x, vertically in the middle of `clip`, clipped to it. */
void wkui_draw_text(WkuiDrawContext *dc, int x, const WkuiRect *clip, const char *text);
/* Pens and brushes of a colour (0xRRGGBB); freed with wkui_delete_object. 0 on failure. */
intptr_t wkui_create_pen(WkuiDrawContext *dc, uint32_t rgb);
intptr_t wkui_create_brush(WkuiDrawContext *dc, uint32_t rgb);
void wkui_delete_object(WkuiDrawContext *dc, intptr_t object);
/* An ellipse in the box, outlined with `pen` and filled with `brush`. */
void wkui_ellipse(WkuiDrawContext *dc, intptr_t pen, intptr_t brush, int left, int top, int right, int bottom);
/* The dotted focus rectangle. */
void wkui_draw_focus_rect(WkuiDrawContext *dc, const WkuiRect *rect);

/* ---- Text file editor ------------------------------------------------------------------- */
/* Shows the text of `file` in dialog `dialog` (multi-line edit 101, Cut 102, Copy 103,
 * Paste 104, Save 1, Cancel 2); blocks. 1 when the administrator saved (the file is then
 * written anew with the edited text), 0 when cancelled, -1 when it could not be shown. A file
 * that does not exist starts empty; one of more than 60 KiB is not opened (a beep, 0), as the
 * console's forms could not carry it back whole. */
int edit_file_ex(WkuiWindow *owner, const char *file, const WkuiTemplate *dialog);

/* ---- File chooser ----------------------------------------------------------------------- */
#define WKUI_FILE_SAVE 0       /* a name to write (asks before overwriting) */
#define WKUI_FILE_OPEN 1       /* an existing file */
#define WKUI_FILE_OPEN_ANY 2   /* a name that need not exist */

typedef struct WkuiFileDialog {
    int mode;
    const char *title;
    const char *filter;       /* "label|pattern|label|pattern...", patterns like "*.PEM" */
    const char *initial_dir;  /* or NULL: the host's current directory */
    const char *initial_name; /* or NULL */
} WkuiFileDialog;

/* A server-side file chooser; blocks. 1 with the chosen absolute path in out (at most
 * size-1 characters; a longer path is refused), 0 when cancelled. */
int wkui_choose_file(WkuiWindow *owner, const WkuiFileDialog *request, char *out, int size);

#ifdef __cplusplus
}
#endif

#endif
