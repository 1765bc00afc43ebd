/* Date helpers: the Date header, date parsing and zone adjustment.
 */
#include "mail_services.h"

namespace host {
int hs_MakeDateHeader(char *buffer, int size) { if (buffer && size > 0) *buffer = 0; return -1; }
int hs_ParseDateText(const char *, void *, int) { return -1; }
void hs_AdjustDate(void *, int) {}
} // namespace host
