/* What the running server serves: the listeners the module opened or could not open and the
 * state of the TLS certificate, as the TCP library notes them. Failures are printed on the
 * console as they happen (with the address or path and the system's reason); the summary
 * line says what is listening; `ctl state` shows both.
 * Thread-safe: notes arrive on the listener and session threads.
 */
#pragma once

#include <string>
#include <vector>

namespace host {

// What the settings ask for, to name the listeners ("POP3, STLS offered", "POP3 over TLS").
struct ServiceConfig {
    int server_port = 0;
    int ssld_port = 0;
    int ssl_mode = 0;
    std::string certfile;
};

struct ServiceStatus {
    std::vector<std::string> listening;  // "127.0.0.1:1110 (POP3, STLS offered)"
    std::vector<std::string> not_served; // "127.0.0.1:995: Address already in use", certificate
    int rounds = 0;                      // rounds of listener attempts completed
};

// Starts taking the TCP library's notes.
void service_install();
void service_set_config(const ServiceConfig &config);
[[nodiscard]] ServiceConfig service_config();
// After start-up, every later round of listener attempts (`ctl enable`) prints its summary
// or its failures on the console by itself.
void service_mark_started();
// Waits at most `ms` milliseconds until `rounds` rounds of listener attempts are complete.
[[nodiscard]] bool service_wait_rounds(int rounds, int ms);
[[nodiscard]] ServiceStatus service_status();
// "Listening on 127.0.0.1:1110 (POP3, STLS offered), 127.0.0.1:1995 (POP3 over TLS)".
[[nodiscard]] std::string service_summary(const ServiceStatus &status);

} // namespace host
