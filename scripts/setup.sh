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
# With --bench, also what the benchmarks compare with and count instructions with (tests never need them).
[ "${1:-}" = "--bench" ] && packages+=(rclone unison valgrind)
# Node.js from Debian only when no node is on the PATH (a newer one may be installed already).
command -v node >/dev/null 2>&1 || packages+=(nodejs npm)

# One query for every package; a name dpkg has never seen is simply absent from its answer.
declare -A installed=()
while IFS=$'\t' read -r name status; do
  [ "$status" = "install ok installed" ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package}\t${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done

# Another install or a desktop's automatic updates may hold the package manager's
# lock: wait for it (up to ten minutes) instead of failing.
lock_wait=600
apt_get() {
  "${as_root[@]}" apt-get -o DPkg::Lock::Timeout="$lock_wait" "$@"
}
# apt-get waits for the dpkg lock, but "update" fails at once on the package
# lists' lock: retry it while that lock is what stops it.
update_package_lists() {
  local deadline=$((SECONDS + lock_wait)) told=false errors
  until errors=$(apt_get update -qq 2>&1 >/dev/null); do
    if [[ $errors != *"Could not get lock"* ]] || [ "$SECONDS" -ge "$deadline" ]; then
      printf '%s\n' "$errors" >&2
      return 1
    fi
    $told || echo "setup: waiting for another package manager to finish" >&2
    told=true
    sleep 5
  done
  [ -z "$errors" ] || printf '%s\n' "$errors" >&2
}

if [ ${#missing[@]} -gt 0 ]; then
  as_root=()
  [ "$(id -u)" -ne 0 ] && as_root=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  echo "setup: installing ${missing[*]}" >&2
  update_package_lists
  apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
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
