/* Header helpers: addresses, display names, address lists, encoded words.
 */
#include "mail_services.h"

namespace host {
int hs_ExtractAddress(char *out, const char *, int size) { if (out && size > 0) *out = 0; return 0; }
int hs_NextListAddress(char *out, const char *, int) { if (out) *out = 0; return -1; }
int hs_ExtractAddressName(char *out, const char *, int size) { if (out && size > 0) *out = 0; return 0; }
int hs_DecodeHeaderWords(char *out, int size, const char *, int) { if (out && size > 0) *out = 0; return 0; }
} // namespace host
