#!/bin/sh
# Runs a Windows test program under Wine: the tests' emulator. Now and then,
# with many tests at once, Wine's launcher fails at once (non-zero within a few
# milliseconds, before the program has written a thing; once in a few thousand
# launches). Such a launch is tried again, once, and noted in
# wine-relaunched.log beside the prefix, which the Windows leg prints. A
# program that ran and failed takes longer than that and is never run again.
start=$(date +%s%N)
rc=0
"$@" || rc=$?
[ "$rc" -eq 0 ] && exit 0
elapsed=$((($(date +%s%N) - start) / 1000000))
if [ "$elapsed" -ge 50 ]; then
    exit "$rc"
fi
echo "$(date -u +%Y-%m-%dT%H:%M:%SZ) exit $rc after $elapsed ms, tried again: $*" >>"${WINEPREFIX:?}/../wine-relaunched.log"
exec "$@"
