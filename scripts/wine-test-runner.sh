#!/bin/bash
# Runs one Windows program under Wine, quietly and fast, for CTest.
#
# CTest waits until every process holding a test's output pipe has exited.
# Wine's wineserver and its helper processes (services.exe, winedevice.exe,
# ...) outlive the program and would inherit that pipe, so the first call
# starts them once per prefix, under a lock, detached: own session, every
# inherited descriptor closed, stdio on a log file. Each test then only
# connects to the running server (tens of milliseconds instead of seconds).
# The program's exit code passes through (Wine gives its low byte).
set -euo pipefail

usage() {
    cat <<'EOF'
Usage: wine-test-runner.sh [--prefix DIR] [--path DIR]... PROGRAM [ARGS...]
       wine-test-runner.sh --prefix DIR --stop

Runs PROGRAM (a Windows executable) under Wine and answers its exit code.

  --prefix DIR   Wine prefix to use (default: $WINEPREFIX); made on first use
  --path DIR     directory searched for DLLs (added to WINEPATH); repeatable
  --persist SEC  how long the shared wineserver outlives the last program
                 (default 120)
  --stop         end the prefix's wineserver and its helpers, then exit
  -h, --help     this text

Environment: WINEDEBUG (default -all,err+module) and WINEDLLOVERRIDES are
kept when set.
EOF
}

die() { echo "wine-test-runner: $*" >&2; exit 2; }

prefix=${WINEPREFIX:-}
persist=120
stop=0
dll_dirs=()
while [ $# -gt 0 ]; do
    case $1 in
        --prefix)  [ $# -ge 2 ] || die "--prefix needs a directory"; prefix=$2; shift 2 ;;
        --path)    [ $# -ge 2 ] || die "--path needs a directory"; dll_dirs+=("$2"); shift 2 ;;
        --persist) [ $# -ge 2 ] || die "--persist needs seconds"; persist=$2; shift 2 ;;
        --stop)    stop=1; shift ;;
        -h|--help) usage; exit 0 ;;
        --)        shift; break ;;
        -*)        die "unknown option $1 (see --help)" ;;
        *)         break ;;
    esac
done
[ -n "$prefix" ] || die "no Wine prefix: give --prefix DIR or set WINEPREFIX"
[ "$stop" = 1 ] || [ $# -ge 1 ] || { usage >&2; exit 2; }
command -v wine >/dev/null 2>&1 && command -v wineserver >/dev/null 2>&1 ||
    die "wine is not installed (apt-get install wine wine32)"

case $prefix in /*) ;; *) prefix=$PWD/$prefix ;; esac
export WINEPREFIX=$prefix
export WINEARCH=win32
export WINEDEBUG=${WINEDEBUG--all,err+module}
# No Mono/Gecko installers, no crash debugger waiting for a key.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES-mscoree,mshtml=;winedbg.exe=d}
if [ ${#dll_dirs[@]} -gt 0 ]; then
    joined=$(IFS=';'; echo "${dll_dirs[*]}")
    export WINEPATH=$joined${WINEPATH:+;$WINEPATH}
fi

state=$prefix.runner          # lock, server pid and log live beside the prefix
mkdir -p "$(dirname "$prefix")"
server_log=$state.log

server_alive() {
    local pid
    pid=$(cat "$state.pid" 2>/dev/null) || return 1
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 1
    case $(cat "/proc/$pid/comm" 2>/dev/null) in wineserver*) return 0 ;; esac
    return 1
}

# Runs "$@" with no inherited descriptor beyond stdio, stdio on the log.
detached() {
    local fd
    for fd in /proc/$BASHPID/fd/*; do
        fd=${fd##*/}
        [ "$fd" -gt 2 ] 2>/dev/null && eval "exec $fd>&-"
    done
    exec setsid "$@" </dev/null >>"$server_log" 2>&1
}

start_server() {
    mkdir -p "$prefix"            # the server runs inside it
    ( detached wineserver --foreground --persistent="$persist" ) &
    local pid=$! tries=0
    echo "$pid" >"$state.pid"
    # Ready once it listens (it works in its own server directory); a
    # program started before that would start a second server of its own.
    while [ ! -S "/proc/$pid/cwd/socket" ] && kill -0 "$pid" 2>/dev/null &&
          [ $tries -lt 500 ]; do
        sleep 0.01
        tries=$((tries + 1))
    done
    # The first program in a prefix makes it (about 3 s) and starts Wine's
    # helpers; do that here so that they inherit the log, not a test's pipe.
    if ! ( detached wine cmd.exe /c exit 0 ); then
        echo "wine-test-runner: Wine could not start in $prefix (log: $server_log)" >&2
        tail -n 20 "$server_log" >&2 || true
        exit 2
    fi
}

exec 9>"$state.lock"
flock -w 300 9 || die "timed out waiting for $state.lock"

if [ "$stop" = 1 ]; then
    if server_alive; then
        wineserver -k 2>/dev/null || true
        wineserver -w 2>/dev/null || true
    fi
    rm -f "$state.pid"
    exit 0
fi

server_alive || start_server
exec 9>&-

exec wine "$@"
