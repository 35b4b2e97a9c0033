#!/usr/bin/env bash
# Makes the release bundles that tests/e2e/test_update.py installs: versions 1.0.0 and 1.0.1,
# built by scripts/make-release.sh with the demo release key of the build BUILD_DIR, into
# OUT/<version>/, with the secret key copied to OUT/release.key for the test's own signatures;
# and for tests/e2e/test_update_recheck.py a 1.0.0 that checks for updates every 8 seconds,
# into OUT/1.0.0-recheck/.
#
#   tests/e2e/helpers/make_test_releases.sh BUILD_DIR OUT
set -euo pipefail
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
root=$(cd "$(dirname "$0")/../../.." && pwd)
keys="$build/demo-keys"
if [ ! -f "$keys/release.key" ]; then
  echo "make_test_releases: $build has no demo release key (PARVELL_UPDATE_PUBKEY is set)" >&2
  exit 0
fi
pubkey=$(base64 -w0 "$keys/release.pub" | sed 's/=*$//')
domain=$(grep -o 'kServiceDomain = "[^"]*"' "$build/generated/build_config.h" | cut -d'"' -f2)
install -m 0600 "$keys/release.key" "$out/release.key"
# The update cases' bundles check 5 s after start, not 15, so that each case waits less, keep
# an installed version on probation for 30 s instead of 5 minutes and give it 15 s instead of 60
# to load its page; the recheck bundle keeps the default first check, which its first case
# measures.
for version in 1.0.0 1.0.1; do
  start=$(date +%s)
  "$root/scripts/make-release.sh" --version "$version" --secret-key "$keys/release.key" \
    --base-url "https://downloads.$domain" --out "$out/$version" \
    -- -DPARVELL_UPDATE_PUBKEY="$pubkey" -DPARVELL_SERVICE_DOMAIN="$domain" \
    -DPARVELL_UPDATE_FIRST_CHECK_SECONDS=5 -DPARVELL_UPDATE_PROBATION_SECONDS=30 \
    -DPARVELL_UPDATE_START_LIMIT_SECONDS=15
  echo "make_test_releases: $version built and packed in $(( $(date +%s) - start )) s"
done
start=$(date +%s)
PARVELL_RELEASE_BUILD_DIR="$root/build-release-1.0.0-recheck" \
  "$root/scripts/make-release.sh" --version 1.0.0 --secret-key "$keys/release.key" \
  --base-url "https://downloads.$domain" --out "$out/1.0.0-recheck" \
  -- -DPARVELL_UPDATE_PUBKEY="$pubkey" -DPARVELL_SERVICE_DOMAIN="$domain" \
  -DPARVELL_UPDATE_RECHECK_SECONDS=8
echo "make_test_releases: 1.0.0 with 8 s update checks built and packed in $(( $(date +%s) - start )) s"
