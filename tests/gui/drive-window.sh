#!/usr/bin/env bash
# The desktop test's driver: runs the built program on a virtual X display of its own and uses it
# as a person does, writing down what they would see. The drops are real drags (a small drag
# source program, pressed, moved and released with xdotool), the buttons are pressed with real
# clicks, the reports are copied out of the window through the clipboard, and the close is the
# window manager's close message. Each step waits for what it needs to have happened (the window
# painted, the drag following the pointer, the target accepting, the drop taken, the title
# stamped, the clipboard answered), never for a fixed time, so that a busy machine only makes it
# slower. tests/gui/test-window.sh checks what it writes; scripts/screenshot keeps its pictures.
#
#   drive-window.sh --program FILE --dragsource FILE --closewindow FILE --pingwindow FILE
#                   [--work DIR] OUTDIR
#
# The jobs (tests/gui/fixture.sh makes their folders in DIR, by default a fresh temporary folder
# that is removed at the end):
#   1. the destination dropped, four sources dropped, 実行 clicked: a short run;
#   2. a folder on a slow disk dropped, 実行 clicked, Escape pressed once its first bytes have
#      arrived and the question whether to stop answered with Return: a stopped run;
#   3. the same folder dropped again, 実行 clicked: a long run, during which the window is
#      pinged as a window manager does and photographed twice (2 and 3 are left out, with the
#      reason in long-run-skipped.txt, where a slow disk cannot be made: it needs root);
#   4. the window closed with its settings file gone: the warning box of a failed save.
# OUTDIR receives the pictures 1-idle.png, 2-destination.png, 3-ready.png, 4-after-run.png,
# 5-long-run.png, 6-long-run-later.png, 7-after-long-run.png, 8-warning.png,
# 9-stop-question.png, 10-stopped-run.png and, as text: stopped-report.txt and
# stopped-title.txt (the stopped run's report and title), stopped-source-files.txt and
# stopped-partials.txt (the files left in the source and the hidden copies in the destination
# after it),
# drag-answers.txt (what the window answered each drag: "copy" is right), report.txt and
# title.txt (the first job's report as copied from the window, and the title after it),
# long-report.txt, long-title.txt and pings.txt (the same for the long run, and pingwindow's
# answers), icon-sizes.txt (the window icon's sizes, as the window manager reads them),
# normal-hints.txt (the size hints it reads, the minimum size among them),
# warning-title.txt (the warning box's title), and the helpers' logs.
# Needs xvfb (xvfb-run), xauth, xdotool, xclip, x11-utils (xprop), imagemagick (import) and,
# for the long run, root, e2fsprogs and util-linux (unshare, mount).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
program='' dragsource='' closewindow='' pingwindow='' work='' out='' inside=no
while [ $# -gt 0 ]; do
    case $1 in
    --program) program=$2; shift 2 ;;
    --dragsource) dragsource=$2; shift 2 ;;
    --closewindow) closewindow=$2; shift 2 ;;
    --pingwindow) pingwindow=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --inside) inside=yes; shift ;;
    -*) echo "drive-window: unknown option $1" >&2; exit 2 ;;
    *) out=$1; shift ;;
    esac
done

if [ "$inside" = no ]; then
    [ -n "$out" ] || { echo "drive-window: no OUTDIR given" >&2; exit 2; }
    for tool in xvfb-run xauth xdotool xclip xprop import identify timeout; do
        command -v "$tool" >/dev/null || { echo "drive-window: $tool is missing" >&2; exit 2; }
    done
    for file in "$program" "$dragsource" "$closewindow" "$pingwindow"; do
        [ -x "$file" ] || { echo "drive-window: '$file' is not a built program" >&2; exit 2; }
    done
    mkdir -p "$out"
    out=$(cd "$out" && pwd)
    keep_work=yes
    if [ -z "$work" ]; then
        work=$(mktemp -d /tmp/kumoneri-desktop-XXXXXX)
        keep_work=no
    fi
    mkdir -p "$work"
    work=$(cd "$work" && pwd)
    # A private mount namespace, where root can have one, for the slow disk of the long run: its
    # mount vanishes with the namespace however the drive ends.
    namespace=()
    if [ "$(id -u)" -eq 0 ] && unshare -m --propagation private true 2>/dev/null; then
        namespace=(unshare -m --propagation private)
    fi
    status=0
    # One virtual screen of its own; the whole drive may take five minutes at most. It listens
    # on its socket file in /tmp/.X11-unix only, not on the abstract socket of that name: that
    # one is shared by every root of the machine (chroots, containers), whose xvfb-run picks the
    # same free number by its own /tmp, and the window would reach another root's screen.
    timeout --kill-after=10 300 "${namespace[@]}" \
        xvfb-run -a -s "-screen 0 800x600x24 -nolisten tcp -nolisten local" \
        "$0" --inside --program "$(realpath "$program")" --dragsource "$(realpath "$dragsource")" \
        --closewindow "$(realpath "$closewindow")" --pingwindow "$(realpath "$pingwindow")" \
        --work "$work" "$out" || status=$?
    [ "$keep_work" = yes ] || rm -rf "$work"
    exit $status
