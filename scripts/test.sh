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
# ccache's hits and misses so far, as "hits misses".
ccache_counts() {
  command -v ccache >/dev/null || return 0
  ccache --print-stats 2>/dev/null |
    awk '/^(direct|preprocessed)_cache_hit\t/ {h += $2} /^cache_miss\t/ {m += $2} END {print h + 0, m + 0}'
}
ccache_start=$(ccache_counts)
report() {
  local rc=$? now
  echo "==== time per leg ($(nproc) cores, TESSARIN_REQUIRE=${TESSARIN_REQUIRE:-})"
  printf '%s\n' "${table[@]}"
  printf '%-18s %6d s\n' total $((SECONDS - start))
  now=$(ccache_counts)
  if [ -n "$now" ] && [ -n "$ccache_start" ]; then
    read -r h0 m0 <<<"$ccache_start"
    read -r h1 m1 <<<"$now"
    echo "ccache: $((h1 - h0)) compiles from the cache, $((m1 - m0)) compiled"
  fi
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
