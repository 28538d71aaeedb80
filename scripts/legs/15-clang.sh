#!/usr/bin/env bash
# The tree with clang++ (warnings as errors, the thread-safety analysis) under
# AddressSanitizer + UndefinedBehaviorSanitizer (the asan preset), and its
# whole suite; then the naming check over that build's compile commands. One
# build serves both: the clang suite and the ASan suite were two full builds.
# With the part asan OFF, or without clang's sanitizer runtimes, the plain
# linux-clang preset instead (under TESSARIN_ASAN=ON a missing runtime fails).
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/legs/parts.sh
part_wanted clang || exit 0
if ! command -v clang++ >/dev/null; then
  part_missing clang "clang++ (Debian package clang)"
  exit 0
fi

preset=linux-clang
if ! part_wanted asan; then
  :
elif compiler_runs clang++ -fsanitize=address,undefined -shared-libsan \
  -Wl,-rpath,"$(dirname "$(clang++ -print-file-name=libclang_rt.asan-x86_64.so)")"; then
  preset=asan
else
  part_missing asan "clang++ able to build and run with -fsanitize=address,undefined (Debian package libclang-rt-14-dev)"
fi
echo "clang leg: preset $preset"
cmake --preset "$preset"
cmake --build --preset "$preset"
if [ "$preset" = asan ]; then
  ASAN_OPTIONS=detect_leaks=1:halt_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    LSAN_OPTIONS=suppressions=$PWD/tests/serve/lsan.supp \
    part_ctest --preset asan
else
  part_ctest --preset linux-clang
fi
part_wanted naming || exit 0
if ! command -v run-clang-tidy >/dev/null; then
  part_missing naming "run-clang-tidy (Debian package clang-tidy)"
  exit 0
fi
bash scripts/check-naming.sh "build/$preset"
