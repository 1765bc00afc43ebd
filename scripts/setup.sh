#!/usr/bin/env bash
# Installs what building and testing Corvane needs (Debian 12). Safe to run again.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config g++-multilib
  libssl-dev libgmime-3.0-dev libcli11-dev nlohmann-json3-dev libcrypt-dev libsystemd-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-19 libclang-rt-19-dev
  python3 curl openssl
  libmicrohttpd-dev
  chromium nodejs
  postfix
  dpkg-dev logrotate systemd util-linux
  fail2ban
  haproxy iproute2 fetchmail
  mpop s-nail libmail-pop3client-perl
  libldap-dev libpam0g-dev slapd ldap-utils
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  # Postfix is a test peer only (its own private instances): install it without a system
  # configuration, so that no system mail server starts.
  echo "postfix postfix/main_mailer_type select No configuration" | $SUDO debconf-set-selections
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
# The tests run fail2ban-regex against the console only; the fail2ban service itself is not
# wanted on a build machine.
if command -v systemctl >/dev/null 2>&1 && systemctl is-enabled fail2ban >/dev/null 2>&1; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO systemctl disable --now fail2ban >/dev/null 2>&1 || true
fi
# HAProxy is started by the deployment test in a network namespace of its own; the
# package's service is not wanted.
if command -v systemctl >/dev/null 2>&1 && systemctl is-enabled haproxy >/dev/null 2>&1; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO systemctl disable --now haproxy >/dev/null 2>&1 || true
fi

# slapd serves the directory tests from a private configuration on loopback; the package's own
# directory service is not wanted.
if command -v systemctl >/dev/null 2>&1 && systemctl is-enabled slapd >/dev/null 2>&1; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO systemctl disable --now slapd >/dev/null 2>&1 || true
fi

# Debian's nodejs comes without npm; some builds of nodejs bring their own.
if ! command -v npm >/dev/null 2>&1; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq npm
fi
# The browser tests' driver, pinned by tests/browser/package-lock.json.
if [ ! -d "$(dirname "$0")/../tests/browser/node_modules/playwright-core" ]; then
  (cd "$(dirname "$0")/../tests/browser" && npm ci --no-audit --no-fund --loglevel=error)
fi
