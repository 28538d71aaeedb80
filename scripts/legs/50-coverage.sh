#!/usr/bin/env bash
# Coverage: the Linux suite built with g++ in build/coverage, src/, sim/ and
# tools/ with --coverage (TESSARIN_COVERAGE), then their line and branch
# coverage from gcovr. The counters are updated atomically: the simulator's
# and the tests' threads run instrumented code at once, and plain updates race
# (gcov then reads corrupt counts). A report, not a gate: the leg fails only when the build or a test does.
# Branches the compiler adds for exceptions, and unreachable ones, are left out.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/legs/parts.sh
start=$SECONDS

part_wanted coverage || exit 0
if ! command -v gcovr >/dev/null 2>&1; then
  part_missing coverage "gcovr (Debian package gcovr)"
  exit 0
fi

cmake --preset coverage >/dev/null
cmake --build --preset coverage
# Counts left from an earlier run would add to this one's.
find build/coverage -name '*.gcda' -delete
part_ctest --preset coverage

out=build/coverage/report
rm -rf "$out"
mkdir -p "$out"
# The counts are searched for in build/coverage only: from the tree's top the
# search would walk every build, the Windows leg's Wine prefix and, through its
# z: drive, the whole file system.
gcovr -r . --object-directory build/coverage --exclude-directories '.*CompilerId.*' \
  -f 'src/' -f 'sim/' -f 'tools/' --exclude-unreachable-branches --exclude-throw-branches \
  -j "$(nproc)" --json "$out/coverage.json" --html-details "$out/index.html" build/coverage

# Every figure below is read from that one trace file.
report() { gcovr -r . -a "$out/coverage.json" "$@"; }
echo "---- lines per file"
report --txt
echo "---- branches per file"
report --txt -b
# gcovr checks an output path by creating and deleting it: never give it /dev/null.
for dir in src sim tools; do
  echo "---- $dir/"
  report -f "$dir/" --print-summary --txt "$out/$dir.txt" | grep -E '^(lines|branches)'
done
echo "---- src/ sim/ tools/ together"
report --print-summary --txt "$out/all.txt" | grep -E '^(lines|branches)'
echo "annotated sources: $out/index.html"
echo "coverage leg: $((SECONDS - start)) s"
