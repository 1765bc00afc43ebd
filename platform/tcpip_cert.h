/* Certificate helper of the suite's TCP library (libtcpip.so): makes the self-signed server
 * certificate that a fresh installation can offer for STLS and the direct-TLS port.
 */
#ifndef CORVANE_PLATFORM_TCPIP_CERT_H
#define CORVANE_PLATFORM_TCPIP_CERT_H

#ifdef __cplusplus
extern "C" {
#endif

/* Writes to pem_path a new RSA-2048 private key and a self-signed X.509 certificate for
 * common_name (also its subject alternative name: an IP address when the text is dotted
 * IPv4, else a DNS name), valid from now for `days` days (1 to 36500). The file holds the
 * certificate, then the key, in PEM; it is created with mode 0600 under a temporary name
 * and renamed over pem_path only when complete. Returns 1 when written, 0 otherwise (bad
 * arguments, key or file failure; an existing pem_path is then left untouched). Blocks for
 * the key generation (typically well under a second). */
int tcp_create_self_signed(const char *pem_path, const char *common_name, int days);

struct WkuiWindow;

/* The certificate library (libtcpcertui.so): runs its own dialogs on the web console, owned
 * by `owner`, to create a self-signed certificate for a server name (server_name is the
 * default) and a file the administrator names; the file is written as tcp_create_self_signed
 * writes it (mode 0600). Blocks until the dialogs close. 1 with the written file's path in
 * out (at most size-1 characters), 0 when nothing was created. */
int tcp_create_cert_interactive(struct WkuiWindow *owner, const char *server_name, char *out, int size);

#ifdef __cplusplus
}
#endif

#endif
