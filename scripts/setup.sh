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
  glusterfs-server glusterfs-client
  mpop s-nail libmail-pop3client-perl
  libldap-dev libpam0g-dev slapd ldap-utils
  prometheus
  python3-matplotlib
)
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  # Postfix is a test peer only (its own private instances): install it without a system
  # configuration, so that no system mail server starts.
  echo "postfix postfix/main_mailer_type select No configuration" | $SUDO debconf-set-selections
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
# Services whose packages the tests need but whose system instance is not wanted: the tests
# start their own, from private configurations (HAProxy, slapd and glusterd in network
# namespaces or on loopback, Prometheus on loopback; fail2ban-regex runs against the console
# only).
disable_service() {
  if command -v systemctl >/dev/null 2>&1 && systemctl is-enabled "$1" >/dev/null 2>&1; then
    $SUDO systemctl disable --now "$1" >/dev/null 2>&1 || true
  fi
}
for service in fail2ban haproxy slapd glusterd prometheus prometheus-node-exporter; do
  disable_service "$service"
done

# Debian's nodejs comes without npm; some builds of nodejs bring their own.
if ! command -v npm >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq npm
fi
# The browser tests' driver, pinned by tests/browser/package-lock.json.
if [ ! -d "$(dirname "$0")/../tests/browser/node_modules/playwright-core" ]; then
  (cd "$(dirname "$0")/../tests/browser" && npm ci --no-audit --no-fund --loglevel=error)
fi
