/* The session callback table that Event Daemon extensions call during an event: one table for
 * the module, filled once, its address in every session's EventBlock.
 */
#pragma once

#include "corvane/events.h"

namespace cp {

// Fills the module's one callback table (at _cpmi_init).
void fill_session_callbacks();
const SessionCallbackTable *session_callbacks();

} // namespace cp
