#!/usr/bin/env bash
# Sanitizer builds and runs, after the normal tests:
#   1. build-asan/: the program and every unit test with AddressSanitizer and
#      UndefinedBehaviorSanitizer; all unit tests, leak detection on;
#   2. a few end-to-end cases against that program (the bridge, the tray, single instance, the
#      window state, notifications, the quit paths), leak detection off;
#   3. build-tsan/: the unit tests of the logger, the runtime, single instance and the
#      pending-update slot with ThreadSanitizer (and the translations, which the check of the
#      installed desktop files installs).
# Every report goes to a file under build-*/sanitizer-reports/ (also of processes that a test
# killed, or whose exit status nobody read); any report, or any failing test, makes the script
# print the reports and exit non-zero. Needs root for the end-to-end tests' namespaces.
#
#   scripts/sanitizers.sh            # all three
#   scripts/sanitizers.sh asan tsan  # a choice of: asan (1), e2e (2, builds asan too), tsan (3)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
python=/usr/bin/python3

steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(asan e2e tsan)
wants() {
  local s
  for s in "${steps[@]}"; do [ "$s" = "$1" ] && return 0; done
  return 1
}

# End-to-end cases run against the ASan program: "file -k pattern". Each case starts a desktop
# and WebKit, so the set is kept small.
e2e_cases=(
  "test_bridge.py BridgeTest"
  "test_tray.py TrayMenuTest.test_quit_while_hidden"
  "test_single_instance.py SecondLaunchTest"
  "test_window.py CloseAndRestoreTest.test_close_hides_and_saves_then_quit"
  "test_notifications.py ActionTest"
  "test_alerts.py FloodTest"
  "test_lifetime.py EarlyQuitTest"
)
# The update road (test_update.py) is left out: its release bundles would be two more builds of
# the whole program with these flags, since the version is a constant that most files include.

asan_flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
tsan_flags="-fsanitize=thread -fno-omit-frame-pointer"
# Sanitizer options common to every run: stop at the first report, with whole stacks.
asan_options="halt_on_error=1:abort_on_error=1:detect_stack_use_after_return=1"
ubsan_options="halt_on_error=1:abort_on_error=1:print_stacktrace=1"
tsan_options="halt_on_error=1:abort_on_error=1:second_deadlock_stack=1"

status=0
report_dirs=()

section() { echo "== sanitizers: $* =="; }

# Starts an empty report directory that every user may write to (some end-to-end cases run the
# program as another user).
fresh_reports() {
  rm -rf "$1"
  mkdir -p "$1"
  chmod 1777 "$1"
  report_dirs+=("$1")
}

# configure BUILD_DIR FLAGS: a Debug build with the sanitizer flags, through the ccache launcher
# that CMakeLists.txt sets up.
configure() {
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=ON \
    -DCMAKE_C_FLAGS="$2" -DCMAKE_CXX_FLAGS="$2" \
    -DCMAKE_EXE_LINKER_FLAGS="$2" -DCMAKE_SHARED_LINKER_FLAGS="$2" >/dev/null
}

./scripts/install-deps.sh

if wants asan || wants e2e; then
  section "AddressSanitizer + UndefinedBehaviorSanitizer build (build-asan)"
  configure build-asan "$asan_flags"
  # gtest_discover_tests runs each test program while building: no leak report there.
  ASAN_OPTIONS=detect_leaks=0 cmake --build build-asan -j2 --target parvell-desktop unit_tests
fi

if wants asan; then
  section "unit tests under AddressSanitizer + UndefinedBehaviorSanitizer"
  reports=$root/build-asan/sanitizer-reports/unit
  fresh_reports "$reports"
  ASAN_OPTIONS="$asan_options:detect_leaks=1:log_path=$reports/asan" \
    LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0" \
    UBSAN_OPTIONS="$ubsan_options:log_path=$reports/ubsan" \
    ctest --test-dir build-asan -L unit --output-on-failure -j2 || status=1
fi

if wants e2e; then
  section "end-to-end cases against the AddressSanitizer program"
  reports=$root/build-asan/sanitizer-reports/e2e
  fresh_reports "$reports"
  e2e_output=$(mktemp)
  for entry in "${e2e_cases[@]}"; do
    read -r file pattern <<<"$entry"
    # The program keeps GTK's and WebKit's memory until it exits: no leak detection there.
    PARVELL_BINARY=$root/build-asan/parvell-desktop PARVELL_BUILD_DIR=$root/build-asan \
      PARVELL_E2E_SANITIZER_LOGS=$reports \
      ASAN_OPTIONS="$asan_options:detect_leaks=0" UBSAN_OPTIONS="$ubsan_options" \
      "$python" tests/e2e/run.py --artifacts "$root/build-asan/tests/e2e/artifacts" \
      -k "$pattern" "tests/e2e/$file" 2>&1 | tee "$e2e_output" || status=1
    # A case renamed or skipped would otherwise leave its part of the program unchecked.
    if ! grep -Eq '^[1-9][0-9]* passed, ' "$e2e_output"; then
      echo "sanitizers: no end-to-end case of $file matching '$pattern' passed" >&2
      status=1
    fi
  done
  rm -f "$e2e_output"
fi

if wants tsan; then
  section "ThreadSanitizer build (build-tsan): logger, runtime, single instance, pending update"
  configure build-tsan "$tsan_flags"
  cmake --build build-tsan -j2 --target logging_tests common_tests single_instance_tests app_tests \
    parvell_translations
  reports=$root/build-tsan/sanitizer-reports
  fresh_reports "$reports"
  # The test programs that were not built are left out by the label (ctest knows them only as
  # <target>_NOT_BUILT, without one); the few unit tests that are scripts run as well.
  TSAN_OPTIONS="$tsan_options:log_path=$reports/tsan" \
    ctest --test-dir build-tsan -L unit --output-on-failure -j2 || status=1
fi

found=0
for dir in "${report_dirs[@]}"; do
  while IFS= read -r -d '' report; do
    found=1
    echo "---- sanitizer report: $report ----"
    cat "$report"
  done < <(find "$dir" -type f -print0 | sort -z)
done
if [ $found -ne 0 ]; then
  echo "sanitizers: reports found (above)" >&2
  status=1
fi
if [ $status -ne 0 ]; then
  echo "sanitizers: FAILED" >&2
else
  echo "sanitizers: no reports"
fi
exit $status
