#!/usr/bin/env bash
# The Debian package on this machine: builds it from BUILD (default build/), installs it,
# checks the unit with systemd-analyze, runs the unit's ExecStart command line as the unit
# would (its User and Group, its ambient capability, NOTIFY_SOCKET for the readiness message;
# systemd need not be PID 1) on port 110 of the loopback interface, fetches mail from it, checks
# the logrotate stanza, and checks that a `cmake --install` tree still runs once moved.
# Needs root. It installs the package for real and uses /var/lib/corvane, so it runs only in
# CI or with CORVANE_PACKAGE_TEST=1, and never over a base directory it did not make itself.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
marker=/var/lib/corvane/.corvane-package-test

if [ "${CI:-}" != "true" ] && [ "${CORVANE_PACKAGE_TEST:-}" != "1" ]; then
  echo "package test skipped (set CORVANE_PACKAGE_TEST=1; it installs the package on this machine)"
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "package test needs root" >&2
  exit 1
fi
if [ -e /var/lib/corvane ] && [ ! -e "$marker" ]; then
  echo "/var/lib/corvane exists and was not made by this test; refusing to touch it" >&2
  exit 1
fi

work=$(mktemp -d /tmp/corvane-package.XXXXXX)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "== package: build"
rm -f "$build"/corvane_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(realpath "$(ls "$build"/corvane_*.deb)")
dpkg-deb -c "$deb" | awk '{print $6}'

echo "== package: install"
if dpkg-query -W -f='${Status}' corvane 2>/dev/null | grep -q "install ok"; then
  dpkg --purge corvane >/dev/null
fi
rm -rf /var/lib/corvane
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >/dev/null
touch "$marker"
test "$(stat -c %U /var/lib/corvane/CORVANE.INI)" = corvane
test "$(stat -c %U /var/lib/corvane/CORVANE.USR)" = corvane
test "$(stat -c %a /var/lib/corvane)" = 750

echo "== package: run paths"
bash scripts/check_runpath.sh $(dpkg -L corvane | grep -E '^/usr/(bin|lib/corvane)/')

echo "== package: secure defaults and documents"
grep -q "^Login_Disabled : 1" /var/lib/corvane/CORVANE.INI
grep -q "^SSLD_Port : 995" /var/lib/corvane/CORVANE.INI
grep -q "^Remote : N" /var/lib/corvane/CORVANE.INI
test "$(stat -c '%U %a' /var/lib/corvane/CORVANEP.PEM)" = "corvane 600"
openssl x509 -in /var/lib/corvane/CORVANEP.PEM -noout -subject | grep -q "CN = $(hostname)"
for doc in README.md console.md fail2ban/corvane.conf; do
  test -s "/usr/share/doc/corvane/$doc"
done

echo "== package: systemd-analyze verify"
systemd-analyze verify /usr/lib/systemd/system/corvane.service

echo "== package: logrotate stanza"
logrotate -d /etc/logrotate.d/corvane 2>&1 | grep -q "rotating pattern: /var/lib/corvane/\*.LOG"

echo "== package: an administrator's first steps, as root"
base=/var/lib/corvane
# Loopback only: the test's traffic never leaves the machine.
sed -i "s|^\[CorvaneP\]\$|[CorvaneP]\nInterface : 127.0.0.1\nSSLD_Interface : 127.0.0.1\nLogfile : $base/CORVANEP.LOG|" \
  "$base/CORVANE.INI"
echo "s3cret" | corvane user add alice --base "$base"
printf 'Subject: packaged\n\nhello from the package test\n' | corvane deliver alice --base "$base" >/dev/null
corvane check --base "$base"

echo "== package: ExecStart as the unit runs it"
unit=/usr/lib/systemd/system/corvane.service
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
user=$(sed -n 's/^User=//p' "$unit")
group=$(sed -n 's/^Group=//p' "$unit")
caps=$(sed -n 's/^AmbientCapabilities=//p' "$unit" | tr 'A-Z' 'a-z' | sed 's/cap_/+/g; s/ /,/g')
python3 - "$work" "$user" "$group" "$caps" "$exec_start" <<'EOF'
import os, poplib, socket, ssl, subprocess, sys, time

