#!/usr/bin/env bash
# The Linux suite: build everything (library, simulator, tools, benchmarks) and run ctest.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/legs/parts.sh
cmake --preset linux
cmake --build --preset linux
part_ctest --preset linux