fi

# --- From here on: inside the virtual display (and the private mount namespace). ---
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb
export LC_ALL=${SCREENSHOT_LOCALE:-C.UTF-8}
# shellcheck source-path=SCRIPTDIR
. "$here/fixture.sh"

fail() {
    echo "drive-window: $*" >&2
    exit 1
}

# Waits up to $1 seconds for the command after it to succeed, asking again every tenth of a
# second; the time is only a bound for a step that will never happen.
wait_for() {
    local seconds=$1
    shift
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.1
    done
}

# The id of the first window whose name is exactly $1.
window_named() {
    xdotool search --name "^$1\$" 2>/dev/null | head -n 1
}
# True once the window named exactly $1 is mapped, so clicks on it land.
window_visible() {
    [ -n "$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1)" ]
}
title_of_form() {
    xdotool getwindowname "$form"
}
title_has_end_stamp() {
    case $(title_of_form) in *停*) return 0 ;; *) return 1 ;; esac
}
process_ended() {
    ! kill -0 "$1" 2>/dev/null
}
# Whether the program started last still runs, or how it ended, for a failure's message.
program_state() {
    if ! process_ended "$program_pid"; then
        echo "the program is running"
    else
        local status=0
        wait "$program_pid" 2>/dev/null || status=$?
        echo "the program ended with status $status"
    fi
}
# What is on the screen, for a failure's message: each visible window's id, title and class.
describe_windows() {
    local window
    for window in $(xdotool search --onlyvisible --name '' 2>/dev/null); do
        printf '%s "%s" (%s); ' "$window" "$(xdotool getwindowname "$window" 2>/dev/null)" \
            "$(xprop -id "$window" WM_CLASS 2>/dev/null | sed 's/.*= //')"
    done
    if process_ended "$program_pid"; then echo "the program has ended"; else echo "the program runs"; fi
}

# A picture of window $1 into OUTDIR/$2 once it has finished painting: two captures a tenth of
# a second apart are the same, and it is not a blank (fewer than 8 colours: not painted yet).
shoot() {
    local capture=$out/.capture.png previous='' current='' deadline=$((SECONDS + 15))
    while :; do
        import -window "$1" "$capture"
        current=$(identify -format '%k %#' "$capture")
        if [ "$current" = "$previous" ] && [ "${current%% *}" -ge 8 ]; then
            break
        fi
        [ $SECONDS -lt $deadline ] || { echo "drive-window: $2 taken before the window settled" >&2; break; }
        previous=$current
        sleep 0.1
    done
    mv "$capture" "$out/$2"
}
# A picture of window $1 into OUTDIR/$2 at this moment, for a window that keeps changing.
shoot_now() {
    import -window "$1" "$out/$2"
}

make_job_tree "$work"
# Not in a subshell: the fixture keeps the slow disk's cgroup in a variable.
long_run=yes
if make_slow_source "$work" >"$out/long-run-skipped.txt" 2>&1; then
    rm "$out/long-run-skipped.txt"
else
    long_run=no
fi
trap slow_cleanup EXIT

cd "$work/run"
"$program" >"$out/program.log" 2>&1 &
program_pid=$!
stop_program() {
    process_ended "$program_pid" || kill "$program_pid" 2>/dev/null || true
    slow_cleanup
}
trap stop_program EXIT
[ "$long_run" = no ] || slow_enter "$program_pid"

wait_for 30 window_visible "Kumoneri0\\.2\\.4" || fail "the window did not open"
form=$(window_named "Kumoneri0\\.2\\.4")
eval "$(xdotool getwindowgeometry --shell "$form")"
form_x=$X
form_y=$Y
xprop -id "$form" _NET_WM_ICON | grep -oE 'Icon \([0-9]+ x [0-9]+\)' | tr -dc '0-9x\n ' |
    sed 's/^ *//; s/ //g' >"$out/icon-sizes.txt" || true
xprop -id "$form" WM_NORMAL_HINTS >"$out/normal-hints.txt" || true

