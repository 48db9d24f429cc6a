#!/usr/bin/env bash
# Runs a widget test with the Orca screen reader listening, as a blind user meets the window: on
# the accessibility bus of with-accessibility-bus.sh, Orca is started with preferences of its own
# and a debug log, where it writes each thing it speaks ("SPEECH OUTPUT: '...'"). The test reads
# that log through KUMONERI_ORCA_LOG.
# When Orca is not installed or does not come up, the test runs without the variable (it skips).
#
#   with-orca.sh TEST [ARGS...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" != --orca-inside ]; then
    exec "$here/with-accessibility-bus.sh" "$0" --orca-inside "$@"
fi
shift
if ! command -v orca >/dev/null; then
    exec "$@"
fi
scratch=$(mktemp -d)
orca_pid=
speechd_pid=
cleanup() {
    [ -z "$orca_pid" ] || kill -9 "$orca_pid" 2>/dev/null || true
    [ -z "$speechd_pid" ] || kill -9 "$speechd_pid" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
# Orca's settings and caches go into the scratch folder, not the caller's home. Its speech goes
# to a speech server of this run's own (speech-dispatcher with its dummy output, which needs no
# sound card), on a socket in the scratch folder: without one, Orca's own attempt to start a
# server stalls it before it listens.
mkdir -m 700 "$scratch/run"
mkdir "$scratch/speechd"
printf '%s\n' 'AddModule "dummy" "sd_dummy" ""' 'DefaultModule dummy' 'AudioOutputMethod "libao"' >"$scratch/speechd/speechd.conf"
export XDG_RUNTIME_DIR=$scratch/run
if command -v speech-dispatcher >/dev/null; then
    HOME=$scratch speech-dispatcher -s -t 0 -C "$scratch/speechd" -L "$scratch" \
        -P "$scratch/speechd.pid" >"$scratch/speechd.out" 2>&1 &
    speechd_pid=$!
    disown "$speechd_pid"
fi
# Orca refuses to start while any other Orca of the same user runs anywhere on the machine
# (another session's, another test's): where it can, it runs in a process namespace of its own,
# which also ends everything it started when the namespace's first process is killed.
isolated=()
if unshare --user --map-current-user --pid --fork --mount-proc --kill-child true 2>/dev/null; then
    isolated=(unshare --user --map-current-user --pid --fork --mount-proc --kill-child)
fi
# Orca writes its debug log through a buffer of its own, so that what it spoke may reach the
# file only seconds later, or when it exits: the log is opened line-buffered instead, by a
# start-up hook of Python's that only this Orca loads.
mkdir "$scratch/python"
cat >"$scratch/python/sitecustomize.py" <<'PYTHON'
import builtins
import os

_open = builtins.open
_log = os.environ.get("KUMONERI_ORCA_DEBUG_FILE")


def _line_buffered_log(file, mode="r", buffering=-1, *args, **kwargs):
    if _log and file == _log and "w" in mode:
        buffering = 1
    return _open(file, mode, buffering, *args, **kwargs)


builtins.open = _line_buffered_log
PYTHON
# The bus is given a moment to come up first.
sleep 1
HOME=$scratch GSETTINGS_BACKEND=memory PYTHONPATH=$scratch/python \
    KUMONERI_ORCA_DEBUG_FILE=$scratch/orca.log \
    "${isolated[@]}" orca -u "$scratch/prefs" --debug-file "$scratch/orca.log" >"$scratch/orca.out" 2>&1 &
orca_pid=$!
disown "$orca_pid"
# It says "Screen reader on" once it listens; on a busy machine that takes a while.
for _ in $(seq 600); do
    if grep -qa "SPEECH OUTPUT: 'Screen reader on" "$scratch/orca.log" 2>/dev/null; then
        KUMONERI_ORCA_LOG=$scratch/orca.log "$@"
        exit
    fi
    kill -0 "$orca_pid" 2>/dev/null || break
    sleep 0.2
done
if kill -0 "$orca_pid" 2>/dev/null; then
    why="Orca did not come up in 2 minutes"
else
    why="Orca ended before it listened: $(tail -n 3 "$scratch/orca.out" | tr '\n' ' ')"
fi
echo "with-orca.sh: $why; its output:" >&2
cat "$scratch/orca.out" >&2 || true
KUMONERI_ORCA_NOT_LISTENING=$why "$@"
