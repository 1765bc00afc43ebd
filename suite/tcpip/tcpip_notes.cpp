/* Notes to the host: listeners opened or failed, the end of a round of listener attempts,
 * certificates loaded or unusable. The handler is called on the thread that caused the note.
 */
#include "suite/tcpip/tcpip_internal.h"

#include <atomic>

namespace tcpip {
namespace {

std::atomic<TcpNoteHandler> g_handler{nullptr};
std::atomic<bool> g_round_open{false};

} // namespace

void note(const TcpNote &n) {
    TcpNoteHandler handler = g_handler.load();
    if (handler != nullptr)
        handler(&n);
}

void note_listening(int port, int bound_port, const char *iface) {
    g_round_open = true;
    note(TcpNote{TCP_NOTE_LISTENING, port, bound_port, 0, iface != nullptr ? iface : "", "", ""});
}

void note_listen_failed(int port, const char *iface, int err, const char *reason) {
    g_round_open = true;
    note(TcpNote{TCP_NOTE_LISTEN_FAILED, port, 0, err, iface != nullptr ? iface : "", "", reason});
}

void note_round_done() {
    if (g_round_open.exchange(false))
        note(TcpNote{TCP_NOTE_LISTEN_ROUND, 0, 0, 0, "", "", ""});
}

void note_certificate(bool loaded, const std::string &path, const std::string &reason) {
    note(TcpNote{loaded ? TCP_NOTE_CERT_LOADED : TCP_NOTE_CERT_FAILED, 0, 0, 0, "", path.c_str(), reason.c_str()});
}

} // namespace tcpip

extern "C" void tcp_set_note_handler(TcpNoteHandler handler) { tcpip::g_handler = handler; }
