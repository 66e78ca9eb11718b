#!/usr/bin/env bash
# Installs every Debian package Quillset needs to build, test and run.
# Idempotent: when everything is present it prints nothing and exits 0.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git ca-certificates
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # core libraries
  libsqlite3-dev nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libicu-dev
  libre2-dev libfmt-dev libsodium-dev libbrotli-dev libcpp-httplib-dev
  # credential store (Secret Service) and its test daemon
  libsecret-1-dev gnome-keyring dbus dbus-x11 libglib2.0-dev
  # the desktop shell: GTK window with a WebKitGTK view, tray indicator
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libx11-dev
  # the real-window tests: virtual display and the web view's WebDriver
  xvfb xauth webkit2gtk-driver fonts-noto-color-emoji
  # signing test releases for the updater
  minisign
  # front-end end-to-end tests: headless browser and its driver
  chromium chromium-driver
)
# Node.js from Debian only when no node is on the PATH (a newer one may be installed already).
command -v node >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  as_root=()
  [ "$(id -u)" -ne 0 ] && as_root=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  echo "setup: installing ${missing[*]}" >&2
  "${as_root[@]}" apt-get update -qq >/dev/null
  "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Front-end packages, exactly as locked; reinstalled only when the lock file changed.
web="$(cd "$(dirname "$0")/.." && pwd)/web"
stamp="$web/node_modules/.quillset-lock.sha256"
lock_hash=$(sha256sum "$web/package-lock.json" | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$lock_hash" ]; then
  echo "setup: installing front-end packages (npm ci)" >&2
  (cd "$web" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  echo "$lock_hash" >"$stamp"
fi
