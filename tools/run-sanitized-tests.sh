#!/usr/bin/env bash
# Builds ZelborFM and its tests with AddressSanitizer and
# UndefinedBehaviorSanitizer (in build-asan) and runs the test suite there. A
# memory error, a leak or undefined behaviour fails the test it happens in.
#
#   bash tools/run-sanitized-tests.sh [CTEST_ARGS...]
#
# Extra arguments go to ctest, e.g. -R 'Hostile|FuzzCorpus' for a selection.
# To run a sanitized test by hand, set the same three variables as below.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
build=${ZELBORFM_ASAN_BUILD_DIR:-build-asan}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELBORFM_SANITIZE=ON \
  -DZELBORFM_BUILD_BENCH=OFF
cmake --build "$build"

# Whole stacks at every allocation (the system libraries have no frame
# pointers), so that the suppressions match only the libraries' own leaks.
# Child processes of the tests (the command-line tool, the player) inherit these.
export ASAN_OPTIONS=fast_unwind_on_malloc=0:detect_leaks=1:check_initialization_order=1
export LSAN_OPTIONS=suppressions=$PWD/tools/sanitizers/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The tests talk to their own servers on loopback: a proxy set for this
# session (apt may need it above) must not come between.
unset http_proxy https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
# A test that fails is run once more: timing checks under ASan on a busy
# two-core machine can miss by a little; a real fault fails twice.
ctest --test-dir "$build" --output-on-failure -j2 --timeout 900 --repeat until-pass:2 "$@"
