/* Maildrop locks: one session at a time per maildrop.
 */
#include "mail_services.h"

namespace host {
int hs_OpenMailbox(const char *, int, void **handle) { if (handle) *handle = nullptr; return -1; }
void hs_CloseMailbox(void **) {}
} // namespace host
