#!/usr/bin/env bash
# The same tree with clang++, warnings as errors, and its suite; then the naming check.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/legs/parts.sh
part_wanted clang || exit 0
if ! command -v clang++ >/dev/null; then
  part_missing clang "clang++ (Debian package clang)"
  exit 0
fi
cmake --preset linux-clang
cmake --build --preset linux-clang
part_ctest --preset linux-clang
part_wanted naming || exit 0
if ! command -v run-clang-tidy >/dev/null; then
  part_missing naming "run-clang-tidy (Debian package clang-tidy)"
  exit 0
fi
bash scripts/check-naming.sh build/linux-clang
