#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need.
# Packages already present are skipped; runs unattended.
set -euo pipefail

PACKAGES=(
  # build
  g++ cmake ninja-build ccache pkg-config locales
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # fuzz targets (libFuzzer)
  clang libclang-rt-14-dev
  # libraries
  libasio-dev libcpp-httplib-dev libsystemd-dev
  nlohmann-json3-dev
  # the OPC UA server library: its certificate and the decryption of user-name tokens
  libssl-dev
  # the Lua scripts' interpreter (also beside the Pascal interpreter in its bench)
  liblua5.3-dev
  # e-mail (SMTP with TLS)
  libcurl4-openssl-dev
  # peers of the tests
  sqlite3
  curl
  libmodbus-dev
  # the SMTP server of the e-mail tests, and the certificates they make
  python3-aiosmtpd openssl
  # the FTP server of the script library's FTP tests
  python3-pyftpdlib
  # MQTT: the client library and the broker with its command-line clients
  libmosquitto-dev mosquitto mosquitto-clients
  mbpoll
  tshark
  # SNMP: the library of the plug-in's SNMP driver and the agent with its tools; the ping
  # tests' network namespaces need ip
  libsnmp-dev snmpd snmp iproute2
  # archive databases and script connectors (SOCI back ends; its headers use Boost) and their
  # test servers; Boost also gives the HTTP servers Beast's request parser
  libsoci-dev libboost-dev postgresql mariadb-server
  # headless browser of the web client's test
  chromium
  # the configurator: Qt 6 widgets with the embedded browser; its GUI tests run under Xvfb
  qt6-base-dev qt6-webengine-dev xvfb xauth
  # the script editors' text widget with its lexers
  libqscintilla2-qt6-dev
  # scripts/screenshot-tarvikconf.sh: xwd and xwininfo, and the PNG conversion
  x11-apps netpbm
)

# Node.js with npm for the web client (a Node.js that brings its own npm is kept as it is).
if ! command -v node >/dev/null 2>&1; then PACKAGES+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then PACKAGES+=(npm); fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  # tshark asks whether non-root users may capture; answer no without asking.
  echo "wireshark-common wireshark-common/install-setuid boolean false" | $SUDO debconf-set-selections
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "install-deps: all packages present"
fi

# A Russian locale with a decimal comma lets the tests prove that number texts ignore the locale.
if ! locale -a 2>/dev/null | grep -qi '^ru_RU\.utf-\?8$'; then
  if command -v localedef >/dev/null 2>&1; then
    localedef -i ru_RU -f UTF-8 ru_RU.UTF-8 2>/dev/null || echo "install-deps: ru_RU.UTF-8 locale not generated"
  fi
fi

# The web client's libraries and playwright-core, at the versions of the lock file; again only
# when node_modules is missing or older than the lock file.
CLIENT="$(cd "$(dirname "$0")/.." && pwd)/web/client"
if [ ! -f "$CLIENT/node_modules/.package-lock.json" ] ||
   [ "$CLIENT/package-lock.json" -nt "$CLIENT/node_modules/.package-lock.json" ]; then
  echo "install-deps: npm ci in web/client"
  (cd "$CLIENT" && npm ci --no-audit --no-fund --loglevel=error)
fi

# The mimic editor page's canvas library (fabric), at the version of its lock file; its optional
# Node.js canvas back end is not installed, as the page runs only in the browser.
EDITOR_PAGE="$(cd "$(dirname "$0")/.." && pwd)/configurator/editor_page"
if [ ! -f "$EDITOR_PAGE/node_modules/.package-lock.json" ] ||
   [ "$EDITOR_PAGE/package-lock.json" -nt "$EDITOR_PAGE/node_modules/.package-lock.json" ]; then
  echo "install-deps: npm ci in configurator/editor_page"
  (cd "$EDITOR_PAGE" && npm ci --omit=optional --no-audit --no-fund --loglevel=error)
fi

# node-opcua, the OPC UA peer of the tests, at the version of its lock file (tests/peers/opcua).
OPCUA_PEER="$(cd "$(dirname "$0")/.." && pwd)/tests/peers/opcua"
if [ ! -f "$OPCUA_PEER/node_modules/.package-lock.json" ] ||
   [ "$OPCUA_PEER/package-lock.json" -nt "$OPCUA_PEER/node_modules/.package-lock.json" ]; then
  echo "install-deps: npm ci in tests/peers/opcua"
  (cd "$OPCUA_PEER" && npm ci --no-audit --no-fund --loglevel=error)
fi
