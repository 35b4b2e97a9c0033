#!/usr/bin/env bash
# The checks of the code that CI runs first: every C++ file of the repository as clang-format
# writes it (.clang-format), every namespace in the folder whose name it bears
# (scripts/check_namespaces.py), no operating-system call or header outside src/platform
# (scripts/check_seam.py), and a build of every target, the benchmarks too, with warnings
# as errors (in build-werror/, through ccache like the other builds). Exits non-zero when a file
# is not formatted, a namespace is out of place, the system is called outside the platform or a
# warning is given; the offending files, namespaces, calls and warnings are printed.
#
#   scripts/check.sh              # all four checks
#   scripts/check.sh namespaces   # or only some of them: format, namespaces, seam, werror
set -uo pipefail
cd "$(dirname "$0")/.."

steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(format namespaces seam werror)
status=0
for step in "${steps[@]}"; do
  case "$step" in
    format)
      mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.cc' '*.hpp')
      if ! clang-format --dry-run --Werror "${files[@]}"; then
        echo "check: the files above are not formatted (clang-format -i FILE)" >&2
        status=1
      fi
      ;;
    namespaces)
      if ! python3 scripts/check_namespaces.py; then
        echo "check: the namespaces above do not follow their folders (README.md, Layout)" >&2
        status=1
      fi
      ;;
    seam)
      if ! python3 scripts/check_seam.py; then
        echo "check: the calls above reach the system outside src/platform (docs/macos-backend.md)" >&2
        status=1
      fi
      ;;
    werror)
      ./scripts/install-deps.sh >/dev/null
      cmake -S . -B build-werror -G Ninja -DPARVELL_WERROR=ON -DPARVELL_BENCHMARKS=ON >/dev/null &&
        cmake --build build-werror -j2 || { echo "check: the build with warnings as errors failed" >&2; status=1; }
      ;;
    *) echo "check: unknown step $step (format, namespaces, seam, werror)" >&2; exit 2 ;;
  esac
done
exit $status
