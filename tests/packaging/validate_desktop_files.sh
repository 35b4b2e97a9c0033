#!/usr/bin/env bash
# Installs the component "desktop-files" of the build into a scratch prefix, as release bundles
# and packages get it, and checks it: the desktop entry with desktop-file-validate, the AppStream
# metadata with appstreamcli (offline), the hicolor icons' sizes, and the Exec line naming the
# program under the prefix, also for a prefix the Exec line has to quote.
set -euo pipefail
build=$1
identifier=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

for prefix in "$scratch/usr" "$scratch/with space \$HOME \`x\` 100%"; do
  cmake --install "$build" --prefix "$prefix" --component desktop-files >/dev/null
  entry=$prefix/share/applications/$identifier.desktop
  desktop-file-validate "$entry" || fail "desktop-file-validate: $entry"
  # What a desktop makes of the Exec line: GLib's reading of it must give the installed path.
  argv=$(/usr/bin/python3 "$(dirname "$0")/desktop_exec.py" "$entry")
  [ "$argv" = "$prefix/bin/parvell-desktop" ] ||
    fail "Exec gives $argv, not $prefix/bin/parvell-desktop"
  grep -qx "StartupWMClass=$identifier" "$entry" || fail "StartupWMClass is not $identifier"
  grep -qx "Icon=$identifier" "$entry" || fail "Icon is not $identifier"
done

metainfo=$scratch/usr/share/metainfo/$identifier.metainfo.xml
appstreamcli validate --no-net --pedantic "$metainfo" || fail "appstreamcli validate: $metainfo"

for size in 32 128 256; do
  icon=$scratch/usr/share/icons/hicolor/${size}x${size}/apps/$identifier.png
  [ -f "$icon" ] || fail "no icon $icon"
  dimensions=$(/usr/bin/python3 -c '
import struct, sys
data = open(sys.argv[1], "rb").read(24)
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
print("%dx%d" % struct.unpack(">II", data[16:24]))' "$icon")
  [ "$dimensions" = "${size}x${size}" ] || fail "$icon is $dimensions"
done
echo "desktop entry, metainfo and icons are valid"
