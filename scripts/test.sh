#!/usr/bin/env bash
# Builds and runs every test: the Linux suite first, then each further leg.
# A leg or part whose tools are missing says so plainly and is skipped, unless
# it is asked for (TESSARIN_REQUIRE, scripts/legs/parts.sh): then it fails.
# Ends with the time each leg took.
set -euo pipefail
cd "$(dirname "$0")/../"
start=$SECONDS
bash scripts/setup.sh test
table=()
report() {
  local rc=$?
  echo "==== time per leg ($(nproc) cores, TESSARIN_REQUIRE=${TESSARIN_REQUIRE:-})"
  printf '%s\n' "${table[@]}"
  printf '%-18s %6d s\n' total $((SECONDS - start))
  exit $rc
}
trap report EXIT
for leg in scripts/legs/[0-9]*.sh; do
  name=${leg##*/}
  echo "==== $name"
  leg_start=$SECONDS
  if ! bash "$leg"; then
    table+=("$(printf '%-18s %6d s  FAILED' "$name" $((SECONDS - leg_start)))")
    echo "==== $name FAILED after $((SECONDS - leg_start)) s"
    exit 1
  fi
  table+=("$(printf '%-18s %6d s' "$name" $((SECONDS - leg_start)))")
  echo "==== $name passed in $((SECONDS - leg_start)) s"
done
echo "==== all legs done in $((SECONDS - start)) s"
