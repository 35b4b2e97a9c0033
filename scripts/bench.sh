#!/usr/bin/env bash
# Builds the project and runs every benchmark, one after the other. Each prints its own figures
# beside the baseline it measures in the same run; at the end every goal line is printed again,
# with "met" or "NOT met", under the benchmark it came from. Full outputs are kept in
# build/bench-results/<name>.txt.
#
# Usage: scripts/bench.sh [--only NAME,...] [--soak-minutes N]     (needs root, like the tests)
#   NAME: logging, update, install, second-launch, startup, bridge, notifications, soak
#   --soak-minutes: the soak's length in minutes (default 30)
#
# Exits non-zero when a benchmark could not run to its end; a goal that is not met is reported,
# not treated as a failure (the figures are for a reader to judge, on a quiet machine).
set -euo pipefail
cd "$(dirname "$0")/.."

all=(logging update install second-launch startup bridge notifications soak)
only=""
soak_minutes=30
while [ $# -gt 0 ]; do
  case "$1" in
    --only) only="$2"; shift 2 ;;
    --soak-minutes) soak_minutes="$2"; shift 2 ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    *) echo "bench.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
selected=("${all[@]}")
if [ -n "$only" ]; then
  IFS=, read -r -a selected <<< "$only"
  for name in "${selected[@]}"; do
    [[ " ${all[*]} " == *" $name "* ]] || { echo "bench.sh: no benchmark named $name" >&2; exit 2; }
  done
fi
if [ "$(id -u)" != 0 ]; then
  echo "bench.sh: the benchmarks need root (private namespaces, like the end-to-end tests)" >&2
  exit 2
fi

./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DPARVELL_BENCHMARKS=ON >/dev/null
cmake --build build -j2

program="$PWD/build/parvell-desktop"
out="build/bench-results"
mkdir -p "$out"

# The command line of each benchmark: what it measures, against which baseline.
command_of() {
  case "$1" in
    logging) echo build/bench/logging/bench_logging ;;
    update) echo bench/update/run-bench.sh build/bench/update/update_bench ;;
    install) echo bench/update/install-bench.sh build/bench/update/update_bench ;;
    second-launch) echo bench/app/second_launch.py --binary "$program" ;;
    startup) echo bench/app/startup/run.py --program "$program" \
                  --bare build/bench/app/startup/bench_bare_webview --runs 7 ;;
    bridge) echo bench/bridge/run.py --program "$program" --bare build/bench/bridge/bench_bare_bridge ;;
    notifications) echo bench/notifications/run.py --program "$program" ;;
    soak) echo bench/soak/run.py --program "$program" \
               --bare build/bench/app/startup/bench_bare_webview --minutes "$soak_minutes" ;;
  esac
}
baseline_of() {
  case "$1" in
    logging) echo "one write(2) per line to the same two outputs" ;;
    update) echo "minisign -V on the same file; curl of the same URL; the package's size" ;;
    install) echo "tar xzf of the same package into the same file system" ;;
    second-launch) echo "an empty program, /bin/true, and an empty program linked like ours" ;;
    startup) echo "a bare WebKitGTK window loading the same page" ;;
    bridge) echo "bare WebKit script-message round trips" ;;
    notifications) echo "gdbus call and a direct GDBus call posting the same notification" ;;
    soak) echo "the same page in the bare WebKitGTK window, in the same run" ;;
  esac
}

failed=()
for name in "${selected[@]}"; do
  read -r -a cmd <<< "$(command_of "$name")"
  if [ ! -x "${cmd[0]}" ]; then
    echo "== $name: ${cmd[0]} is missing or not executable" | tee "$out/$name.txt"
    failed+=("$name")
    continue
  fi
  echo
  echo "== $name (baseline: $(baseline_of "$name")) =="
  echo "\$ ${cmd[*]}"
  started=$SECONDS
  if "${cmd[@]}" 2>&1 | tee "$out/$name.txt"; then
    echo "-- $name done in $((SECONDS - started)) s"
  else
    echo "-- $name FAILED after $((SECONDS - started)) s (output in $out/$name.txt)"
    failed+=("$name")
  fi
done

echo
echo "== goals (load average now: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) CPUs) =="
for name in "${selected[@]}"; do
  goals="$(grep -E '^goal' "$out/$name.txt" || true)"
  if [ -n "$goals" ]; then
    printf '%s\n' "$goals" | sed "s/^/$name: /"
  else
    echo "$name: no goal set; figures above"
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "benchmarks that did not run to their end: ${failed[*]}"
  exit 1
fi
