/* `corvane deliver`: local delivery for an administrator or as the delivery agent of an MTA.
 * The exit code follows sysexits, so that an MTA defers mail on a temporary failure instead
 * of returning it; standard error names the real cause, which the MTA shows in its log.
 */
#include <sysexits.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host_commands.h"
#include "mail_services.h"

namespace host {
namespace {

int fail_with(int code, const std::string &message) {
    (void)fail(message);
    return code;
}

int exit_code(DeliverFailure failure) {
    switch (failure) {
    case DeliverFailure::none: return EX_OK;
    case DeliverFailure::unknown_user: return EX_NOUSER;
    case DeliverFailure::unusable_input: return EX_DATAERR;
    case DeliverFailure::temporary: break;
    }
    return EX_TEMPFAIL;
}

} // namespace

int run_deliver(const std::string &base, const DeliverOptions &options) {
    std::string error;
    // The message file first: run as root, open_base gives up root's rights.
    FILE *in = stdin;
    if (!options.file.empty() && options.file != "-") {
        in = std::fopen(options.file.c_str(), "rb");
        if (!in)
            return fail_with(EX_NOINPUT, "cannot open " + options.file + ": " + std::strerror(errno));
    }
    // A base directory that cannot be opened is a fault an administrator mends: try later.
    if (!open_base(base, error)) {
        if (in != stdin)
            std::fclose(in);
        return fail_with(EX_TEMPFAIL, error);
    }
    DeliverEnvelope envelope{options.sender, options.recipient};
    DeliverFailure failure = DeliverFailure::none;
    std::string stored;
    bool ok = deliver_message(options.user, in, envelope, stored, error, failure);
    if (in != stdin)
        std::fclose(in);
    if (!ok)
        return fail_with(exit_code(failure), error);
    std::printf("%s\n", stored.c_str());
    return EX_OK;
}

} // namespace host
