#!/usr/bin/env bash
# Makes the release bundles that the update cases install: versions 1.0.0 and 1.0.1, built by
# scripts/make-release.sh with the demo release key of the build BUILD_DIR, into OUT/<version>/,
# with the secret key copied to OUT/release.key for the tests' own signatures. Both are test
# builds (PARVELL_TEST_TIMINGS=ON): a case sets the update checks' timings when it starts them
# (harness.E2ETestCase.TEST_TIMINGS), instead of a build of its own per timing; the build
# directory keeps the default timings, whatever an earlier build there was given. Both versions
# are built in one directory beside BUILD_DIR (BUILD_DIR-releases, at the same depth, so that
# ccache finds what other builds of the same sources compiled): the second rebuilds only what the
# version changes.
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
for version in 1.0.0 1.0.1; do
  start=$(date +%s)
  PARVELL_RELEASE_BUILD_DIR="$build-releases" \
    "$root/scripts/make-release.sh" --version "$version" --secret-key "$keys/release.key" \
    --base-url "https://downloads.$domain" --out "$out/$version" \
    -- -DPARVELL_UPDATE_PUBKEY="$pubkey" -DPARVELL_SERVICE_DOMAIN="$domain" \
    -DPARVELL_TEST_TIMINGS=ON -UPARVELL_UPDATE_PROBATION_SECONDS \
    -UPARVELL_UPDATE_START_LIMIT_SECONDS -UPARVELL_UPDATE_FIRST_CHECK_SECONDS \
    -UPARVELL_UPDATE_RECHECK_SECONDS
  echo "make_test_releases: $version built and packed in $(( $(date +%s) - start )) s"
done
# Where the test build lies in its build directory, for the cases that run a program there.
echo "$build-releases" >"$out/build-directory"
