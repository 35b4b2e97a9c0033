#!/usr/bin/env bash
# Sets up, builds, and runs the client against the bundled demo service in a private network
# and trust store. On your display when one is reachable; otherwise under Xvfb, leaving a
# screenshot in demo/out/screenshot.png. Extra arguments go to demo/run.py (e.g. --headless).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target parvell-desktop -j2
binary=$(find build -maxdepth 2 -name parvell-desktop -type f -perm -u+x | head -n 1)
if [ -z "$binary" ]; then
  echo "run-demo: the build made no parvell-desktop executable" >&2
  exit 1
fi
# A 1.0.0 release bundle to run and a 1.0.1 release for the demo service to offer, made by the
# release tool with the build's demo key (the first run builds both; ccache keeps later runs
# short).
releases=build/demo-releases
tests/e2e/helpers/make_test_releases.sh build "$releases" >/dev/null
if [ -f "$releases/1.0.1/latest.json" ]; then
  exec /usr/bin/python3 demo/run.py --binary "$binary" --releases "$releases" "$@"
fi
exec /usr/bin/python3 demo/run.py --binary "$binary" "$@"