# Drags the given paths from a fresh drag source onto the window, at a point of its client area:
# press on the source until the drag follows the pointer, move onto the target until it accepts,
# release, and wait until the source has handed the data over and ended.
drag_onto() {
    local to_x=$((form_x + $1)) to_y=$((form_y + $2))
    shift 2
    local status=$out/dragsource-status.txt
    : >"$status"
    "$dragsource" --at 600,40 "$@" >"$out/drag-answer.txt" 2>"$status" &
    local source_pid=$!
    wait_for 15 window_visible dragsource || fail "the drag source did not open"
    local from_x=660 from_y=70
    dragging() { grep -qx dragging "$status"; }
    accepted() { grep -q '^accepted ' "$status"; }
    local _
    for _ in 1 2 3; do
        xdotool mousemove $from_x $from_y mousedown 1
        wait_for 10 dragging && break
        xdotool mouseup 1
    done
    dragging || fail "the drag did not start: $(cat "$status")"
    # Into the window and on to the target; then small moves until the target has answered.
    xdotool mousemove $(((from_x + to_x) / 2)) $(((from_y + to_y) / 2)) mousemove $to_x $to_y
    nudged() {
        accepted && return 0
        xdotool mousemove_relative -- 1 0 mousemove_relative -- -1 0
        return 1
    }
    wait_for 15 nudged || echo "drive-window: no acceptance of the drop at $to_x,$to_y" >&2
    xdotool mouseup 1
    wait_for 40 process_ended "$source_pid" || {
        kill "$source_pid" 2>/dev/null || true
        fail "the drag did not end: $(cat "$status")"
    }
    cat "$status" >>"$out/dragsource.log"
    cat "$out/drag-answer.txt" >>"$out/drag-answers.txt"
    rm -f "$out/drag-answer.txt" "$status"
}

click_at() {
    xdotool mousemove $((form_x + $1)) $((form_y + $2)) click 1
}

# Copies the lower box's text out of the window into $1, as a person does: click into the box,
# select all, copy. The clipboard first holds a marker of ours, so that only the window's answer
# counts; a busy window may take a moment to own the clipboard, so the keys are pressed again
# until it answers.
copy_report() {
    local into=$1 marker="drive-window: nothing copied yet"
    printf '%s' "$marker" | xclip -selection clipboard -i
    click_at $txtSrc_x $txtSrc_y
    copied() {
        xdotool key ctrl+a ctrl+c
        xclip -o -selection clipboard >"$into" 2>/dev/null && [ -s "$into" ] &&
            [ "$(cat "$into")" != "$marker" ]
    }
    wait_for 15 copied || : >"$into"
}

# Control centres at the window's minimum size (client 280 x 241 pixels).
txtDst_x=140 txtDst_y=40
txtSrc_x=140 txtSrc_y=124
cmdExecute_x=36 cmdExecute_y=175

: >"$out/drag-answers.txt"
: >"$out/dragsource.log"
shoot "$form" 1-idle.png

# --- The first job: a short run. ---
drag_onto $txtDst_x $txtDst_y "$work/dst/"
shoot "$form" 2-destination.png

drag_onto $txtSrc_x $txtSrc_y "$work/src/photos" "$work/src/music" "$work/src/notes.txt" \
    "$work/src/d"
shoot "$form" 3-ready.png

click_at $cmdExecute_x $cmdExecute_y
wait_for 60 title_has_end_stamp || fail "the run did not end: $(title_of_form)"
title_of_form >"$out/title.txt"
shoot "$form" 4-after-run.png
copy_report "$out/report.txt"

bytes_arrived() { # at least $1 bytes of the slow folder are in the destination
    local sum
    # Until it is complete, the copy grows under a hidden temporary name beside its own.
    sum=$(find "$work/dst/big" "$work"/dst/.big.* -type f -printf '%s\n' 2>/dev/null |
        awk '{ s += $1 } END { print s + 0 }')
    [ "$sum" -ge "$1" ]
}
other_window() {
    xdotool search --onlyvisible --class '^kumoneri$' 2>/dev/null | grep -v "^$form\$" | head -n 1
}
box_is_open() {
    [ -n "$(other_window)" ]
}
box_is_gone() {
    ! box_is_open
}

