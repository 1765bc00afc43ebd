// An Event Daemon extension for end-to-end tests. What it answers is chosen by the
// environment variable CORVANE_TEST_EXTENSION of the serving process:
//   refuse-connect-3  CPEVT_CONNECT answers -3 (refuse and blacklist)
//   refuse-admit      CPEVT_ADMIT answers -1 with a refusal text (CORVANE_TEST_REFUSAL, when
//                     set, is the text)
//   rewrite-forever   every CPEVT_COMMAND answers 1 with the same line
//   end-on-noop       CPEVT_COMMAND of NOOP answers 3 (end the session)
//   add-header        CPEVT_RETRIEVE adds "X-Extension: seen" to the message
//   name-peer         CPEVT_ADMIT answers -1 with "-ERR peer ADDRESS" (the block's address)
// With CORVANE_TEST_MARKER set, loading it appends "uid N" (the loading process's effective
// user) to that file, as a hostile library's constructor could do anything with those rights.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "corvane/events.h"

__attribute__((constructor)) static void note_loading_user() {
    const char *marker = std::getenv("CORVANE_TEST_MARKER");
    if (!marker || !*marker)
        return;
    if (FILE *f = std::fopen(marker, "a")) {
        std::fprintf(f, "uid %u\n", static_cast<unsigned>(::geteuid()));
        std::fclose(f);
    }
}

extern "C" __attribute__((visibility("default"))) int corvane_event(int, int event, void *block_ptr, int) {
    auto *block = static_cast<EventBlock *>(block_ptr);
    const char *mode = std::getenv("CORVANE_TEST_EXTENSION");
    if (!mode || !block)
        return 0;
    if (!std::strcmp(mode, "refuse-connect-3") && event == CPEVT_CONNECT)
        return -3;
    if (!std::strcmp(mode, "refuse-admit") && event == CPEVT_ADMIT) {
        const char *text = std::getenv("CORVANE_TEST_REFUSAL");
        std::strncpy(block->response, text ? text : "-ERR Go away, said the extension.\r\n",
                     sizeof block->response - 1);
        return -1;
    }
    if (!std::strcmp(mode, "name-peer") && event == CPEVT_ADMIT) {
        std::strcpy(block->response, "-ERR peer ");
        std::strncat(block->response, block->peer_address_ptr ? block->peer_address_ptr : "(none)", 29);
        return -1;
    }
    if (!std::strcmp(mode, "rewrite-forever") && event == CPEVT_COMMAND) {
        std::strncpy(block->response, block->line_ptr, sizeof block->response - 1);
        return 1;
    }
    if (!std::strcmp(mode, "end-on-noop") && event == CPEVT_COMMAND && !strncasecmp(block->line_ptr, "NOOP", 4))
        return 3;
    if (!std::strcmp(mode, "add-header") && event == CPEVT_COMMAND && !strncasecmp(block->line_ptr, "RETR", 4))
        block->callbacks->add_header_line(block->session, "X-Extension: seen", 0);
    return 0;
}
