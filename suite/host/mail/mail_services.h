/* The host's mail services: users and passwords, maildrops and their locks, local delivery,
 * the mail queue, and the header and date helpers. Built as the static library host_mail,
 * which the host program links; the hs_* functions have exactly the signatures of their
 * HostInterface slots (platform/host_interface.h) and are placed into the table by the host.
 *
 * Base-directory layout: MAIL/<user>/ maildrops, QUEUE/ jobs, the user list file.
 * Security: a user name with '/', "..", NUL or control characters is an unknown user.
 */
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace host {

// Once, before any thread starts: remembers the base directory and initialises GMime.
void mail_services_init(const char *base_dir);

// ---- HostInterface entries ----------------------------------------------------------------
int hs_GetUserMailDirectory(char *buffer, const char *user, int reserved);
int hs_VerifyUserPassword(const char *user, int reserved, char *text, int mode);
int hs_LookupLocalUser(const char *name, char *local_name, char *info);
int hs_OpenMailbox(const char *user, int reserved, void **handle);
void hs_CloseMailbox(void **handle);
int hs_ExtractAddress(char *out, const char *in, int size);
int hs_NextListAddress(char *out, const char *list, int pos);
int hs_ExtractAddressName(char *out, const char *in, int size);
int hs_DecodeHeaderWords(char *out, int size, const char *in, int reserved);
void *hs_OpenQueueJob(int reserved, const char *sender, int reserved2);
int hs_AddJobRecipient(void *job, const char *address);
int hs_WriteJobText(void *job, const char *text);
int hs_CloseQueueJob(void *job);
void hs_DisposeQueueJob(void *job);
int hs_MakeDateHeader(char *buffer, int size);
int hs_ParseDateText(const char *text, void *date, int reserved);
void hs_AdjustDate(void *date, int minutes);

// ---- Administration (the `corvane user` and `corvane deliver` subcommands) ---------------
struct UserInfo {
    std::string name;
    bool apop = false; // password stored recoverably for APOP
};
// Each returns true on success; on failure `error` holds a one-line reason for stderr.
bool users_add(const std::string &name, const std::string &password, bool apop, std::string &error);
bool users_passwd(const std::string &name, const std::string &password, bool apop, std::string &error);
bool users_del(const std::string &name, std::string &error);
bool users_list(std::vector<UserInfo> &out, std::string &error);
// Writes the message (any line ends; stored with CRLF) into the user's maildrop under a fresh
// upper-case 8.3 name that sorts in arrival order; `stored_name` gets that name.
bool deliver_message(const std::string &user, FILE *in, std::string &stored_name, std::string &error);
bool deliver_text(const std::string &user, const std::string &text, std::string &stored_name, std::string &error);
// Fills the demo user's maildrop with sample messages (see `corvane init --demo`).
bool demo_populate(const std::string &user, std::string &error);
// Creates the user list file and MAIL/ and QUEUE/ in a new base directory.
bool mail_layout_init(const std::string &base_dir, std::string &error);

} // namespace host
