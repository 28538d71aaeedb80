#!/usr/bin/env bash
# Builds and runs every test: the Linux suite first, then each further leg.
# A leg whose tools are missing says so plainly and is skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
bash scripts/setup.sh test
for leg in scripts/legs/[0-9]*.sh; do
  echo "==== ${leg##*/}"
  leg_start=$SECONDS
  bash "$leg"
  echo "==== ${leg##*/} passed in $((SECONDS - leg_start)) s"
done
echo "==== all legs done in $((SECONDS - start)) s"
