#!/usr/bin/env bash
# The Windows leg: cross-build Tessarin.dll, Cr_Core.dll and the tests with MinGW-w64
# and run the whole suite under Wine, in a prefix of the build's own.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/legs/parts.sh
start=$SECONDS
part_wanted windows || exit 0

missing=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null || missing+=("x86_64-w64-mingw32-g++-posix (g++-mingw-w64-x86-64-posix)")
command -v wine >/dev/null || missing+=("wine (wine, wine64)")
command -v wineserver >/dev/null || missing+=("wineserver (wine)")
# The SDK's MSVC names are derived with clang; the MSVC-ABI stand-in needs lld-link and llvm-dlltool.
command -v clang >/dev/null || missing+=("clang (clang)")
command -v lld-link >/dev/null || missing+=("lld-link (lld)")
command -v llvm-dlltool >/dev/null || missing+=("llvm-dlltool (llvm)")
[ -f /usr/src/googletest/CMakeLists.txt ] || missing+=("GoogleTest sources in /usr/src/googletest (googletest)")
if [ ${#missing[@]} -gt 0 ]; then
  list=$(printf '%s, ' "${missing[@]}")
  part_missing windows "${list%, }"
  exit 0
fi

session=tests/windows/wine-session.sh
export WINEPREFIX="$PWD/build/windows/wineprefix"
finish() {
  local rc=$?
  sh "$session" stop
  if [ -f build/windows/wine-relaunched.log ]; then
    echo "Wine launches that failed at once and were tried again (tests/windows/wine-run.sh):"
    cat build/windows/wine-relaunched.log
  fi
  echo "windows leg: $((SECONDS - start)) s"
  exit $rc
}
trap finish EXIT

cmake --preset windows
cmake --build --preset windows
# ctest would start the session itself; starting it here first keeps the prefix's
# creation (about 10 s, the first time only) out of the test run.
sh "$session" start
echo "wine session up at $((SECONDS - start)) s"
part_ctest --preset windows
