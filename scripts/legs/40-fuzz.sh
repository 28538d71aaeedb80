#!/usr/bin/env bash
# Fuzzing: the libFuzzer target of tests/fuzz, built with clang and UBSan in
# build/fuzz, runs a fixed number of executions (1,000,000 by default) from the
# corpus in the repo, split over a few worker processes; then every input of
# the corpus it grew is replayed under ASan + UBSan, with the asan preset's
# build (build/asan, which the clang leg has built already). New inputs
# go to build/fuzz/corpus, so the repo's corpus stays as it is; a crash or
# model mismatch leaves its input in build/fuzz/artifacts and fails the leg.
#
# Why not ASan on every execution: under it an execution costs about three
# times as much, most of it in ASan's allocator (the model and the simulator's
# call log allocate for every SDK call), which would put a million executions
# at about seven minutes on a 2-core machine.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
executions=${TESSARIN_FUZZ_EXECUTIONS:-1000000}
# A bound for a slow or busy machine: the leg then reports fewer executions.
seconds=${TESSARIN_FUZZ_SECONDS:-900}
# Each worker is one process running inputs one after another on one core.
jobs=${TESSARIN_FUZZ_JOBS:-$(( $(nproc) < 4 ? $(nproc) : 4 ))}

. scripts/legs/parts.sh
part_wanted fuzz || exit 0
if ! command -v clang++ >/dev/null 2>&1; then
  part_missing fuzz "clang++ (Debian package clang)"
  exit 0
fi
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' >"$probe/p.cpp"
if ! clang++ -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" >/dev/null 2>&1; then
  part_missing fuzz "clang's libFuzzer runtime (Debian package libclang-rt-14-dev)"
  exit 0
fi

allowlist=$root/tests/fuzz/coverage.allowlist
ub="-fsanitize=undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cov="-fsanitize=fuzzer-no-link -fsanitize-coverage-allowlist=$allowlist"
cmake -S . -B build/fuzz -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTESSARIN_FUZZ=ON -DTESSARIN_BUILD_BENCH=OFF -DTESSARIN_BUILD_TOOLS=OFF \
  "-DCMAKE_C_FLAGS=$ub $cov" "-DCMAKE_CXX_FLAGS=$ub $cov" \
  "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=undefined" \
  "-DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=undefined" >/dev/null
# The build does not know the allowlist is an input: a changed one rebuilds all.
if ! cmp -s "$allowlist" build/fuzz/coverage.allowlist; then
  cmake --build build/fuzz --target clean
fi
cmake --build build/fuzz --target tessarin_fuzz
cp "$allowlist" build/fuzz/coverage.allowlist
# The replay under ASan + UBSan is the clang leg's build (the asan preset),
# which builds it already: here only what is not built yet.
cmake --preset asan >/dev/null
cmake --build --preset asan --target tessarin_fuzz_replay
replay_bin=$root/build/asan/bin/tessarin_fuzz_replay

out=$root/build/fuzz
mkdir -p "$out/corpus" "$out/artifacts" "$out/logs"
rm -f "$out"/logs/fuzz-*.log
log=$out/fuzz.log
replay=$out/replay.log
per_job=$(( (executions + jobs - 1) / jobs ))
started=$(date +%s)
# Paths are absolute: the target works in a scratch folder of its own. The
# workers share the corpus folder and pick up each other's inputs from it.
# The frequency threshold: with the default (255) the power schedule's
# bookkeeping over the rarest of the target's ten thousand features took
# half of each worker's time; at 32 the same coverage comes 50 % faster.
set +e
(cd "$out/logs" && "$out/bin/tessarin_fuzz" -jobs="$jobs" -workers="$jobs" \
  -runs="$per_job" -max_total_time="$seconds" -print_final_stats=1 \
  -entropic_feature_frequency_threshold=32 \
  -artifact_prefix="$out/artifacts/" \
  "$out/corpus" "$root/tests/fuzz/corpus") >"$log" 2>&1
rc=$?
set -e
elapsed=$(( $(date +%s) - started ))
# Each worker ends its log with "stat::number_of_executed_units: N".
execs=$(cat "$out"/logs/fuzz-*.log 2>/dev/null | sed -n 's/^stat::number_of_executed_units: *\([0-9]*\)/\1/p' |
  awk '{ n += $1 } END { print n + 0 }')
if [ "$rc" -ne 0 ]; then
  for f in "$out"/logs/fuzz-*.log; do tail -n 40 "$f"; done
  for a in "$out"/artifacts/*; do
    [ -f "$a" ] || continue
    echo "--- $a under ASan + UBSan:"
    "$replay_bin" "$a" 2>&1 | tail -n 60 || true
  done
  echo "fuzz: FAILED after $execs executions (exit $rc); inputs in build/fuzz/artifacts, logs in build/fuzz/logs"
  exit 1
fi
# Every input the run kept, under ASan: what UBSan alone cannot see; in as
# many processes as there are workers, a share of the inputs each.
if ! find "$out/corpus" "$root/tests/fuzz/corpus" -type f -print0 |
  xargs -0 -P "$jobs" -n 500 "$replay_bin" >"$replay" 2>&1; then
  tail -n 60 "$replay"
  echo "fuzz: FAILED replaying the corpus under ASan + UBSan; log in build/fuzz/replay.log"
  exit 1
fi
inputs=$(ls "$out/corpus" | wc -l)
cover=$("$out/bin/tessarin_fuzz" -runs=0 "$out/corpus" "$root/tests/fuzz/corpus" 2>&1 |
  sed -n 's/.*INITED \(cov: [0-9]* ft: [0-9]*\).*/\1/p' | tail -1)
note=""
if [ "$execs" -lt "$executions" ]; then
  note=" (fewer than $executions: the ${seconds} s bound ran out)"
fi
echo "fuzz: $execs executions$note in ${elapsed} s ($jobs workers), no fault; $inputs inputs in build/fuzz/corpus" \
  "(${cover:-cov: ?}), all replayed under ASan + UBSan"
