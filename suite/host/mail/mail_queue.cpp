/* The outgoing mail queue.
 */
#include "mail_services.h"

namespace host {
void *hs_OpenQueueJob(int, const char *, int) { return nullptr; }
int hs_AddJobRecipient(void *, const char *) { return -1; }
int hs_WriteJobText(void *, const char *) { return -1; }
int hs_CloseQueueJob(void *) { return -1; }
void hs_DisposeQueueJob(void *) {}
} // namespace host
