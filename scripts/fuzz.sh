#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang into build-fuzz/ and runs each of them for a
# while, each from a scratch copy of its seed corpus (fuzz/corpus/<name>) with its dictionary
# (fuzz/<name>.dict) when there is one. Prints one summary line per target and exits non-zero
# when any target crashed, timed out, ran out of memory or leaked; the input that did it is
# kept in build-fuzz/artifacts/ and the fuzzer's output in build-fuzz/logs/<name>.log.
#
#   scripts/fuzz.sh [seconds-per-target] [target...]     (default: 30 seconds, every target)
#
# FUZZ_KEEP_CORPUS=<dir> keeps the grown corpora in <dir>/<name> instead of a scratch directory.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: scripts/fuzz.sh [seconds-per-target] [target...]" >&2
  exit 2
fi
shift $(( $# > 0 ? 1 : 0 ))

./scripts/install-deps.sh
build=build-fuzz
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DPARVELL_FUZZ=ON -DBUILD_TESTING=OFF \
    >"$build.configure.log" 2>&1 || { cat "$build.configure.log" >&2; exit 1; }
  mv "$build.configure.log" "$build/configure.log"
fi
if ! cmake --build "$build" -j2 --target fuzz_targets >"$build/build.log" 2>&1; then
  tail -n 40 "$build/build.log" >&2
  exit 1
fi

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/*_fuzzer.cpp; do
    name=$(basename "$source" _fuzzer.cpp)
    targets+=("$name")
  done
fi

mkdir -p "$build/artifacts" "$build/logs"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/parvell-fuzz-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

status=0
printf '%-16s %8s %12s %9s %7s %8s %7s %s\n' target seconds executions exec/s cov ft corpus result
for name in "${targets[@]}"; do
  binary="$build/fuzz/${name}_fuzzer"
  if [ ! -x "$binary" ]; then
    echo "$name: no fuzz target $binary" >&2
    status=1
    continue
  fi
  corpus="$scratch/corpus-$name"
  [ -n "${FUZZ_KEEP_CORPUS:-}" ] && corpus="$FUZZ_KEEP_CORPUS/$name"
  mkdir -p "$corpus"
  [ -d "fuzz/corpus/$name" ] && cp -n "fuzz/corpus/$name"/* "$corpus"/ 2>/dev/null || true
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$build/artifacts/$name-")
  [ -f "fuzz/$name.dict" ] && args+=(-dict="fuzz/$name.dict")
  log="$build/logs/$name.log"
  started=$(date +%s)
  rc=0
  "$binary" "${args[@]}" "$corpus" >"$log" 2>&1 || rc=$?
  elapsed=$(( $(date +%s) - started ))

  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  last=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -n 1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$last")
  result=ok
  if [ "$rc" -ne 0 ]; then
    status=1
    if grep -q 'ERROR: libFuzzer: timeout' "$log"; then
      result=TIMEOUT
    elif grep -q 'ERROR: LeakSanitizer' "$log"; then
      result=LEAK
    elif grep -q 'ERROR: libFuzzer: out-of-memory' "$log"; then
      result=OOM
    else
      result=CRASH
    fi
    artifact=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)
    result="$result ${artifact:-(no artifact; see $log)}"
  fi
  printf '%-16s %8s %12s %9s %7s %8s %7s %s\n' "$name" "$elapsed" "${execs:-?}" "${rate:-?}" \
    "${cov:-?}" "${ft:-?}" "${corp:-?}" "$result"
done
exit $status
