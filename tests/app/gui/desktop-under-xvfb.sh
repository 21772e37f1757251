#!/usr/bin/env bash
# Drives the Linux desktop program on a virtual screen (Xvfb), as a user would, and saves a
# screenshot of every state, in English and in Chinese, in BUILD/screenshots-desktop:
#   LANG-1-no-controller      tavisk-update-desktop with no controller attached
#   LANG-2-ready ... LANG-5-success   one whole update through tavisk-update-desktop-emulated
#                             against tavisk-emulator (ready, updating, success box, success label)
#   LANG-6-failure-box        a failed update (the emulator refuses every write): the failure box
# Then prints two measurements: the time from start until the window is up, and the time of one
# more whole update (from choosing the image to the success box, nothing else running) against
# `tavisk-update flash` on the same emulator and image.
# Every wait is bounded; Xvfb, the programs and the emulators are ended on exit.
# Usage: desktop-under-xvfb.sh BUILD
set -euo pipefail

BUILD=$(realpath "$1")
SHOTS=$BUILD/screenshots-desktop
RUN=$BUILD/desktop-run
TITLE="Tavisk Update v2.16"

# Polls often, as the measurements rest on it.
WAIT_POLL_SECONDS=0.02
# shellcheck source=tests/app/gui/virtual-screen.sh
source "$(dirname "$0")/virtual-screen.sh"
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

# The program's windows with the product's title: the main window, then any message box.
windows_titled() { xdotool search --onlyvisible --name "^$TITLE\$" 2>/dev/null || true; }
window_count_is() { [ "$(windows_titled | wc -l)" -ge "$1" ]; }
window_count_of_is() { [ "$(xdotool search --onlyvisible --pid "$1" 2>/dev/null | wc -l)" -ge "$2" ]; }
process_gone() { ! kill -0 "$1" 2>/dev/null; }

screenshot() {
    sleep 0.3
    import -window root "$SHOTS/$1.full.png"
    convert "$SHOTS/$1.full.png" -trim +repage -bordercolor black -border 8 "$SHOTS/$1.png"
    rm -f "$SHOTS/$1.full.png"
    say "screenshot $SHOTS/$1.png"
}

# Clicks the update button: the window's full width at its bottom edge.
click_update_button() { # window
    local geometry width height
    geometry=$(xdotool getwindowgeometry --shell "$1")
    width=$(sed -n 's/^WIDTH=//p' <<<"$geometry")
    height=$(sed -n 's/^HEIGHT=//p' <<<"$geometry")
    xdotool mousemove --window "$1" $((width / 2)) $((height - 22)) click 1
}

# Closes the window with Escape, as the close box does, and waits for the program to end.
close_window() { # window pid
    xdotool windowfocus --sync "$1" 2>/dev/null || true
    xdotool key Escape
    wait_until 30 process_gone "$2" || fail "the window did not close"
}

# Presses OK in the message box: the newest window with the product's title.
close_box() {
    local box
    box=$(windows_titled | tail -n1)
    xdotool windowfocus --sync "$box" 2>/dev/null || true
    xdotool key Return
}

start_screen() {
    rm -rf "$SHOTS" "$RUN"
    mkdir -p "$SHOTS" "$RUN"
    start_xvfb "$RUN"
    export QT_QPA_PLATFORM=xcb
    export XDG_STATE_HOME=$RUN/state
    export XDG_RUNTIME_DIR=$RUN/runtime
    mkdir -p "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
}

start_emulator() { # name, extra emulator options...
    local name=$1
    shift
    "$BUILD/bin/tavisk-emulator" --listen 127.0.0.1:0 --flash-out "$RUN/$name-flash.bin" "$@" >"$RUN/$name-emulator.log" 2>&1 &
    STARTED+=($!)
    EMULATOR=$!
    wait_until 20 grep -q 'listening on' "$RUN/$name-emulator.log" || fail "tavisk-emulator did not start"
    PORT=$(sed -n 's/.*listening on .*:\([0-9]*\).*/\1/p' "$RUN/$name-emulator.log" | sed -n 1p)
}

no_controller() { # language locale
    say "$1: tavisk-update-desktop with no controller, LC_ALL=$2"
    local start app window
    start=$(now)
    LC_ALL=$2 "$BUILD/bin/tavisk-update-desktop" >"$RUN/$1-no-controller.log" 2>&1 &
    app=$!
    STARTED+=("$app")
    wait_until 30 window_count_is 1 || fail "the window did not appear"
    WINDOW_UP=$(elapsed "$start" "$(now)")
    say "window up after $WINDOW_UP s"
    screenshot "$1-1-no-controller"
    window=$(windows_titled | sed -n 1p)
    close_window "$window" "$app"
}

