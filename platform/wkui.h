/* The suite's user-interface library (libwkui.so): dialogs, property sheets and the file
 * editor, rendered as pages of the host's local web console. Only what the module calls.
 */
#ifndef CORVANE_PLATFORM_WKUI_H
#define CORVANE_PLATFORM_WKUI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Font used for dialog headings (the host's GetHostValue 7). */
void set_headctrl_font(intptr_t font);

#ifdef __cplusplus
}
#endif

#endif
