#!/usr/bin/env bash
# ThreadSanitizer and valgrind: the whole suite under ThreadSanitizer (g++;
# the build counts the coverage the coverage leg reports), and valgrind
# memcheck over the command-line tool's shoot. The suite under
# AddressSanitizer + UndefinedBehaviorSanitizer is the clang leg's (15-clang.sh).
# Each part that lacks its tool says so and is skipped (under ON: fails,
# scripts/legs/parts.sh); any report fails the leg.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/legs/parts.sh
start=$SECONDS

section() { echo "---- $1 ($((SECONDS - start)) s)"; }

section "ThreadSanitizer: whole suite"
if ! part_wanted tsan; then
  :
elif compiler_runs "${CXX:-c++}" -fsanitize=thread; then
  cmake --preset tsan >/dev/null
  cmake --build --preset tsan
  # The build counts coverage too, which the coverage leg reports: from this run only.
  rm -f build/tsan/coverage-counted
  find build/tsan -name '*.gcda' -delete
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/serve/tsan.supp part_ctest --preset tsan
  touch build/tsan/coverage-counted
else
  part_missing tsan "${CXX:-c++} able to build and run with -fsanitize=thread"
fi

section "valgrind memcheck"
if ! part_wanted valgrind; then
  :
elif ! command -v valgrind >/dev/null 2>&1; then
  part_missing valgrind "valgrind (Debian package valgrind)"
else
  memcheck=(valgrind --quiet --error-exitcode=1 --suppressions=$PWD/scripts/legs/valgrind.supp --leak-check=full --errors-for-leak-kinds=definite,indirect)
  cli=build/linux/bin/tessarin
  if [ -x "$cli" ]; then
    shots=$(mktemp -d)
    trap 'rm -rf "$shots"' EXIT
    echo "over: $cli shoot --count 2 --save-dir $shots"
    "${memcheck[@]}" "$cli" shoot --count 2 --save-dir "$shots"
  elif [ -x build/linux/bin/fault_tests ]; then
    echo "the command-line tool is not built ($cli missing); over build/linux/bin/fault_tests instead"
    "${memcheck[@]}" build/linux/bin/fault_tests
  else
    part_missing valgrind "$cli or build/linux/bin/fault_tests, built by the linux leg"
  fi
fi

section "done"
