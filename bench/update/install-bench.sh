#!/usr/bin/env bash
# Prints, side by side in one run, installing a release package (verification, unpacking beside
# the bundle and the atomic exchange) against `tar xzf` of the same package into the same file
# system. The package holds SIZE_MB of incompressible files under Parvell/, like a bundle.
# Usage: install-bench.sh PATH/TO/update_bench [SIZE_MB]     (default 70)
set -euo pipefail
bench="$(realpath "$1")"
size_mb="${2:-70}"
runs=5
work="$(mktemp -d "${TMPDIR:-/tmp}/parvell-install-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/src/Parvell/icons"
# A few large files and many small ones, as a bundle has.
large=$(( size_mb * 9 / 10 ))
for i in $(seq 1 "$large"); do head -c $((1024 * 1024)) /dev/urandom > "$work/src/Parvell/lib-$i.so"; done
for i in $(seq 1 400); do
  head -c $(( (size_mb - large) * 1024 * 1024 / 400 )) /dev/urandom > "$work/src/Parvell/icons/icon-$i.png"
done
echo '{"identifier":"net.parvell.desktop","version":"1.0.1"}' > "$work/src/Parvell/bundle.json"
# An installation checks that the bundle holds a program for this machine.
cp /bin/true "$work/src/Parvell/parvell-desktop"
tar -C "$work/src" -czf "$work/package.tar.gz" Parvell
minisign -G -W -p "$work/k.pub" -s "$work/k.key" >/dev/null
minisign -S -s "$work/k.key" -m "$work/package.tar.gz" -x "$work/package.sig" -t "version:1.0.1" >/dev/null
sig="$(base64 -w0 "$work/package.sig")"
pub="$(base64 -w0 "$work/k.pub")"
mkdir -p "$work/apps/Parvell"
cp -R "$work/src/Parvell/." "$work/apps/Parvell/"

lt() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }
best_install="" best_unpack="" best_tar="" best_tar_sync=""
for _ in $(seq "$runs"); do
  sync
  t="$(TMPDIR="$work" "$bench" install "$work/package.tar.gz" "$sig" "$pub" 1.0.1 "$work/apps/Parvell" |
       awk '$1 == "install" { print $2 }')"
  if [ -z "$best_install" ] || lt "$t" "$best_install"; then best_install="$t"; fi
  sync
  t="$("$bench" unpack "$work/package.tar.gz" "$work/apps/Parvell" |
       awk '$1 == "unpack+exchange" { print $2 }')"
  if [ -z "$best_unpack" ] || lt "$t" "$best_unpack"; then best_unpack="$t"; fi
  rm -rf "$work/tar-out"; mkdir "$work/tar-out"; sync
  t0="$(date +%s.%N)"; tar -C "$work/tar-out" -xzf "$work/package.tar.gz"; t1="$(date +%s.%N)"
  t="$(awk -v a="$t1" -v b="$t0" 'BEGIN { printf "%.4f", a - b }')"
  if [ -z "$best_tar" ] || lt "$t" "$best_tar"; then best_tar="$t"; fi
  # tar with its files written through to disk, as an installation leaves them.
  rm -rf "$work/tar-out"; mkdir "$work/tar-out"; sync
  t0="$(date +%s.%N)"; tar -C "$work/tar-out" -xzf "$work/package.tar.gz"; sync -f "$work/tar-out"
  t1="$(date +%s.%N)"
  t="$(awk -v a="$t1" -v b="$t0" 'BEGIN { printf "%.4f", a - b }')"
  if [ -z "$best_tar_sync" ] || lt "$t" "$best_tar_sync"; then best_tar_sync="$t"; fi
done
bytes="$(stat -c %s "$work/package.tar.gz")"
echo "package: $((bytes / 1024 / 1024)) MB ($(find "$work/src/Parvell" -type f | wc -l) files), best of $runs runs"
printf '%-34s %8s s\n' "install (verify, unpack, flush, exchange)" "$best_install" \
  "unpack, flush and exchange" "$best_unpack" "tar xzf (same file system)" "$best_tar" \
  "tar xzf, then sync -f" "$best_tar_sync"
awk -v a="$best_unpack" -v b="$best_tar" \
  'BEGIN { printf "ratio unpack, flush and exchange / tar: %.2f\ngoal, unpack, flush and exchange against tar xzf: %.2f x against at most 1.30 x: %s\n", a / b, a / b, (a / b <= 1.3 ? "met" : "NOT met") }'
awk -v a="$best_unpack" -v b="$best_tar_sync" \
  'BEGIN { printf "ratio unpack, flush and exchange / tar xzf then sync -f: %.2f\n", a / b }'
awk -v a="$best_install" -v b="$best_tar" \
  'BEGIN { printf "ratio whole install, with its signature check / tar: %.2f\n", a / b }'
