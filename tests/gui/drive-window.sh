#!/usr/bin/env bash
# The desktop test: runs scripts/screenshot once (the real program on a virtual display, real
# drags and clicks) and checks what a person would see: both drops answered as copies, the report
# copied out of the window, the title with both stamps, the folders on the disk, and the warning
# box titled with the application's name.
#
#   drive-window.sh SCREENSHOT PROGRAM DRAGSOURCE CLOSEWINDOW OUTDIR
set -euo pipefail
screenshot=$1 program=$2 dragsource=$3 closewindow=$4 out=$5

rm -rf "$out"
mkdir -p "$out"
work=$out/work
"$screenshot" --program "$program" --dragsource "$dragsource" --closewindow "$closewindow" \
    --work "$work" "$out/shots"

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

shots=$out/shots
check "both drops answered as a copy" "copy
copy" "$(cat "$shots/drag-answers.txt")"

# The window shows the report with line breaks; copied out, lines end in a line feed.
expected_report="$work/dst/photos (307200byte)移動済
$work/src/music (2097152byte) 移動しない(設定容量を超えている)
$work/src/notes.txtはフォルダではありません
$work/dst/d_000 (10byte) Rename後移動"
check "report copied from the window" "$expected_report" "$(cat "$shots/report.txt")"

title=$(cat "$shots/title.txt")
check_true "title carries start and end stamps ($title)" \
    grep -qE '^Kumoneri0\.2\.4\.\.\.始[0-9:]+停[0-9:]+$' "$shots/title.txt"
check "warning box titled with the application's name" "kumoneri" "$(cat "$shots/warning-title.txt")"

check_true "photos moved with everything in them" test -f "$work/dst/photos/2024/c.jpg"
check_true "photos gone from the sources" test ! -e "$work/src/photos"
check_true "d moved under the free name d_000" test -f "$work/dst/d_000/z"
check_true "the taken d left alone" test -d "$work/dst/d"
check_true "music too large: left where it is" test -f "$work/src/music/song.flac"
check_true "music not in the destination" test ! -e "$work/dst/music"
check_true "notes.txt left where it is" test -f "$work/src/notes.txt"
for picture in 1-idle 2-destination 3-ready 4-after-run 5-warning; do
    check_true "$picture.png taken" test -s "$shots/$picture.png"
done

[ $failures -eq 0 ]
