#!/usr/bin/env bash
# The Debian package on this machine: builds it from BUILD (default build/), installs it,
# checks the unit with systemd-analyze, runs the unit's ExecStart command line as the unit
# would (its User and Group, its ambient capability, NOTIFY_SOCKET for the readiness message;
# systemd need not be PID 1) on ports 110 and 995 of the loopback interface and shows the
# secure defaults of the first installation (USER refused before STLS, logins over STLS and on
# 995), fetches mail from it, upgrades the package under a running server and sees it restarted
# with the new program, checks the logrotate stanza and the documents, and checks that a
# `cmake --install` tree still runs once moved.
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
  [ -s "$work/unit.pid" ] && kill "$(cat "$work/unit.pid")" 2>/dev/null || true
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

echo "== package: the unit leaves the MTA's set-group-ID sendmail its group"
# For a service with a User=, these set or imply NoNewPrivileges=yes (systemd.exec(5)), under
# which the MTA's sendmail runs without its group and the queue cannot hand mail on.
no_new_privileges='NoNewPrivileges|SystemCallFilter|SystemCallArchitectures|SystemCallLog|MemoryDenyWriteExecute'
no_new_privileges+='|RestrictNamespaces|PrivateDevices|ProtectHostname|ProtectClock|ProtectKernelTunables'
no_new_privileges+='|ProtectKernelModules|ProtectKernelLogs|LockPersonality|RestrictRealtime|RestrictSUIDSGID'
no_new_privileges+='|RestrictAddressFamilies|DynamicUser|PrivateUsers'
if grep -En "^($no_new_privileges)=" /usr/lib/systemd/system/corvane.service; then
  echo "the unit sets an option above that stops the MTA's sendmail" >&2
  exit 1
fi
systemd-analyze security --offline=true /usr/lib/systemd/system/corvane.service | tail -1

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
python3 - "$work" "$user" "$group" "$caps" "$exec_start" "$unit" <<'EOF'
import os, poplib, socket, ssl, subprocess, sys, time

work, user, group, caps, exec_start, unit = sys.argv[1:]
notify = os.path.join(work, "notify")
sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
sock.bind(notify)
os.chmod(work, 0o755)
os.chmod(notify, 0o777)
sock.settimeout(30)
cmd = ["setpriv", f"--reuid={user}", f"--regid={group}", "--init-groups",
       f"--inh-caps={caps}", f"--ambient-caps={caps}", *exec_start.split()]
# The /proc that the unit's ProtectProc= and ProcSubset= give it, in a mount namespace of its own.
with open(unit) as f:
    settings = dict(line.strip().split("=", 1) for line in f if "=" in line and not line.startswith("#"))
proc = ",".join(f"{option}={settings[key]}" for key, option in (("ProtectProc", "hidepid"), ("ProcSubset", "subset"))
                if key in settings)
if proc:
    print("/proc mounted with", proc)
    cmd = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
           'mount -t proc -o "$0" proc /proc && exec "$@"', proc, *cmd]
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

echo "== package: an upgrade restarts the running server"
# systemd is not PID 1 here: in a mount namespace of its own, /run/systemd/system tells the
# maintainer scripts that it is, and stand-ins for its tools log what they are asked; the
# stand-in for deb-systemd-invoke does what systemd does for try-restart of a running unit:
# stop the unit's process and start its ExecStart line again, as the unit's user.
fake=$work/fake-systemd
mkdir -p "$fake"
# Each stand-in has this run's paths and the unit's lines written into it.
{
  echo '#!/bin/bash'
  printf 'setpriv --reuid=%q --regid=%q --init-groups --inh-caps=%q --ambient-caps=%q %s >> %q 2>&1 &\n' \
    "$user" "$group" "$caps" "$caps" "$exec_start" "$work/unit.log"
  printf 'echo $! > %q\n' "$work/unit.pid"
} > "$fake/start-unit"
for tool in systemctl deb-systemd-helper; do
  printf '#!/bin/sh\necho "%s $*" >> %q\n' "$tool" "$work/systemd.log" > "$fake/$tool"
done
{
  echo '#!/bin/bash'
  printf 'work=%q fake=%q\n' "$work" "$fake"
  cat <<'EOF_INVOKE'
echo "deb-systemd-invoke $*" >> "$work/systemd.log"
[ "$1 $2" = "try-restart corvane.service" ] || exit 0
pid=$(cat "$work/unit.pid" 2>/dev/null) && kill -0 "$pid" 2>/dev/null || exit 0
echo "running before the restart: $(readlink "/proc/$pid/exe")" >> "$work/systemd.log"
kill "$pid"
for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
"$fake/start-unit"
EOF_INVOKE
} > "$fake/deb-systemd-invoke"
chmod 755 "$fake"/*
wait_pop3() {
  for _ in $(seq 100); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1',110),1).recv(64)" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
"$fake/start-unit"
old_pid=$(cat "$work/unit.pid")
wait_pop3
# The same program as a later version: dpkg replaces /usr/bin/corvane under the running one.
dpkg-deb -R "$deb" "$work/repack"
sed -i 's/^Version: .*/&+upgrade/' "$work/repack/DEBIAN/control"
dpkg-deb -b "$work/repack" "$work/corvane_upgrade.deb" >/dev/null
unshare --mount --propagation private bash -c \
  'mount -t tmpfs tmpfs /run/systemd && mkdir /run/systemd/system && PATH="$1:$PATH" dpkg -i "$2" >/dev/null' \
  _ "$fake" "$work/corvane_upgrade.deb"
cat "$work/systemd.log"
grep -q "^deb-systemd-invoke try-restart corvane.service" "$work/systemd.log"
grep -q "^running before the restart: /usr/bin/corvane (deleted)" "$work/systemd.log"
new_pid=$(cat "$work/unit.pid")
test "$new_pid" != "$old_pid"
wait_pop3
echo "after the upgrade: pid $old_pid -> $new_pid, running $(readlink "/proc/$new_pid/exe")"
test "$(readlink "/proc/$new_pid/exe")" = /usr/bin/corvane
dpkg-query -W -f='${Version}\n' corvane | grep -q "+upgrade$"
kill "$new_pid"
for _ in $(seq 300); do kill -0 "$new_pid" 2>/dev/null || break; sleep 0.1; done
: > "$work/unit.pid"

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
