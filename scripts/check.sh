#!/usr/bin/env bash
# The checks of the code that CI runs first: every C++ file of the repository as clang-format
# writes it (.clang-format), and a build of every target, the benchmarks too, with warnings as
# errors (in build-werror/, through ccache like the other builds). Exits non-zero when a file is
# not formatted or a warning is given; the offending files and warnings are printed.
#
#   scripts/check.sh            # both checks
#   scripts/check.sh format     # or only one of them: format, werror
set -uo pipefail
cd "$(dirname "$0")/.."

steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(format werror)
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
    werror)
      ./scripts/install-deps.sh >/dev/null
      cmake -S . -B build-werror -G Ninja -DPARVELL_WERROR=ON -DPARVELL_BENCHMARKS=ON >/dev/null &&
        cmake --build build-werror -j2 || { echo "check: the build with warnings as errors failed" >&2; status=1; }
      ;;
    *) echo "check: unknown step $step (format, werror)" >&2; exit 2 ;;
  esac
done
exit $status
