# Functions that run Debian's Dovecot POP3 server as the measuring peer of run_benchmarks.sh:
# a private configuration on loopback (its own base_dir, ports and passwd-file, no system
# service), in its high-performance mode: long-lived login processes (service_count = 0,
# one per CPU) and reused pop3 processes; an auth cache for the hashed passwords.
# Sourced by run_benchmarks.sh; `peer_install` installs the package (bench only, not CI).

peer_install() {
    if command -v dovecot >/dev/null 2>&1 && [ -x /usr/lib/dovecot/pop3 ] &&
       { [ "${1:-}" != ldap ] || [ -e /usr/lib/dovecot/modules/auth/libauthdb_ldap.so ]; }; then
        return 0
    fi
    local packages=(dovecot-pop3d)
    [ "${1:-}" = ldap ] && packages+=(dovecot-ldap)
    log "installing dovecot-pop3d (the measuring peer)"
    # No service is started: policy-rc.d may forbid it, and the benchmark never uses the system one.
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${packages[@]}" >&2 ||
        { apt-get update >&2 && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${packages[@]}" >&2; }
}

# peer_use_ldap URI CA_FILE BASE SERVICE_DN SERVICE_PASSWORD: the peer's passwords from the
# directory instead of its passwd-file: found with the service account, checked by binding as
# the user (as ours does by default), results kept in its auth cache.
peer_use_ldap() {
    cat >"$PEER_DIR/ldap.conf.ext" <<EOF
uris = $1
tls_ca_cert_file = $2
tls_require_cert = demand
base = $3
dn = $4
dnpass = $5
auth_bind = yes
pass_filter = (&(objectClass=inetOrgPerson)(uid=%u))
pass_attrs = uid=user
EOF
    chmod 0600 "$PEER_DIR/ldap.conf.ext"
    python3 - "$PEER_DIR/dovecot.conf" "$PEER_DIR/ldap.conf.ext" <<'PYEOF'
import re, sys
path, ext = sys.argv[1], sys.argv[2]
text = open(path).read()
text = re.sub(r"passdb \{.*?\n\}", "passdb {\n  driver = ldap\n  args = %s\n}" % ext, text, count=1, flags=re.S)
open(path, "w").write(text)
PYEOF
}

# peer_init DIR: a configuration in DIR with free ports ($PEER_PORT plain, $PEER_SSL_PORT TLS).
# With $PEER_MAX_CLIENTS set, its limits are raised to serve that many clients at once: a pop3
# process per client (process_limit), the clients every other service takes (client_limit: auth,
# stats and anvil hear from every process) and the address space a process may use.
peer_init() {
    PEER_DIR=$1
    PEER_PORT=$(free_port)
    PEER_SSL_PORT=$(free_port)
    mkdir -p "$PEER_DIR/run" "$PEER_DIR/state" "$PEER_DIR/mail"
    chmod 0711 "$WORK" "$PEER_DIR" # the mail user passes through to its Maildir
    chmod 0755 "$PEER_DIR/mail"
    : >"$PEER_DIR/users"
    chmod 0600 "$PEER_DIR/users"
    local cpus limits= pop3_limit=1024 auth_limit=2000
    cpus=$(nproc)
    if [ -n "${PEER_MAX_CLIENTS:-}" ]; then
        pop3_limit=$PEER_MAX_CLIENTS
        auth_limit=$((2 * PEER_MAX_CLIENTS + 2000))
        limits="default_process_limit = $((PEER_MAX_CLIENTS + 100))
default_client_limit = $((2 * PEER_MAX_CLIENTS + 2000))
default_vsz_limit = 1G"
    fi
    cat >"$PEER_DIR/dovecot.conf" <<EOF
base_dir = $PEER_DIR/run
state_dir = $PEER_DIR/state
log_path = $PEER_DIR/dovecot.log
protocols = pop3
listen = 127.0.0.1
ssl = yes
ssl_cert = <$WORK/bench.crt
ssl_key = <$WORK/bench.key
ssl_min_protocol = TLSv1.2
disable_plaintext_auth = no
auth_mechanisms = plain
first_valid_uid = 100
mail_location = maildir:$PEER_DIR/mail/%u
pop3_uidl_format = %08Xu%08Xv
$limits
auth_cache_size = 10M
auth_cache_ttl = 1 hour
auth_cache_negative_ttl = 0
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u $PEER_DIR/users
}
userdb {
  driver = static
  args = uid=nobody gid=nogroup home=$PEER_DIR/mail/%u
}
service pop3-login {
  inet_listener pop3 {
    address = 127.0.0.1
    port = $PEER_PORT
  }
  inet_listener pop3s {
    address = 127.0.0.1
    port = $PEER_SSL_PORT
    ssl = yes
  }
  service_count = 0
  process_min_avail = $cpus
  vsz_limit = 1G
}
service pop3 {
  service_count = 0
  process_limit = $pop3_limit
}
service auth {
  user = root
  client_limit = $auth_limit
}
service auth-worker {
  user = root
}
service anvil {
  chroot =
}
service stats {
  unix_listener stats-reader {
    mode = 0600
  }
  unix_listener stats-writer {
    mode = 0600
  }
}
EOF
}

