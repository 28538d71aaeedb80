#!/usr/bin/env bash
# The C++ naming convention of docs/contributing.md (.clang-tidy), checked over
# src/, sim/, common/, tools/, tests/ and bench/ with the compile commands of a
# configured build (default build/linux-clang). Code under _WIN32 is not seen.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/linux-clang}
if ! command -v run-clang-tidy >/dev/null; then
  echo "skipped: the naming check needs run-clang-tidy (Debian package clang-tidy)"
  exit 0
fi
run-clang-tidy -p "$build" -j 4 -quiet -header-filter="^$PWD/(src|sim|common|tools|tests|bench)/" "^$PWD/(src|sim|common|tools|tests|bench)/" >"$build/naming.log" 2>&1 || {
  sed "s/\x1b\[[0-9;]*m//g" "$build/naming.log" | grep -E "error:" | sort -u >&2
  echo "naming check failed: see $build/naming.log" >&2
  exit 1
}
echo "naming check: clean"