# --- The second job: a run from the slow disk, stopped by Escape once its first file is in. ---
if [ "$long_run" = yes ]; then
    drag_onto $txtSrc_x $txtSrc_y "$work/slow/big"
    previous_title=$(cat "$out/title.txt")
    run_ended_anew() {
        local title
        title=$(title_of_form)
        [ "$title" != "$previous_title" ] && case $title in *停*) true ;; *) false ;; esac
    }
    click_at $cmdExecute_x $cmdExecute_y
    wait_for 60 bytes_arrived "$slow_file_bytes" || fail "the run to stop did not begin"
    # Without a window manager the keyboard goes to the window under the pointer.
    xdotool mousemove $((form_x + txtSrc_x)) $((form_y + txtSrc_y)) key Escape
    wait_for 15 box_is_open || fail "no question whether to stop; $(describe_windows)"
    question=$(other_window)
    shoot "$question" 9-stop-question.png
    eval "$(xdotool getwindowgeometry --shell "$question")"
    xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) key Return
    wait_for 15 box_is_gone || fail "the question whether to stop stayed open"
    wait_for 60 run_ended_anew || fail "the stopped run did not end: $(title_of_form)"
    title_of_form >"$out/stopped-title.txt"
    shoot "$form" 10-stopped-run.png
    copy_report "$out/stopped-report.txt"
    find "$work/slow/big" -type f | wc -l >"$out/stopped-source-files.txt"
    find "$work/dst" -maxdepth 1 -name '.big.*' | wc -l >"$out/stopped-partials.txt"
    # The source is dropped again for the long run.
    drag_onto $txtSrc_x $txtSrc_y "$work/slow/big"
fi

# --- The third job: a long run from the slow disk, the window pinged all along. ---
if [ "$long_run" = yes ]; then
    # The run before's title is still there until this run stamps its own start.
    first_title=$(cat "$out/stopped-title.txt")
    long_run_ended() {
        local title
        title=$(title_of_form)
        [ "$title" != "$first_title" ] && case $title in *停*) true ;; *) false ;; esac
    }
    click_at $cmdExecute_x $cmdExecute_y
    "$pingwindow" "$form" "$first_title" 停 >"$out/pings.txt" 2>>"$out/pingwindow.log" &
    pinger_pid=$!
    wait_for 90 bytes_arrived $((slow_bytes / 3)) || fail "the long run did not get a third on"
    shoot_now "$form" 5-long-run.png
    wait_for 90 bytes_arrived $((slow_bytes * 2 / 3)) || fail "the long run did not get two thirds on"
    shoot_now "$form" 6-long-run-later.png
    wait_for 90 long_run_ended || fail "the long run did not end: $(title_of_form)"
    wait_for 30 process_ended "$pinger_pid" || fail "pingwindow did not end"
    wait "$pinger_pid" || echo "drive-window: pingwindow: status $?" >>"$out/pingwindow.log"
    title_of_form >"$out/long-title.txt"
    shoot "$form" 7-after-long-run.png
    copy_report "$out/long-report.txt"
fi

# --- The close, with the settings file gone: saving fails and says so in the warning box,
# which has no title of its own. ---
rm -f "$work/run/kumoneri.ini"
"$closewindow" "$form"
wait_for 30 box_is_open || fail "no warning box at the close; $(describe_windows)"
box=$(other_window)
xdotool getwindowname "$box" >"$out/warning-title.txt"
shoot "$box" 8-warning.png
# Without a window manager the keyboard goes to the window under the pointer.
eval "$(xdotool getwindowgeometry --shell "$box")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
# Return answers the box; pressed again if the first press came before the box took keys.
closed_by_return() {
    xdotool key Return
    wait_for 2 process_ended "$program_pid"
}
wait_for 30 closed_by_return || fail "the program did not end"
wait "$program_pid" || fail "the program ended with status $?"

# --- The window in the styles people use, at three scales: one picture each, named
# style-STYLE-SCALE.png; a style that is not installed is listed in styles-skipped.txt. ---
for style in Fusion Adwaita Adwaita-Dark; do
    if [ "$style" != Fusion ] && ! compgen -G "/usr/lib/*/qt6/plugins/styles/adwaita.so" >/dev/null; then
        echo "$style" >>"$out/styles-skipped.txt"
        continue
    fi
    for scale in 1 1.5 2; do
        QT_STYLE_OVERRIDE=$style QT_SCALE_FACTOR=$scale "$program" >>"$out/program.log" 2>&1 &
        program_pid=$!
        started=$SECONDS
        wait_for 30 window_visible "Kumoneri0\\.2\\.4" ||
            fail "the window did not open in $style at scale $scale in 30 s ($(program_state)); $(describe_windows)the program's last lines: $(tail -n 5 "$out/program.log" | tr '\n' ' ')"
        echo "$style $scale $((SECONDS - started)) s" >>"$out/style-start-seconds.txt"
        shoot "$(window_named "Kumoneri0\\.2\\.4")" "style-$style-$scale.png"
        kill "$program_pid" 2>/dev/null || true
        wait "$program_pid" 2>/dev/null || true
        wait_for 10 sh -c "! xdotool search --name 'Kumoneri0' >/dev/null" || true
    done
done