# peer_add_user NAME plain|hashed PASSWORD: a passwd-file line ({PLAIN} or {SHA512-CRYPT}).
peer_add_user() {
    local secret
    if [ "$2" = plain ]; then
        secret="{PLAIN}$3"
    else
        secret="{SHA512-CRYPT}$(openssl passwd -6 "$3")"
    fi
    printf '%s:%s\n' "$1" "$secret" >>"$PEER_DIR/users"
}

# peer_maildrop NAME SOURCE_DIR: the user's Maildir with the same messages as SOURCE_DIR's
# *.CNM files (copies, in name order), named as Dovecot's own delivery names them (with the
# size and the virtual size, so that neither needs a read), owned by the mail user (Dovecot
# refuses mail access as root; its master and auth run as root).
peer_maildrop() {
    python3 - "$PEER_DIR/mail/$1" "$2" <<'PYEOF'
import os, sys
dest, src = sys.argv[1], sys.argv[2]
for sub in ("cur", "new", "tmp"):
    os.makedirs(os.path.join(dest, sub), exist_ok=True)
names = sorted(n for n in os.listdir(src) if n.upper().endswith(".CNM"))
for i, n in enumerate(names, 1):
    path = os.path.join(src, n)
    size = os.path.getsize(path)  # stored with CR LF: the virtual size is the size
    target = os.path.join(dest, "cur", "%d.M%dP1.bench,S=%d,W=%d:2," % (1700000000 + i, i, size, size))
    with open(path, "rb") as f, open(target, "wb") as out:
        out.write(f.read())
PYEOF
    chown -R nobody:nogroup "$PEER_DIR/mail/$1"
}

# Forgets Dovecot's index of the user's Maildir (its cold start).
peer_drop_index() { rm -f "$PEER_DIR/mail/$1"/dovecot* 2>/dev/null || true; }

peer_start() {
    printf '%s\n' "dovecot -c $PEER_DIR/dovecot.conf" >>"$COMMANDS"
    dovecot -c "$PEER_DIR/dovecot.conf" || { log "run_benchmarks: dovecot did not start"; tail -n 20 "$PEER_DIR/dovecot.log" >&2; return 1; }
    if ! wait_listening "$PEER_PORT" plain; then
        log "run_benchmarks: dovecot on $PEER_PORT did not come up:"; tail -n 20 "$PEER_DIR/dovecot.log" >&2
        return 1
    fi
    PEER_PID=$(cat "$PEER_DIR/run/master.pid")
}

peer_stop() {
    [ -n "${PEER_PID:-}" ] || return 0
    dovecot -c "$PEER_DIR/dovecot.conf" stop 2>/dev/null || kill -TERM "$PEER_PID" 2>/dev/null || true
    local i
    for i in $(seq 1 100); do
        kill -0 "$PEER_PID" 2>/dev/null || break
        sleep 0.1
    done
    PEER_PID=
}