work, user, group, caps, exec_start = sys.argv[1:]
notify = os.path.join(work, "notify")
sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
sock.bind(notify)
os.chmod(work, 0o755)
os.chmod(notify, 0o777)
sock.settimeout(30)
cmd = ["setpriv", f"--reuid={user}", f"--regid={group}", "--init-groups",
       f"--inh-caps={caps}", f"--ambient-caps={caps}", *exec_start.split()]
env = {"PATH": "/usr/bin:/bin", "NOTIFY_SOCKET": notify}
server = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
try:
    ready = ""
    deadline = time.time() + 30
    while "READY=1" not in ready and time.time() < deadline:
        ready += sock.recv(4096).decode()
    assert "READY=1" in ready, f"no readiness message: {ready!r}"
    print("readiness:", ready.replace("\n", " "))
    with open(f"/proc/{server.pid}/status") as f:
        status = f.read()
    uid = next(l for l in status.splitlines() if l.startswith("Uid:")).split()[1]
    assert int(uid) == int(subprocess.check_output(["id", "-u", user])), status
    # Secure by default: plaintext logins wait for STLS; STLS on 110 and TLS on 995 serve.
    tls = ssl.create_default_context()
    tls.check_hostname = False
    tls.verify_mode = ssl.CERT_NONE
    pop = poplib.POP3("127.0.0.1", 110, timeout=10)
    try:
        pop.user("alice")
        raise AssertionError("USER accepted before STLS")
    except poplib.error_proto as refusal:
        print("plaintext USER before STLS:", refusal.args[0].decode())
        assert b"not allowed until STLS" in refusal.args[0], refusal
    pop.stls(context=tls)
    pop.user("alice")
    pop.pass_("s3cret")
    count, size = pop.stat()
    assert count == 1, (count, size)
    lines = pop.retr(1)[1]
    assert b"hello from the package test" in lines, lines
    pop.quit()
    print(f"STLS on 127.0.0.1:110: fetched {count} message ({size} bytes) as alice from a server running as {user}")
    pop = poplib.POP3_SSL("127.0.0.1", 995, timeout=10, context=tls)
    pop.user("alice")
    pop.pass_("s3cret")
    # The message was retrieved over STLS: under the default profile it is read, not offered.
    count, size = pop.stat()
    assert count == 0, (count, size)
    version = pop.sock.version()
    pop.quit()
    print(f"TLS on 127.0.0.1:995 ({version}): logged in as alice, {count} unread messages")
    server.terminate()
    code = server.wait(timeout=30)
    assert code == 0, f"exit {code}"
    stopping = sock.recv(4096).decode()
    assert "STOPPING=1" in stopping, stopping
finally:
    if server.poll() is None:
        server.kill()
        server.wait()
    print(server.stdout.read())
EOF

echo "== install tree: relocatable"
cmake --install "$build" --prefix "$work/first" >/dev/null
mv "$work/first" "$work/moved"
bash scripts/check_runpath.sh "$work/moved"
"$work/moved/bin/corvane" init "$work/base" >/dev/null
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
sed -i "s|^\[CorvaneP\]\$|[CorvaneP]\nServer_Port: $port\nInterface : 127.0.0.1|" "$work/base/CORVANE.INI"
"$work/moved/bin/corvane" serve --base "$work/base" > "$work/moved.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do
  if python3 -c "import socket,sys; socket.create_connection(('127.0.0.1',$port),1).recv(64)" 2>/dev/null; then
    break
  fi
  sleep 0.1
done
kill "$server_pid"
wait "$server_pid"
server_pid=""
grep -q "POP3 Server Module" "$work/moved.log"
echo "moved install tree serves (module from ../lib/corvane)"

echo "package test passed"
