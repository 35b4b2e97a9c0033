#!/usr/bin/env bash
# Prints, side by side in one run, the update code against its baselines on one 200 MB package:
#   verification (both signature forms) against `minisign -V` on the same file;
#   the download from a local HTTPS server against `curl -o /dev/null` of the same URL, with the
#   download's peak resident memory against the package size.
# Usage: run-bench.sh PATH/TO/update_bench [SIZE_MB]   (needs root for the network namespace)
set -euo pipefail
bench="$(realpath "$1")"
size_mb="${2:-200}"
runs=5
here="$(cd "$(dirname "$0")" && pwd)"
netns="$here/../../tests/e2e/update_net/run-in-netns.sh"

if [ "${PARVELL_BENCH_INNER:-}" != 1 ]; then
  exec env PARVELL_BENCH_INNER=1 "$netns" "$(realpath "$0")" "$bench" "${@:2}"
fi

keys="$(mktemp -d /tmp/parvell-bench-XXXXXX)"
trap 'rm -rf "$keys"' EXIT
pkg="$UPDATE_NET_ROOT/package.tar.gz"
head -c "$((size_mb * 1024 * 1024))" /dev/urandom > "$pkg"
minisign -G -W -p "$keys/k.pub" -s "$keys/k.key" >/dev/null
minisign -S -s "$keys/k.key" -m "$pkg" -x "$keys/ED.sig" -t "version:1.4.0" >/dev/null
minisign -S -l -s "$keys/k.key" -m "$pkg" -x "$keys/Ed.sig" -t "version:1.4.0" >/dev/null
pub="$(base64 -w0 "$keys/k.pub")"
bytes="$(stat -c %s "$pkg")"

now() { date +%s.%N; }
lt() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }
minus() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", a - b }'; }
# best_of CMD...: the shortest wall time of $runs runs, in seconds.
best_of() {
  local best="" t0 t1 d
  for _ in $(seq "$runs"); do
    t0="$(now)"; "$@" >/dev/null 2>&1; t1="$(now)"
    d="$(minus "$t1" "$t0")"
    if [ -z "$best" ] || lt "$d" "$best"; then best="$d"; fi
  done
  printf '%.4f' "$best"
}
# best_field MODE ARGS...: the shortest time that update_bench reports for FIELD.
best_field() {
  local field="$1"; shift
  local best="" v
  for _ in $(seq "$runs"); do
    v="$("$bench" "$@" | awk -v f="$field" '$1 == f { print $2 }')"
    if [ -z "$best" ] || lt "$v" "$best"; then best="$v"; fi
  done
  printf '%.4f' "$best"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", a / b }'; }
# goal TEXT A B LIMIT: "goal, TEXT: ratio A/B against at most LIMIT: met" (or NOT met).
goal() {
  awk -v t="$1" -v a="$2" -v b="$3" -v l="$4" 'BEGIN {
    printf "goal, %s: %.2f x against at most %.2f x: %s\n", t, a / b, l, (a / b <= l ? "met" : "NOT met") }'
}

cat "$pkg" > /dev/null  # warm the page cache for everybody
goals=()
echo "package: $size_mb MiB ($bytes bytes), best of $runs runs each"
echo
printf '%-34s %10s %10s %8s\n' "verification" "parvell" "minisign" "ratio"
for form in ED Ed; do
  sig="$(base64 -w0 "$keys/$form.sig")"
  base="$(best_of minisign -V -q -p "$keys/k.pub" -m "$pkg" -x "$keys/$form.sig")"
  mem="$(best_field verify verify "$pkg" "$sig" "$pub" 1.4.0)"
  file="$(best_field read+verify verify "$pkg" "$sig" "$pub" 1.4.0)"
  printf '%-34s %9ss %9ss %8s\n' "\"$form\", bytes in memory" "$mem" "$base" "$(ratio "$mem" "$base")"
  printf '%-34s %9ss %9ss %8s\n' "\"$form\", read file + verify" "$file" "$base" "$(ratio "$file" "$base")"
  goals+=("$(goal "verification \"$form\" against minisign -V" "$mem" "$base" 1.05)")
done

echo
url="https://updates.parvell.test/package.tar.gz"
sig="$(base64 -w0 "$keys/ED.sig")"
base="$(best_of curl -sS -o /dev/null "$url")"
best="" best_transfer="" rss=""
for _ in $(seq "$runs"); do
  read -r _ t transfer peak got before < <("$bench" download "$url" "$sig" "$pub" 1.4.0)
  [ "$got" = "$bytes" ] || { echo "download returned $got bytes"; exit 1; }
  if [ -z "$best" ] || lt "$t" "$best"; then best="$t"; fi
  if [ -z "$best_transfer" ] || lt "$transfer" "$best_transfer"; then best_transfer="$transfer"; fi
  if [ -z "$rss" ] || [ "$peak" -gt "$rss" ]; then rss="$peak"; fi
done
printf '%-34s %10s %10s %8s\n' "download over HTTPS" "parvell" "curl" "ratio"
printf '%-34s %9ss %9ss %8s\n' "transfer into memory" "$best_transfer" "$base" "$(ratio "$best_transfer" "$base")"
printf '%-34s %9ss %9ss %8s\n' "transfer + verify (ED)" "$best" "$base" "$(ratio "$best" "$base")"
printf '%-34s %10s %10s %8s\n' "peak RSS (largest run) / package" "$((rss / 1024 / 1024)) MiB" \
  "$((bytes / 1024 / 1024)) MiB" "$(ratio "$rss" "$bytes")"
printf '%-34s %10s\n' "RSS before the download" "$((before / 1024 / 1024)) MiB"
echo
printf '%s\n' "${goals[@]}"
goal "download against curl" "$best_transfer" "$base" 1.2
goal "download's peak RSS against the package" "$rss" "$bytes" 1.3
