#!/usr/bin/env bash
# Installs what the build needs, builds into build/, and runs every test: the unit tests first,
# then the end-to-end tests (which need root for their private namespaces). Exits non-zero when
# any test fails; ctest's summary line is printed for each label.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j2

status=0
echo "== unit tests =="
ctest --test-dir build -L unit --output-on-failure -j2 || status=1
echo "== end-to-end tests =="
# Four at a time, on two cores too: the cases mostly wait (see tests/e2e/README.md).
ctest --test-dir build -L e2e --output-on-failure -j4 || status=1
exit $status
