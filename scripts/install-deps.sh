#!/usr/bin/env bash
# Installs every Debian package that the build, the demo service and the tests need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  # build
  build-essential cmake pkg-config ninja-build
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-glib-dev libnotify-dev
  libcurl4-openssl-dev libsodium-dev libarchive-dev zlib1g-dev nlohmann-json3-dev
  libbrotli-dev brotli
  # native texts: the translation template and the compiled catalogues; the German locale for
  # the tests of the translation
  gettext locales
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang libclang-rt-14-dev clang-format ccache
  # the web engine's sandbox for its web processes
  bubblewrap xdg-dbus-proxy
  # running the program and its end-to-end tests
  xvfb openbox xdotool x11-utils x11-xserver-utils imagemagick
  dbus dbus-x11 dbus-user-session at-spi2-core gir1.2-atspi-2.0
  python3 python3-gi python3-dbus gir1.2-glib-2.0 gir1.2-gtk-3.0 python3-xlib wmctrl
  minisign openssl iproute2 util-linux curl xdg-utils procps psmisc
  fonts-dejavu-core hyperfine time
  # reading the text a window shows (the end-to-end tests of the window's own page)
  tesseract-ocr tesseract-ocr-eng
  # tests of the page-side scripts
  nodejs
  # packaging and its tests: the .deb (CPack with dpkg-shlibdeps, lintian), the desktop files'
  # validators, launching by desktop entry (gtk-launch), a Wayland compositor (weston)
  dpkg-dev lintian desktop-file-utils appstream libgtk-3-bin weston
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo

# The end-to-end tests start the program in German; glibc needs that locale compiled.
ensure_german_locale() {
  if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    echo "generating the locale de_DE.UTF-8"
    $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8
  fi
}

if [ ${#missing[@]} -eq 0 ]; then
  ensure_german_locale
  exit 0
fi

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
ensure_german_locale
