#!/usr/bin/env bash
# Builds the program for one version and publishes it for the update endpoint:
#
#   scripts/make-release.sh --version V --secret-key FILE --base-url URL --out DIR
#                           [--form multi|single] [-- CMAKE_ARGS...]
#
# Lays out the release bundle as DIR/Parvell/, packs it as DIR/Parvell-V-linux-<arch>.tar.gz
# (one top-level directory, Parvell/), signs the package with minisign and the unencrypted
# secret key FILE under the trusted comment "version:V", and writes DIR/latest.json, whose
# package URL is URL/<package file name> and whose signature is the base64 of the .minisig
# file. CMAKE_ARGS go to CMake's configure step (e.g. -DPARVELL_UPDATE_PUBKEY=...,
# -DPARVELL_SERVICE_DOMAIN=...). The build goes to build-release-V/ beside build/ (or
# $PARVELL_RELEASE_BUILD_DIR), compiled through ccache when it is installed.
set -euo pipefail

usage() {
  sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
fail() {
  echo "make-release: $*" >&2
  exit 1
}

version="" secret_key="" base_url="" out="" form="multi"
cmake_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --version) version=${2-}; shift 2 ;;
    --secret-key) secret_key=${2-}; shift 2 ;;
    --base-url) base_url=${2-}; shift 2 ;;
    --out) out=${2-}; shift 2 ;;
    --form) form=${2-}; shift 2 ;;
    --) shift; cmake_args=("$@"); break ;;
    -h|--help) usage ;;
    *) echo "make-release: unknown argument $1" >&2; usage ;;
  esac
done
[ -n "$version" ] && [ -n "$secret_key" ] && [ -n "$base_url" ] && [ -n "$out" ] || usage
semver='^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$'
[[ "$version" =~ $semver ]] || fail "the version must be a semantic version such as 1.4.2, not '$version'"
case "$form" in multi|single) ;; *) fail "--form is multi or single, not '$form'" ;; esac
[ -r "$secret_key" ] || fail "cannot read the secret key $secret_key"
command -v minisign >/dev/null || fail "minisign is not installed (scripts/install-deps.sh)"

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${PARVELL_RELEASE_BUILD_DIR:-$root/build-release-$version}
mkdir -p "$out"
out=$(cd "$out" && pwd)
base_url=${base_url%/}

# ---- build -----------------------------------------------------------------------------------
cmake -S "$root" -B "$build_dir" -G Ninja -DBUILD_TESTING=OFF -DPARVELL_VERSION="$version" \
  "${cmake_args[@]}" >/dev/null
cmake --build "$build_dir" --target parvell-desktop parvell-swap -j2
built=$(grep -o 'kVersion = "[^"]*"' "$build_dir/generated/build_config.h" | cut -d'"' -f2)
[ "$built" = "$version" ] || fail "the build says version '$built', not '$version'"
identifier=$(grep -o 'kIdentifier = "[^"]*"' "$build_dir/generated/build_config.h" | cut -d'"' -f2)
arch=$(grep -o 'kArch = "[^"]*"' "$build_dir/generated/update_build.h" | cut -d'"' -f2)
executable=$(find "$build_dir" -maxdepth 2 -name parvell-desktop -type f -perm -u+x | head -n 1)
helper=$(find "$build_dir" -maxdepth 2 -name parvell-swap -type f -perm -u+x | head -n 1)
[ -n "$executable" ] && [ -n "$helper" ] || fail "the build made no parvell-desktop or parvell-swap"

# ---- bundle ----------------------------------------------------------------------------------
bundle="$out/Parvell"
rm -rf "$bundle"
mkdir -p "$bundle"
install -m 0755 "$executable" "$bundle/parvell-desktop"
install -m 0755 "$helper" "$bundle/parvell-swap"
strip --strip-debug "$bundle/parvell-desktop" "$bundle/parvell-swap"
# The icon files, not the script that draws them.
mkdir -p "$bundle/icons"
find "$root/icons" -maxdepth 1 -type f \( -name '*.png' -o -name '*.ico' -o -name '*.icns' \
  -o -name '*.svg' -o -name '*.rgba' \) -exec cp {} "$bundle/icons/" \;
if [ -f "$root/packaging/install.sh" ]; then
  install -m 0755 "$root/packaging/install.sh" "$bundle/install.sh"
fi
staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
cmake --install "$build_dir" --prefix "$staging" --component desktop-files >/dev/null 2>&1 || true
if [ -d "$staging/share" ]; then
  cp -R "$staging/share" "$bundle/share"
fi
# The update's polkit action, for install.sh to put in place (with this bundle's path) when it
# installs the bundle system-wide.
if [ -f "$build_dir/packaging/update.policy.in" ]; then
  mkdir -p "$bundle/share/polkit-1"
  cp "$build_dir/packaging/update.policy.in" "$bundle/share/polkit-1/$identifier.update.policy.in"
fi
VERSION="$version" IDENTIFIER="$identifier" python3 -c '
import json, os, sys
json.dump({"identifier": os.environ["IDENTIFIER"], "version": os.environ["VERSION"]}, sys.stdout)
' >"$bundle/bundle.json"

# ---- package and signature -------------------------------------------------------------------
package_name="Parvell-$version-linux-$arch.tar.gz"
package="$out/$package_name"
rm -f "$package" "$package.minisig"
tar -C "$out" --sort=name --owner=0 --group=0 --numeric-owner -czf "$package" Parvell
minisign -S -s "$secret_key" -m "$package" -x "$package.minisig" -t "version:$version" \
  </dev/null >/dev/null || fail "minisign could not sign (the secret key must be unencrypted)"
# The installed program binds the package to the announced version through this comment.
[ "$(sed -n 3p "$package.minisig")" = "trusted comment: version:$version" ] ||
  fail "the signature does not name version $version in its trusted comment"

# ---- manifest --------------------------------------------------------------------------------
VERSION="$version" URL="$base_url/$package_name" SIGNATURE="$(base64 -w0 "$package.minisig")" \
  KEY="linux-$arch-app" FORM="$form" python3 -c '
import datetime, json, os, sys
env = os.environ
entry = {"url": env["URL"], "signature": env["SIGNATURE"]}
manifest = {"version": env["VERSION"],
            "pub_date": datetime.datetime.now(datetime.timezone.utc)
                        .replace(microsecond=0).strftime("%Y-%m-%dT%H:%M:%SZ")}
if env["FORM"] == "multi":
    manifest["platforms"] = {env["KEY"]: entry}
else:
    manifest.update(entry)
json.dump(manifest, sys.stdout, indent=2)
print()
' >"$out/latest.json"

echo "make-release: $package"
echo "make-release: $out/latest.json ($form form, package at $base_url/$package_name)"
