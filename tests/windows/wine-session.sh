#!/bin/sh
# start: a persistent wineserver for $WINEPREFIX (created on first use) with Wine's
# services already running, so each test process starts in tens of milliseconds.
# stop: end the server and the services.
# Wine's services inherit the output of the process that starts them, and ctest
# waits for its pipes to close: they must be started here, detached from any pipe.
set -eu
: "${WINEPREFIX:?WINEPREFIX must name the prefix}"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
limit=${TESSARIN_WINE_SESSION_LIMIT:-300}

# A step of Wine's that may not end (a dialog nobody answers, a wedged server) fails
# after $limit s naming itself; otherwise its own status is returned.
bounded() {
    what=$1
    shift
    rc=0
    timeout "$limit" "$@" </dev/null >/dev/null 2>&1 || rc=$?
    if [ "$rc" -eq 124 ]; then
        echo "wine-session.sh: $what did not end within $limit s (WINEPREFIX=$WINEPREFIX)" >&2
        exit 1
    fi
    return "$rc"
}
case "${1:-}" in
start)
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        # A new prefix: create it and let that server exit, which saves the registry.
        mkdir -p "$WINEPREFIX"
        bounded "creating the prefix (wineboot -i)" wineboot -i
        bounded "the first server's exit (wineserver -w)" wineserver -w
    fi
    # 2: a server for this prefix is running already.
    bounded "starting the server (wineserver -p)" wineserver -p || [ $? -eq 2 ]
    bounded "starting Wine's services (wineboot)" wineboot
    ;;
stop)
    bounded "stopping the server (wineserver -k)" wineserver -k || true
    ;;
*)
    echo "usage: wine-session.sh start|stop" >&2
    exit 2
    ;;
esac
