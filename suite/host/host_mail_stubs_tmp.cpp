// TEMPORARY: stand-ins for the mail services and the suite functions that have not landed
// yet, so that `corvane` links during development. Deleted before the branch is handed in.
#include <cstdio>
#include <cstring>
#include <string>

#include "mail/mail_services.h"
#include "platform/baselib.h"

namespace host {
// Satisfies the linker with fixed answers: no function in the namespace touches a mailbox, queue
// or user list, and most just return 0 or an empty string. Delivery and layout calls report
// success, while adding, changing or deleting a user fails with the text "stub". Only the path
// functions share state: pth_set_base stores the directory that pth_make_path later puts in front
// of names.
void mail_services_init(const char *) {}
int hs_GetUserMailDirectory(char *b, const char *, int) { b[0] = 0; return 0; }
int hs_VerifyUserPassword(const char *, int, char *, int) { return 0; }
int hs_LookupLocalUser(const char *, char *, char *) { return 0; }
int hs_OpenMailbox(const char *, int, void **) { return 0; }
void hs_CloseMailbox(void **h) { *h = nullptr; }
int hs_ExtractAddress(char *o, const char *, int) { o[0] = 0; return 0; }
// Returns the position it was given, so the scan does not advance, and the empty address is the
// sign that nothing was found.
int hs_NextListAddress(char *o, const char *, int p) { o[0] = 0; return p; }
int hs_ExtractAddressName(char *o, const char *, int) { o[0] = 0; return 0; }
int hs_DecodeHeaderWords(char *, int, const char *, int) { return 0; }
void *hs_OpenQueueJob(int, const char *, int) { return nullptr; }
int hs_AddJobRecipient(void *, const char *) { return 0; }
int hs_WriteJobText(void *, const char *) { return 0; }
int hs_CloseQueueJob(void *) { return 0; }
void hs_DisposeQueueJob(void *) {}
int hs_MakeDateHeader(char *b, int) { b[0] = 0; return 0; }
int hs_ParseDateText(const char *, void *, int) { return 0; }
void hs_AdjustDate(void *, int) {}
bool users_add(const std::string &, const std::string &, bool, std::string &e) { e = "stub"; return false; }
bool users_passwd(const std::string &, const std::string &, bool, std::string &e) { e = "stub"; return false; }
bool users_del(const std::string &, std::string &e) { e = "stub"; return false; }
bool users_list(std::vector<UserInfo> &, std::string &) { return true; }
// Reports success without reading the stream; the message name is the same for each delivery.
bool deliver_message(const std::string &, FILE *, std::string &n, std::string &) { n = "STUB.CNM"; return true; }
bool deliver_text(const std::string &, const std::string &, std::string &n, std::string &) { n = "STUB.CNM"; return true; }
bool demo_populate(const std::string &, std::string &) { return true; }
bool mail_layout_init(const std::string &, std::string &) { return true; }
} // namespace host

// Empty until pth_set_base runs; a path built before that starts at the root, so "A.INI" becomes
// "/A.INI".
static std::string g_stub_base;
extern "C" void pth_set_base(const char *d) { g_stub_base = d; }
extern "C" char *pth_make_path(char *out, int size, const char *prefix, const char *name) {
    std::snprintf(out, static_cast<size_t>(size), "%s/%s", g_stub_base.c_str(), name);
    return out;
}
// Creates the file or empties an existing one, and answers 1 once it could be opened for writing.
extern "C" int tcp_create_self_signed(const char *pem, const char *, int) {
    FILE *f = std::fopen(pem, "w");
    if (!f) return 0;
    std::fclose(f);
    return 1;
}
