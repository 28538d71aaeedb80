#!/usr/bin/env bash
# The same tree with clang++, warnings as errors, and its suite.
set -euo pipefail
cd "$(dirname "$0")/../.."
if ! command -v clang++ >/dev/null; then
  echo "skipped: the clang leg needs clang++ (Debian package clang)"
  exit 0
fi
cmake --preset linux-clang
cmake --build --preset linux-clang
ctest --preset linux-clang
bash scripts/check-naming.sh build/linux-clang
