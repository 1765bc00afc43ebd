/* Accounts through the name service and PAM: the lookup and the conversation that hands PAM
 * the password.
 * Security: the password is copied into PAM's own response buffers only (PAM frees them);
 * PAM_SILENT keeps modules from writing anywhere a client could see.
 */
#include "mail_pam.h"

#include <pwd.h>
#include <security/pam_appl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace host::mail_detail {
namespace {

struct Conversation {
    const std::string *password;
};

int converse(int count, const pam_message **messages, pam_response **responses, void *data) {
    if (count <= 0 || count > PAM_MAX_NUM_MSG || !responses)
        return PAM_CONV_ERR;
    auto *conv = static_cast<Conversation *>(data);
    auto *out = static_cast<pam_response *>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
    if (!out)
        return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        const int style = messages[i]->msg_style;
        if (style == PAM_PROMPT_ECHO_OFF || style == PAM_PROMPT_ECHO_ON) {
            out[i].resp = ::strdup(conv->password->c_str());
            if (!out[i].resp) {
                for (int j = 0; j < i; ++j)
                    if (out[j].resp) {
                        explicit_bzero(out[j].resp, std::strlen(out[j].resp));
                        std::free(out[j].resp);
                    }
                std::free(out);
                return PAM_BUF_ERR;
            }
        }
        // Error and information messages are for a person at a terminal: not passed on.
    }
    *responses = out;
    return PAM_SUCCESS;
}

// PAM modules delay a failure (pam_unix by 2 s) on the thread that asked; the session applies
// its own Login_Failure_Delay without holding one of the few PAM threads, so that a guesser
// cannot keep them all waiting.
void no_fail_delay(int, unsigned, void *) {}

bool unavailable_code(int rc) {
    return rc == PAM_AUTHINFO_UNAVAIL || rc == PAM_SYSTEM_ERR || rc == PAM_BUF_ERR || rc == PAM_ABORT ||
           rc == PAM_CONV_ERR || rc == PAM_SERVICE_ERR || rc == PAM_TRY_AGAIN;
}

} // namespace

bool pam_built() { return true; }

DirectoryResult pam_find(const PamSettings &settings, std::string_view name, UserRecord &out, std::string &error) {
    if (!safe_user_name(name))
        return DirectoryResult::no;
    const std::string wanted(name);
    passwd pw{}, *found = nullptr;
    std::vector<char> buffer(16384);
    int rc = 0;
    for (int grow = 0; grow < 4; ++grow) {
        rc = ::getpwnam_r(wanted.c_str(), &pw, buffer.data(), buffer.size(), &found);
        if (rc != ERANGE)
            break;
        buffer.resize(buffer.size() * 4);
    }
    if (!found) {
        // 0, ENOENT, ESRCH, EBADF and EPERM all mean "no such account" to getpwnam_r's callers.
        if (rc == 0 || rc == ENOENT || rc == ESRCH || rc == EBADF || rc == EPERM)
            return DirectoryResult::no;
        error = "the system's account list could not be read: " + std::string(std::strerror(rc));
        return DirectoryResult::unavailable;
    }
    if (pw.pw_uid < settings.minimum_uid || !safe_user_name(pw.pw_name))
        return DirectoryResult::no;
    out = UserRecord{};
    out.source = UserSource::pam;
    out.name = pw.pw_name;
    out.mailbox = pw.pw_name;
    return DirectoryResult::ok;
}

DirectoryResult pam_verify(const PamSettings &settings, const std::string &name, const std::string &password,
                           std::string &error) {
    if (password.empty())
        return DirectoryResult::no;
    Conversation data{&password};
    const pam_conv conv{converse, &data};
    pam_handle_t *handle = nullptr;
    int rc = pam_start(settings.service.c_str(), name.c_str(), &conv, &handle);
    if (rc != PAM_SUCCESS) {
        error = "PAM could not start the service " + settings.service;
        return DirectoryResult::unavailable;
    }
    (void)pam_set_item(handle, PAM_FAIL_DELAY, reinterpret_cast<const void *>(&no_fail_delay));
    rc = pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    if (rc == PAM_SUCCESS)
        rc = pam_acct_mgmt(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    const std::string text = pam_strerror(handle, rc);
    pam_end(handle, rc);
    if (rc == PAM_SUCCESS)
        return DirectoryResult::ok;
    if (unavailable_code(rc)) {
        error = "PAM (service " + settings.service + ") could not check the password of " + name + ": " + text;
        return DirectoryResult::unavailable;
    }
    return DirectoryResult::no;
}

} // namespace host::mail_detail
