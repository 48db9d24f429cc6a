#!/usr/bin/env bash
# Runs a widget test with the Orca screen reader listening, as a blind user meets the window: on
# the accessibility bus of with-accessibility-bus.sh, Orca is started with preferences of its own
# and a debug log, where it writes each thing it speaks ("SPEECH OUTPUT: '...'"). The test reads
# that log through KUMONERI_ORCA_LOG. Orca needs no sound card or speech server to write it.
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
cleanup() {
    [ -z "$orca_pid" ] || kill "$orca_pid" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
# Orca's settings and caches go into the scratch folder, not the caller's home. No speech server
# is started (SPEECHD_CMD names one that refuses at once): the one Orca would spawn keeps its
# spawner waiting on a pipe, and Orca then kills itself as hung. Orca logs what it speaks all the
# same. The bus is given a moment to come up first.
sleep 1
HOME=$scratch GSETTINGS_BACKEND=memory SPEECHD_CMD=/bin/false \
    orca -u "$scratch/prefs" --debug-file "$scratch/orca.log" >"$scratch/orca.out" 2>&1 &
orca_pid=$!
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
