#!/usr/bin/env bash
# Coverage: line and branch coverage of src/, sim/ and tools/ from gcovr, over
# the counts of a g++ build that compiles those folders with --coverage
# (TESSARIN_COVERAGE). The sanitizer leg's ThreadSanitizer build is one, and
# its suite has just run: its counts are read (build/tsan). Without them (the
# part tsan OFF, or this leg alone) the coverage preset is built in
# build/coverage and the suite run there. The counters are updated atomically:
# the simulator's and the tests' threads run instrumented code at once, and
# plain updates race (gcov then reads corrupt counts). A report, not a gate:
# the leg fails only when the build or a test does. Branches the compiler adds
# for exceptions, and unreachable ones, are left out.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/legs/parts.sh
start=$SECONDS

part_wanted coverage || exit 0
if ! command -v gcovr >/dev/null 2>&1; then
  part_missing coverage "gcovr (Debian package gcovr)"
  exit 0
fi

counts=build/tsan
if [ ! -f "$counts/coverage-counted" ]; then
  counts=build/coverage
  cmake --preset coverage >/dev/null
  cmake --build --preset coverage
  # Counts left from an earlier run would add to this one's.
  find "$counts" -name '*.gcda' -delete
  part_ctest --preset coverage
fi
echo "coverage: the counts of $counts"
rm -f build/tsan/coverage-counted # read once: a later run of this leg alone counts afresh

out=build/coverage/report
rm -rf "$out"
mkdir -p "$out"
# The counts are searched for in that build only: from the tree's top the
# search would walk every build, the Windows leg's Wine prefix and, through its
# z: drive, the whole file system.
gcovr -r . --object-directory "$counts" --exclude-directories '.*CompilerId.*' \
  -f 'src/' -f 'sim/' -f 'tools/' --exclude-unreachable-branches --exclude-throw-branches \
  -j "$(nproc)" --json "$out/coverage.json" --html-details "$out/index.html" "$counts"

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
