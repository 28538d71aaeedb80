#!/usr/bin/env bash
# Hunts rare hangs in the Linux suite: COPIES loops at once, each running RUNS tests one
# after another, picked in turn from the TESTS given (ctest names matched by a regular
# expression in a configured build), while LOAD busy loops load the machine. A run still
# going after STALL seconds is hung: every process of it is backtraced with gdb, then
# killed. Not part of the suite: a developer's tool.
#
#   scripts/hang-hunt.sh [-n COPIES] [-r RUNS] [-l LOAD] [-s STALL] [-o OUT] BUILD:REGEX...
#   scripts/hang-hunt.sh -n 8 -r 64 -l 4 'build/linux:^cli\.Terminal$'
#   scripts/hang-hunt.sh -n 10 -r 20 -l 4 'build/linux:^(cli|serve|python|dotnet)\.' 'build/asan:^(python|dotnet)\.'
#
# Each test runs as ctest would run it (its command, environment and folder), but not
# through ctest, so that its own time-out does not hide a hang. OUT (default
# build/hang-hunt) gets runs.tsv (copy, run, test, result, seconds), a log per failed or
# hung run and hung-*.bt; the last lines give the counts per test and the load seen.
set -euo pipefail
tree=$(cd "$(dirname "$0")/.." && pwd)
copies=8 runs=20 load=0 stall=120 out=$tree/build/hang-hunt
while getopts n:r:l:s:o: opt; do
  case $opt in
  n) copies=$OPTARG ;;
  r) runs=$OPTARG ;;
  l) load=$OPTARG ;;
  s) stall=$OPTARG ;;
  o) out=$OPTARG ;;
  *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || { sed -n '7,9p' "$0" >&2; exit 2; }
for tool in gdb ctest python3 ps; do
  command -v "$tool" >/dev/null || { echo "hang-hunt.sh needs $tool" >&2; exit 2; }
done
mkdir -p "$out" && out=$(cd "$out" && pwd)
rm -rf "${out:?}"/cmd "$out"/logs "$out"/runs.tsv "$out"/hung-*.bt "$out"/load
mkdir -p "$out/cmd" "$out/logs"

# One script per test, from ctest's own description of it.
for target in "$@"; do
  build=${target%%:*} regex=${target#*:}
  [ -f "$build/CTestTestfile.cmake" ] || { echo "$build is not a configured build" >&2; exit 2; }
  ctest --test-dir "$build" --show-only=json-v1 -R "$regex" | python3 -c '
import json, os, shlex, sys
out, tag = sys.argv[1], sys.argv[2]
tests = json.load(sys.stdin)["tests"]
if not tests:
    sys.exit("no test matches " + tag)
for t in tests:
    props = {p["name"]: p["value"] for p in t.get("properties", [])}
    env = props.get("ENVIRONMENT", [])
    folder = props.get("WORKING_DIRECTORY", os.getcwd())
    name = tag + ":" + t["name"]
    with open(os.path.join(out, name.replace("/", "%")), "w") as f:
        f.write("# %s\ncd %s\nexec env %s %s\n" % (name, shlex.quote(folder), " ".join(map(shlex.quote, env)),
                                                  " ".join(map(shlex.quote, t["command"]))))
' "$out/cmd" "${build%/}"
done
mapfile -t tests < <(cd "$out/cmd" && ls)
echo "${#tests[@]} tests, $copies copies x $runs runs, $load busy loops, stall $stall s, on $(nproc) cores"

# The processes of a run: the session leader and everything below it (a pseudo-terminal
# child starts a session of its own, so the tree is walked by parent).
tree_of() {
  ps -e -o pid=,ppid= | awk -v root="$1" '
    {parent[$1] = $2} END {
      want[root] = 1; n = 1
      while (n) { n = 0; for (p in parent) if (!(p in want) && (parent[p] in want)) { want[p] = 1; n = 1 } }
      for (p in want) print p }'
}

one_copy() {
  local copy=$1 k test name started pid result log
  for k in $(seq "$runs"); do
    test=${tests[$(((copy + k) % ${#tests[@]}))]}
    name=$(sed -n '1s/^# //p' "$out/cmd/$test")
    log=$out/logs/$copy-$k
    started=$SECONDS
    setsid bash "$out/cmd/$test" >"$log" 2>&1 </dev/null &
    pid=$!
    result=
    while kill -0 "$pid" 2>/dev/null; do
      if [ $((SECONDS - started)) -ge "$stall" ]; then
        result=hung
        break
      fi
      sleep 0.2
    done
    if [ "$result" = hung ]; then
      local pids p
      pids=$(tree_of "$pid")
      {
        echo "== $name (copy $copy, run $k): no end after $stall s; its output:"
        tail -c 4000 "$log"
        echo
        ps -o pid,ppid,stat,etime,args -p "$(echo $pids | tr ' ' ,)" || true
        for p in $pids; do
          [ "$(readlink "/proc/$p/exe" 2>/dev/null)" = "$(command -v bash)" ] && continue
          echo "== process $p: $(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null)"
          timeout 120 gdb -p "$p" -batch -nx -ex 'set pagination off' -ex 'thread apply all bt 40' 2>&1 |
            grep -E '^(Thread|#)' || true
        done
      } >"$out/hung-$copy-$k.bt"
      for p in $pids; do kill -9 "$p" 2>/dev/null || true; done
      wait "$pid" 2>/dev/null || true
    elif wait "$pid"; then
      result=passed
      rm -f "$log"
    else
      result=failed
    fi
    printf '%s\t%s\t%s\t%s\t%s\n' "$copy" "$k" "$name" "$result" $((SECONDS - started)) >>"$out/runs.tsv"
  done
}

burners=() loops=()
stop_all() { for b in "${burners[@]}" "${loops[@]}"; do kill "$b" 2>/dev/null || true; done; }
trap stop_all EXIT
for _ in $(seq "$load"); do
  sh -c 'while :; do :; done' &
  burners+=($!)
done
start=$SECONDS
for c in $(seq "$copies"); do
  one_copy "$c" &
  loops+=($!)
done
# The load average, every 10 s, while the copies run.
alive() { for p in "${loops[@]}"; do kill -0 "$p" 2>/dev/null && return 0; done; return 1; }
while alive; do
  cut -d' ' -f1 /proc/loadavg >>"$out/load"
  sleep 10
done
wait "${loops[@]}" 2>/dev/null || true
elapsed=$((SECONDS - start))
stop_all
burners=() loops=()

awk -F'\t' '{n[$3]++; r[$3 FS $4]++} END {
  for (t in n) printf "%s: runs=%d passed=%d failed=%d hung=%d\n", t, n[t], r[t FS "passed"], r[t FS "failed"], r[t FS "hung"] }' \
  "$out/runs.tsv" | sort
sort -n "$out/load" | awk '{a[NR] = $1; s += $1} END {printf "load average (1 min): mean %.1f, max %.1f over %d samples\n", s / NR, a[NR], NR}'
hung=$(awk -F'\t' '$4 == "hung"' "$out/runs.tsv" | wc -l)
failed=$(awk -F'\t' '$4 == "failed"' "$out/runs.tsv" | wc -l)
echo "copies=$copies runs=$runs load=$load stall=${stall}s hung=$hung failed=$failed elapsed=${elapsed}s (backtraces: $out/hung-*.bt, logs: $out/logs)"
[ "$hung" = 0 ] && [ "$failed" = 0 ]