# One update through the emulated program; choose the image in Qt's file dialog by typing it.
emulated_update() { # language locale expected(success|failure) emulator options...
    local language=$1 locale=$2 expected=$3
    shift 3
    start_emulator "$language-$expected" "$@"
    LC_ALL=$locale TAVISK_DEVICE="tcp:127.0.0.1:$PORT" "$BUILD/bin/tavisk-update-desktop-emulated" \
        >"$RUN/$language-$expected.log" 2>&1 &
    local app=$!
    STARTED+=("$app")
    wait_until 30 window_count_is 1 || fail "the emulated window did not appear"
    local window
    window=$(windows_titled | sed -n 1p)
    [ "$expected" = success ] && screenshot "$language-2-ready"

    click_update_button "$window"
    # The file dialog: the program's second window.
    wait_until 30 window_count_of_is "$app" 2 || fail "the file dialog did not appear"
    local chooser
    chooser=$(xdotool search --onlyvisible --pid "$app" 2>/dev/null | grep -vxF "$window" | tail -n1)
    [ "$expected" = success ] && [ "$language" = en ] && screenshot "$language-2b-file-dialog"
    xdotool windowfocus --sync "$chooser" 2>/dev/null || true
    sleep 0.3
    xdotool type --delay 5 "$RUN/firmware.dat"
    local start
    xdotool key Return
    start=$(now)

    if [ "$expected" = measure ]; then
        # Nothing else runs while the update is timed.
        wait_until 180 window_count_is 2 || fail "no success box"
        UPDATE_TIME=$(elapsed "$start" "$(now)")
        close_box
        wait_until 30 test "$(windows_titled | wc -l)" -eq 1 || fail "the success box did not close"
    elif [ "$expected" = success ]; then
        sleep 1
        screenshot "$language-3-updating"
        wait_until 180 window_count_is 2 || fail "no success box"
        screenshot "$language-4-success-box"
        close_box
        wait_until 30 test "$(windows_titled | wc -l)" -eq 1 || fail "the success box did not close"
        screenshot "$language-5-success"
        cmp -s "$RUN/content.bin" "$RUN/$language-$expected-flash.bin" || fail "the emulator's flash differs from the image"
        say "the emulator's flash holds the image"
    else
        wait_until 60 window_count_is 2 || fail "no failure box"
        screenshot "$language-6-failure-box"
        close_box
        wait_until 30 test "$(windows_titled | wc -l)" -eq 1 || fail "the failure box did not close"
    fi
    close_window "$window" "$app"
    kill "$EMULATOR" 2>/dev/null || true
}

start_screen
timeout 60 "$BUILD/bin/make-sample-image" "$RUN/firmware.dat" >/dev/null
# What the emulator's flash should hold: the image's content (after its 28-byte header).
tail -c +29 "$RUN/firmware.dat" >"$RUN/content-and-inner-header.bin"
head -c 65536 "$RUN/content-and-inner-header.bin" >"$RUN/content.bin"

no_controller en C.UTF-8
no_controller zh zh_CN.UTF-8
emulated_update en C.UTF-8 success
emulated_update zh zh_CN.UTF-8 success
emulated_update en C.UTF-8 measure
DESKTOP_TIME=$UPDATE_TIME
emulated_update en C.UTF-8 failure --fault 3:0:status
emulated_update zh zh_CN.UTF-8 failure --fault 3:0:status
logs=$(find "$XDG_STATE_HOME/tavisk-update" -name '*.txt' | wc -l)
[ "$logs" -ge 5 ] || fail "expected a log per attempt in $XDG_STATE_HOME/tavisk-update, found $logs"
say "$logs logs in $XDG_STATE_HOME/tavisk-update"

# The same update by the command line, on the same emulator and image. The desktop's update was
# watched by polling the screen every WAIT_POLL_SECONDS (a few processes each time, which on a
# machine of two cores takes time from the update); the same watch runs here, so that both
# programs are measured under the same observer.
start_emulator cli
( while :; do window_count_is 2 || true; sleep "$WAIT_POLL_SECONDS"; done ) &
WATCH=$!
STARTED+=("$WATCH")
start=$(now)
TAVISK_LEDGER="$RUN/ledger.sqlite3" "$BUILD/bin/tavisk-update" flash "$RUN/firmware.dat" --device "tcp:127.0.0.1:$PORT" --log "$RUN/cli.txt" -q ||
    fail "tavisk-update flash failed"
CLI_TIME=$(elapsed "$start" "$(now)")
kill "$WATCH" 2>/dev/null || true
kill "$EMULATOR" 2>/dev/null || true
awk -v d="$DESKTOP_TIME" -v c="$CLI_TIME" -v w="$WINDOW_UP" 'BEGIN {
    printf "   measurement: window up after %.3f s; update %.3f s in the desktop program, %.3f s by tavisk-update flash (%+.2f %%)\n", w, d, c, (d - c) * 100 / c }'
# The same two updates as the controller saw them, from the first data chunk to the last: this
# leaves out starting a process and the script's own polling for the success box.
writing_span() { sed -n 's/.*: \([0-9.]*\) s from the first data chunk to the last.*/\1/p' "$1" | sort -n | tail -n1; }
desktop_span=$(writing_span "$RUN/en-measure-emulator.log")
cli_span=$(writing_span "$RUN/cli-emulator.log")
if [ -n "$desktop_span" ] && [ -n "$cli_span" ]; then
    awk -v d="$desktop_span" -v c="$cli_span" 'BEGIN {
        printf "   as the emulator saw the writing: %.3f s in the desktop program, %.3f s by tavisk-update flash (%+.2f %%; aim: within 1 %%)\n", d, c, (d - c) * 100 / c }'
fi
say "the desktop program under Xvfb: all states as expected"
