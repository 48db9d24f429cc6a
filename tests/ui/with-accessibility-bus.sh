#!/usr/bin/env bash
# Runs a widget test as a screen reader would meet it: on a virtual X display, with a session
# bus and the accessibility bus (at-spi-bus-launcher) of its own, and Qt's AT-SPI bridge on, so
# that QAccessible is active and hands every accessibility event to the test's update handler.
# Qt 6.4 tells an update handler nothing while no bridge is active (the offscreen platform).
#
#   with-accessibility-bus.sh TEST [ARGS...]
set -euo pipefail
if [ "${1:-}" = --inside ]; then
    shift
    launcher=${KUMONERI_ATSPI_BUS_LAUNCHER:-/usr/libexec/at-spi-bus-launcher}
    "$launcher" --launch-immediately &
    launcher_pid=$!
    trap 'kill "$launcher_pid" 2>/dev/null || true' EXIT
    export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 NO_AT_BRIDGE=0
    unset WAYLAND_DISPLAY
    "$@"
    exit
fi
# The screen listens on its socket file only, not on the abstract socket that every root of the
# machine shares (see tests/gui/drive-window.sh).
exec xvfb-run -a -s "-screen 0 800x600x24 -nolisten tcp -nolisten local" dbus-run-session -- \
    "$0" --inside "$@"
