#!/usr/bin/env bash
# Hunts a rare hang in a Windows test program: runs COPIES processes of it at once
# under Wine, each with --gtest_repeat=REPEAT, while LOAD busy loops load the machine.
# A process whose output has not grown for STALL seconds is hung; the hung ones are
# backtraced with winedbg (frames in the program and Cr_Core.dll named by addr2line),
# then killed. Not part of the suite: a developer's tool.
#
#   tests/windows/hang-hunt.sh [-n COPIES] [-r REPEAT] [-l LOAD] [-s STALL] [-b BIN] [-o OUT] PROGRAM [FILTER]
#   tests/windows/hang-hunt.sh -n 12 -r 40 -l 10 stress_tests.exe 'Stress.*'
#
# BIN is the folder of the program and the DLL pair (default build/windows/bin), OUT
# where the logs and backtraces go (default build/windows/hang-hunt). The last line
# gives the counts. The Wine session of build/windows/wineprefix is started if needed
# and left running (tests/windows/wine-session.sh stop ends it).
set -euo pipefail
tree=$(cd "$(dirname "$0")/../.." && pwd)
copies=8 repeat=20 load=0 stall=60 bin=$tree/build/windows/bin out=$tree/build/windows/hang-hunt
while getopts n:r:l:s:b:o: opt; do
  case $opt in
  n) copies=$OPTARG ;;
  r) repeat=$OPTARG ;;
  l) load=$OPTARG ;;
  s) stall=$OPTARG ;;
  b) bin=$(cd "$OPTARG" && pwd) ;;
  o) out=$OPTARG ;;
  *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || { sed -n '8,9p' "$0" >&2; exit 2; }
program=$1 filter=${2:-*}
for tool in wine winedbg x86_64-w64-mingw32-addr2line x86_64-w64-mingw32-objdump; do
  command -v "$tool" >/dev/null || { echo "skipped: hang-hunt.sh needs $tool" >&2; exit 0; }
done
[ -f "$bin/$program" ] || { echo "no $bin/$program (build the windows preset first)" >&2; exit 2; }
mkdir -p "$out" && out=$(cd "$out" && pwd) && rm -f "$out"/run-*.log "$out"/hung*
export WINEPREFIX=${WINEPREFIX:-$tree/build/windows/wineprefix} WINEDEBUG=-all
sh "$tree/tests/windows/wine-session.sh" start

burners=()
stop_burners() { for b in "${burners[@]}"; do kill "$b" 2>/dev/null || true; done; burners=(); }
trap stop_burners EXIT
for _ in $(seq "$load"); do
  sh -c 'while :; do :; done' &
  burners+=($!)
done

cd "$bin"
pids=() sizes=() since=() states=()
for i in $(seq "$copies"); do
  (exec wine "$program" --gtest_filter="$filter" --gtest_repeat="$repeat" >"$out/run-$i.log" 2>&1) &
  pids+=($!) sizes+=(0) since+=("$SECONDS") states+=(running)
done
start=$SECONDS
while :; do
  running=0
  for k in "${!pids[@]}"; do
    [ "${states[$k]}" = running ] || continue
    if ! kill -0 "${pids[$k]}" 2>/dev/null; then
      if wait "${pids[$k]}"; then states[k]=passed; else states[k]=failed; fi
      continue
    fi
    size=$(stat -c %s "$out/run-$((k + 1)).log")
    if [ "$size" != "${sizes[$k]}" ]; then
      sizes[k]=$size since[k]=$SECONDS
    elif [ $((SECONDS - since[k])) -ge "$stall" ]; then
      states[k]=hung
      continue
    fi
    running=$((running + 1))
  done
  [ $running = 0 ] && break
  sleep 2
done
elapsed=$((SECONDS - start))
stop_burners

base_of() { x86_64-w64-mingw32-objdump -p "$1" | awk '/^ImageBase/ {print "0x" $2}'; }
# Frames in the program or in Cr_Core.dll, named; Wine's own frames kept short.
symbolize() {
  local exe_base dll_base name=${program%.exe}
  exe_base=$(base_of "$bin/$program") dll_base=$(base_of "$bin/Cr_Core.dll")
  awk -v exe="$program" '/^Backtracing for thread/ {p = index($0, exe) > 0; if (p) print "== thread " $4 " of process " $7} p && / in /' "$1" |
    while IFS= read -r line; do
      case $line in
      "== "*) echo "$line" ;;
      *" in $name (+0x"* | *" in cr_core (+0x"*)
        local off file base
        off=$(sed -E 's/.* in [a-z_]+ \(\+(0x[0-9a-f]+)\).*/\1/' <<<"$line")
        if [[ $line == *" in cr_core "* ]]; then file=Cr_Core.dll base=$dll_base; else file=$program base=$exe_base; fi
        # A return address is just past its call.
        x86_64-w64-mingw32-addr2line -f -C -i -e "$bin/$file" "$(printf '0x%x' $((base + off - 1)))" | paste - - |
          sed -E "s|^|  $file: |" | cut -c1-220
        ;;
      *) sed -E 's/^ *[0-9]+ 0x[0-9a-f]+ ([A-Za-z_0-9]+)\+.*\[.*\\([a-z_]+\.c):([0-9]+)\].*/  \1 (\2:\3)/' <<<"$line" | cut -c1-120 ;;
      esac
    done
}

hung=0 failed=0 passes=0
for k in "${!pids[@]}"; do
  log=$out/run-$((k + 1)).log
  passes=$((passes + $(grep -c '^\[  PASSED  \]' "$log" || true)))
  case ${states[$k]} in
  hung)
    hung=$((hung + 1))
    echo "run-$((k + 1)).log: hung in $(grep '^\[ RUN' "$log" | tail -1 | sed 's/^\[ RUN *\] //')" >>"$out/hung"
    ;;
  failed) failed=$((failed + 1)) ;;
  esac
done
if [ $hung -gt 0 ]; then
  timeout 120 winedbg --command "bt all" >"$out/hung.bt" 2>&1 </dev/null || true
  symbolize "$out/hung.bt" >"$out/hung.txt"
  {
    for k in "${!pids[@]}"; do
      if [ "${states[$k]}" = hung ]; then kill -9 "${pids[$k]}" || true; fi
    done
    wait || true
  } 2>/dev/null
  cat "$out/hung"
  echo "backtraces: $out/hung.txt"
fi
{ wait || true; } 2>/dev/null
echo "$program '$filter': processes=$copies repeat=$repeat load=$load hung=$hung failed=$failed" \
  "passed-iterations=$passes elapsed=${elapsed}s"
