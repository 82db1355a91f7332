#!/bin/sh
# The wineserver of a Wine prefix, for the tests that run a Windows program under Wine.
#   wineserver.sh start PREFIX ARCH   makes the prefix the first time (ARCH: win64 or win32),
#                                     then starts a wineserver for it that stays until stop
#   wineserver.sh stop PREFIX ARCH    stops that wineserver and waits until it has gone
#   wineserver.sh run PREFIX ARCH EXE [ARG...]
#                                     runs the Windows program EXE in the prefix, headless
# A wineserver that exits 3 s after its last client can be found on its way out by a run that
# starts just then, and Wine then gives up at once: so one is kept for the whole run. A
# wineserver left from an earlier run, or another one's, is stopped first.
set -eu
action=$1 prefix=$2 arch=$3
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d'
unset DISPLAY
case $action in
start)
    if [ ! -f "$prefix/system.reg" ]; then
        WINEARCH=$arch wineboot -i </dev/null >/dev/null 2>&1 || true
        # The registry reaches the prefix when the wineserver that wineboot started ends.
        wineserver -w 2>/dev/null || true
        [ -f "$prefix/system.reg" ] || { echo "wineboot could not make the prefix $prefix" >&2; exit 1; }
    fi
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    # Its own standard streams: ctest waits for the test's output to end.
    wineserver -p </dev/null >/dev/null 2>&1
    echo "wineserver for $prefix started"
    ;;
stop)
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    echo "wineserver for $prefix stopped"
    ;;
run)
    shift 3
    # With 32-bit Wine installed, "wine" is its 32-bit loader, which starts a 64-bit program
    # in a process that the test cannot wait for: wine64 starts it in its own.
    loader=wine
    if [ "$arch" = win64 ] && [ -x /usr/lib/wine/wine64 ]; then loader=/usr/lib/wine/wine64; fi
    # Its output through a file: what Wine starts for it (its services) would keep a pipe
    # open, and ctest waits for the test's output to end.
    out=$(mktemp)
    status=0
    "$loader" "$@" </dev/null >"$out" 2>&1 || status=$?
    cat "$out"
    rm -f "$out"
    exit $status
    ;;
*)
    echo "usage: $0 start|stop|run PREFIX ARCH [EXE ARG...]" >&2
    exit 2
    ;;
esac
