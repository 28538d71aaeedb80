#!/bin/sh
# start: a persistent wineserver for $WINEPREFIX (created on first use) with Wine's
# services already running, so each test process starts in tens of milliseconds.
# stop: end the server and the services.
# Wine's services inherit the output of the process that starts them, and ctest
# waits for its pipes to close: they must be started here, detached from any pipe.
set -eu
: "${WINEPREFIX:?WINEPREFIX must name the prefix}"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
case "${1:-}" in
start)
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        # A new prefix: create it and let that server exit, which saves the registry.
        mkdir -p "$WINEPREFIX"
        wineboot -i </dev/null >/dev/null 2>&1
        wineserver -w </dev/null >/dev/null 2>&1
    fi
    # 2: a server for this prefix is running already.
    wineserver -p </dev/null >/dev/null 2>&1 || [ $? -eq 2 ]
    wineboot </dev/null >/dev/null 2>&1
    ;;
stop)
    wineserver -k </dev/null >/dev/null 2>&1 || true
    ;;
*)
    echo "usage: wine-session.sh start|stop" >&2
    exit 2
    ;;
esac
