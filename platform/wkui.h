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
    WKUI_COMMAND = 5  /* a button, check or radio `control` was clicked */
};

/* A handler answers 1 when it handled the message, 0 to leave the default (a dialog's
 * buttons 1 and 2 then end it with that id). */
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
