#!/usr/bin/env bash
# Fuzzing: builds the libFuzzer target of tests/fuzz with clang (ASan + UBSan)
# in build/fuzz and fuzzes for 60 s from the corpus in the repo. New inputs go
# to build/fuzz/corpus, so the repo's corpus stays as it is; a crash or model
# mismatch leaves its input in build/fuzz/artifacts and fails the leg.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
seconds=${TESSARIN_FUZZ_SECONDS:-60}
# Worker processes (libFuzzer's fork mode): each program waits on the
# simulator's thread a good part of its time, so a few run side by side.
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

san="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cov="-fsanitize=fuzzer-no-link -fsanitize-coverage-allowlist=$root/tests/fuzz/coverage.allowlist"
cmake -S . -B build/fuzz -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTESSARIN_FUZZ=ON -DTESSARIN_BUILD_BENCH=OFF -DTESSARIN_BUILD_TOOLS=OFF \
  "-DCMAKE_C_FLAGS=$san $cov" "-DCMAKE_CXX_FLAGS=$san $cov" \
  "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined" \
  "-DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=address,undefined" >/dev/null
cmake --build build/fuzz --target tessarin_fuzz

mkdir -p build/fuzz/corpus build/fuzz/artifacts
log=build/fuzz/fuzz.log
# Paths are absolute: the target works in a scratch folder of its own.
set +e
build/fuzz/bin/tessarin_fuzz -fork="$jobs" -max_total_time="$seconds" \
  -artifact_prefix="$root/build/fuzz/artifacts/" \
  "$root/build/fuzz/corpus" "$root/tests/fuzz/corpus" >"$log" 2>&1
rc=$?
set -e
# Fork mode reports the executions of all workers as "#N: cov: ...".
execs=$(sed -n 's/^#\([0-9]*\): cov:.*/\1/p' "$log" | tail -1)
if [ "$rc" -ne 0 ]; then
  tail -n 60 "$log"
  echo "fuzz: FAILED after ${execs:-?} executions (exit $rc); inputs in build/fuzz/artifacts, log in $log"
  exit 1
fi
echo "fuzz: ${execs:-?} executions in ${seconds} s ($jobs workers), no fault; $(ls build/fuzz/corpus | wc -l) inputs in build/fuzz/corpus"
