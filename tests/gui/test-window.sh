#!/usr/bin/env bash
# The desktop test: drives the real program on a virtual display once (drive-window.sh) and
# checks what a person would see: both drops answered as copies, the report copied out of the
# window, the title with both stamps, the folders on the disk, the window icon in every size, the
# warning box titled with the application's name; a run from a slow disk stopped by Escape and
# the question's default button, with its source whole and no partial copy; and, in a long run
# from that disk, a window that answers the window manager's pings all through the run.
#
#   test-window.sh PROGRAM DRAGSOURCE CLOSEWINDOW PINGWINDOW OUTDIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1 dragsource=$2 closewindow=$3 pingwindow=$4 out=$5

rm -rf "$out"
mkdir -p "$out"
work=$out/work
shots=$out/shots
"$here/drive-window.sh" --program "$program" --dragsource "$dragsource" \
    --closewindow "$closewindow" --pingwindow "$pingwindow" --work "$work" "$shots"

failures=0
check() { # what, expected, actual
    if [ "$2" != "$3" ]; then
        printf 'FAIL %s\n  expected: %q\n  actual:   %q\n' "$1" "$2" "$3" >&2
        failures=$((failures + 1))
    else
        printf 'ok   %s\n' "$1"
    fi
}
check_true() { # what, command...
    local what=$1
    shift
    if "$@"; then printf 'ok   %s\n' "$what"; else
        printf 'FAIL %s\n' "$what" >&2
        failures=$((failures + 1))
    fi
}
stamped_title='^Kumoneri0\.2\.4\.\.\.始[0-9:]+停[0-9:]+$'
# The number after NAME in pingwindow's summary.
ping_figure() {
    sed -n "s/^$1 //p" "$shots/pings.txt"
}

# --- The first job. ---
# The window shows the report with line breaks; copied out, lines end in a line feed.
expected_report="$work/dst/photos (307200byte)移動済
$work/src/music (2097152byte) 移動しない(設定容量を超えている)
$work/src/notes.txtはフォルダではありません
$work/dst/d_000 (10byte) Rename後移動"
check "report copied from the window" "$expected_report" "$(cat "$shots/report.txt")"
check_true "title carries start and end stamps ($(cat "$shots/title.txt"))" \
    grep -qE "$stamped_title" "$shots/title.txt"
check_true "photos moved with everything in them" test -f "$work/dst/photos/2024/c.jpg"
check_true "photos gone from the sources" test ! -e "$work/src/photos"
check_true "d moved under the free name d_000" test -f "$work/dst/d_000/z"
check_true "the taken d left alone" test -d "$work/dst/d"
check_true "music too large: left where it is" test -f "$work/src/music/song.flac"
check_true "music not in the destination" test ! -e "$work/dst/music"
check_true "notes.txt left where it is" test -f "$work/src/notes.txt"

# --- The long run. ---
if [ -f "$shots/long-run-skipped.txt" ]; then
    printf 'skip the long run: %s\n' "$(cat "$shots/long-run-skipped.txt")"
    drags="copy
copy"
else
    drags="copy
copy
copy
copy"
    # shellcheck source-path=SCRIPTDIR
    . "$here/fixture.sh"
    check "stopped run's report" "実行中止" "$(cat "$shots/stopped-report.txt")"
    check_true "stopped run's title stamped ($(cat "$shots/stopped-title.txt"))" \
        grep -qE "$stamped_title" "$shots/stopped-title.txt"
    check "stopped run left the source whole" "$slow_files" \
        "$(cat "$shots/stopped-source-files.txt")"
    check "stopped run left no partial copy" 0 "$(cat "$shots/stopped-partials.txt")"
    for picture in 9-stop-question 10-stopped-run; do
        check_true "$picture.png taken" test -s "$shots/$picture.png"
    done
    check "long run's report" "$work/dst/big (${slow_bytes}byte)移動済" \
        "$(cat "$shots/long-report.txt")"
    check_true "long run's title stamped anew ($(cat "$shots/long-title.txt"))" \
        grep -qE "$stamped_title" "$shots/long-title.txt"
    check_true "long run's title is not the first run's" \
        test "$(cat "$shots/long-title.txt")" != "$(cat "$shots/title.txt")"
    check "every file of the slow folder in the destination" "$slow_files" \
        "$(find "$work/dst/big" -type f -size "${slow_file_bytes}c" | wc -l)"
    # A window manager gives a window 5 s to answer before it calls it not responding.
    check "pings left unanswered during the long run" 0 "$(ping_figure unanswered)"
    answered=$(ping_figure answered-during-run)
    check_true "pings answered while the long run went on: ${answered:-none} (3 or more)" \
        test "${answered:-0}" -ge 3
    for picture in 5-long-run 6-long-run-later 7-after-long-run; do
        check_true "$picture.png taken" test -s "$shots/$picture.png"
    done
fi
check "every drop answered as a copy" "$drags" "$(cat "$shots/drag-answers.txt")"

# --- The window as a whole, and the close. ---
check_true "window icon up to 128 pixels ($(tr '\n' ' ' <"$shots/icon-sizes.txt"))" \
    grep -qx 128x128 "$shots/icon-sizes.txt"
check_true "minimum size told to the window manager ($(grep -i minimum "$shots/normal-hints.txt"))" \
    grep -q "minimum size: 280 by 241" "$shots/normal-hints.txt"
check "warning box titled with the application's name" "kumoneri" \
    "$(cat "$shots/warning-title.txt")"
for picture in 1-idle 2-destination 3-ready 4-after-run 8-warning; do
    check_true "$picture.png taken" test -s "$shots/$picture.png"
done
for style in Fusion Adwaita Adwaita-Dark; do
    if grep -qx "$style" "$shots/styles-skipped.txt" 2>/dev/null; then
        printf 'skip the %s pictures: the style is not installed (adwaita-qt6)\n' "$style"
        continue
    fi
    for scale in 1 1.5 2; do
        check_true "style-$style-$scale.png taken" test -s "$shots/style-$style-$scale.png"
    done
done
# How long each of those starts took to show its window, for a look at a slow machine.
if [ -f "$shots/style-start-seconds.txt" ]; then
    printf 'note: from the start to the window: %s\n' "$(paste -sd, "$shots/style-start-seconds.txt")"
fi

[ $failures -eq 0 ]
