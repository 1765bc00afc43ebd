/* The user list: add, change, remove, verify and look up users.
 */
#include "mail_services.h"

namespace host {
int hs_GetUserMailDirectory(char *, const char *, int) { return -1; }
int hs_VerifyUserPassword(const char *, int, char *, int) { return -1; }
int hs_LookupLocalUser(const char *, char *, char *) { return 0; }
bool users_add(const std::string &, const std::string &, bool, std::string &e) { e = "not implemented"; return false; }
bool users_passwd(const std::string &, const std::string &, bool, std::string &e) { e = "not implemented"; return false; }
bool users_del(const std::string &, std::string &e) { e = "not implemented"; return false; }
bool users_list(std::vector<UserInfo> &, std::string &e) { e = "not implemented"; return false; }
} // namespace host
