#!/usr/bin/env bash
# Sanitizers and valgrind: the whole suite under AddressSanitizer +
# UndefinedBehaviorSanitizer, again under ThreadSanitizer, and
# valgrind memcheck over the command-line tool's shoot. Each part that lacks
# its tool says so and is skipped; any report fails the leg.
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$SECONDS

# Whether the compiler the presets use can build and run with -fsanitize=$1.
sanitizer_usable() {
  local dir rc=0
  dir=$(mktemp -d)
  printf 'int main() { return 0; }\n' >"$dir/probe.cpp"
  if ! "${CXX:-c++}" -fsanitize="$1" "$dir/probe.cpp" -o "$dir/probe" >/dev/null 2>&1; then
    rc=1
  elif ! "$dir/probe" >/dev/null 2>&1; then
    rc=1
  fi
  rm -rf "$dir"
  return $rc
}

section() { echo "---- $1 ($((SECONDS - start)) s)"; }

section "AddressSanitizer + UndefinedBehaviorSanitizer: whole suite"
if sanitizer_usable address,undefined; then
  cmake --preset asan >/dev/null
  cmake --build --preset asan
  ASAN_OPTIONS=detect_leaks=1:halt_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --preset asan
else
  echo "skipped: ${CXX:-c++} cannot build and run with -fsanitize=address,undefined"
fi

section "ThreadSanitizer: whole suite"
if sanitizer_usable thread; then
  cmake --preset tsan >/dev/null
  cmake --build --preset tsan
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --preset tsan
else
  echo "skipped: ${CXX:-c++} cannot build and run with -fsanitize=thread"
fi

section "valgrind memcheck"
if ! command -v valgrind >/dev/null 2>&1; then
  echo "skipped: valgrind is not installed"
else
  memcheck=(valgrind --quiet --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect)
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
    echo "skipped: neither $cli nor build/linux/bin/fault_tests is built (run the linux leg first)"
  fi
fi

section "done"
