#!/usr/bin/env bash
# The C++ naming convention of docs/contributing.md (.clang-tidy), checked over
# src/, sim/, common/, tools/, tests/ and bench/ with the compile commands of a
# configured build (default build/linux-clang). Code under _WIN32 is checked
# too, with the compile commands of the windows preset (configured first): the
# files only that build compiles or that mention _WIN32, parsed for the MinGW
# target.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/linux-clang}
windows=build/windows
mingw=x86_64-w64-mingw32-g++-posix
if ! command -v run-clang-tidy >/dev/null; then
  echo "skipped: the naming check needs run-clang-tidy (Debian package clang-tidy)"
  exit 0
fi
rooms="^$PWD/(src|sim|common|tools|tests|bench)/"

# tidy LOG ARGS...: run-clang-tidy over the rooms; on a finding, its lines and exit 1.
tidy() {
  local log=$1
  shift
  run-clang-tidy -j 4 -quiet -header-filter="$rooms" "$@" >"$log" 2>&1 || {
    sed "s/\x1b\[[0-9;]*m//g" "$log" | grep -E "error:" | sort -u >&2
    echo "naming check failed: see $log" >&2
    exit 1
  }
}

tidy "$build/naming.log" -p "$build" "$rooms"

if ! command -v "$mingw" >/dev/null; then
  echo "naming check: clean; skipped: code under _WIN32 needs $mingw (Debian package g++-mingw-w64-x86-64-posix)"
  exit 0
fi
# Configured afresh, so that its compile commands name today's files.
cmake --preset windows >"$PWD/build/windows-configure.log" 2>&1 || {
  echo "naming check: cannot configure the windows preset: see build/windows-configure.log" >&2
  exit 1
}
# Clang keeps its own compiler headers; the C++ library and the system's are MinGW's.
mingw_args=(-extra-arg=--target=x86_64-w64-mingw32 -extra-arg=-Wno-unknown-warning-option -extra-arg=-nostdinc++)
while read -r dir; do
  mingw_args+=("-extra-arg=-isystem$dir")
done < <("$mingw" -E -x c++ -v - </dev/null 2>&1 | sed -n '/#include <...> search starts here:/,/End of search list/p' |
  sed '1d;$d' | grep -E '/c\+\+|mingw32/include$')
# The sources only the Windows build compiles, and those that mention _WIN32.
sources() { grep -o '"file": *"[^"]*"' "$1/compile_commands.json" | sed 's/.*"\([^"]*\)"$/\1/' | sort -u; }
mapfile -t files < <({
  comm -23 <(sources "$windows") <(sources "$build")
  git ls-files -- src sim common tools tests bench | grep -E '\.(cpp|h)$' | xargs grep -l '_WIN32' | sed "s|^|$PWD/|"
} | grep -E "$rooms" | grep -E '\.(cpp|h)$' | sort -u)
# GCC's own flags, which clang does not know, out of a copy of the compile commands.
mkdir -p "$windows/naming"
sed 's/ -fno-keep-inline-dllexport//g' "$windows/compile_commands.json" >"$windows/naming/compile_commands.json"
tidy "$windows/naming.log" -p "$windows/naming" "${mingw_args[@]}" "${files[@]}"
echo "naming check: clean"
