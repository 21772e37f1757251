#!/usr/bin/env bash
# Drives the Linux desktop program on a virtual screen (Xvfb), as a user would, and saves a
# screenshot of every state, in English and in Chinese, in BUILD/screenshots-desktop:
#   LANG-1-no-controller      tavisk-update-desktop with no controller attached
#   LANG-2-ready ... LANG-5-success   one whole update through tavisk-update-desktop-emulated
#                             against tavisk-emulator (ready, updating, success box, success label)
#   LANG-6-failure-box        a failed update (the emulator refuses every write): the failure box
# Without screenshots: --help and --version with no display; the window as the window manager sees
# it (its class the desktop entry's StartupWMClass, a normal window with the icon, transient for
# nothing); SIGTERM in the middle of the writing (the log ends interrupted, the head is not
# committed, the exit code is 143); a link that drops at a write (the log ends connection-lost).
# Then prints two measurements: the time from start until the window is up, and the time of one
# more whole update (from choosing the image to the success box, nothing else running) against
# `tavisk-update flash` on the same emulator and image.
# Every wait is bounded; Xvfb, the programs and the emulators are ended on exit.
# Usage: desktop-under-xvfb.sh BUILD
set -euo pipefail

BUILD=$(realpath "$1")
SOURCE=$(realpath "$(dirname "$0")/../../..")
VERSION=$(sed -n 's/^project(TaviskUpdate VERSION \([0-9.]*\).*/\1/p' "$SOURCE/CMakeLists.txt")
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
    local start
    start=$(now)
    xdotool key Escape
    wait_until 30 process_gone "$2" || fail "the window did not close"
    CLOSED_AFTER=$(elapsed "$start" "$(now)")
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
    # The window's attempts go to the ledger the command line reads.
    export XDG_DATA_HOME=$RUN/data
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

# What the window tells the window manager, as the desktop matches it to its entry.
check_window_properties() { # window
    local properties expected_class
    properties=$(xprop -id "$1" WM_CLASS _NET_WM_WINDOW_TYPE WM_TRANSIENT_FOR _NET_WM_STATE _NET_WM_ICON 2>&1 | cut -c1-200)
    expected_class=$(sed -n 's/^StartupWMClass=//p' "$SOURCE/packaging/desktop/org.tavisk.TaviskUpdate.desktop")
    [ -n "$expected_class" ] || fail "the desktop entry has no StartupWMClass"
    grep -q "^WM_CLASS(STRING) = \"[^\"]*\", \"$expected_class\"\$" <<<"$properties" ||
        fail "WM_CLASS is not the desktop entry's StartupWMClass ($expected_class): $properties"
    grep -q "^_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_NORMAL\$" <<<"$properties" ||
        fail "the window is not a normal window: $properties"
    grep -q "^WM_TRANSIENT_FOR(WINDOW)" <<<"$properties" && fail "the window is transient for another: $properties"
    grep -q "_NET_WM_STATE_MODAL" <<<"$properties" && fail "the window is modal: $properties"
    grep -q "^_NET_WM_ICON(CARDINAL) = " <<<"$properties" || fail "the window has no icon: $properties"
    say "the window: class $expected_class, a normal window with its icon, transient for nothing"
}

# --help and --version need no display, print on standard output and end at once.
check_information_options() {
    local program output
    for program in tavisk-update-desktop tavisk-update-desktop-emulated; do
        output=$(env -u DISPLAY -u WAYLAND_DISPLAY timeout 10 "$BUILD/bin/$program" --version 2>/dev/null) ||
            fail "$program --version failed"
        [ "$output" = "$program $VERSION" ] || fail "$program --version printed '$output'"
        output=$(env -u DISPLAY -u WAYLAND_DISPLAY timeout 10 "$BUILD/bin/$program" --help 2>/dev/null) ||
            fail "$program --help failed"
        grep -q "^Usage: $program \[--help\] \[--version\]\$" <<<"$output" || fail "$program --help printed '$output'"
    done
    say "--help and --version answered with no display"
}

# The newest log of the desktop program's log folder.
newest_log() { find "$XDG_STATE_HOME/tavisk-update" -name '*.txt' -printf '%T@ %p\n' | sort -n | tail -n1 | cut -d' ' -f2-; }
# A log's text (UTF-16 with its byte-order mark) as UTF-8 without carriage returns.
log_text() { iconv -f UTF-16 -t UTF-8 "$1" | tr -d '\r'; }
writes_logged_at_least() { [ "$(log_text "$(newest_log)" 2>/dev/null | grep -c '^writebuffer:')" -ge "$1" ]; }

# Starts an update through the emulated program and waits until the writing has begun; sets APP
# and LOGS_BEFORE.
start_update() { # name emulator options...
    local name=$1
    shift
    start_emulator "$name" "$@"
    LC_ALL=C.UTF-8 TAVISK_DEVICE="tcp:127.0.0.1:$PORT" "$BUILD/bin/tavisk-update-desktop-emulated" \
        >"$RUN/$name.log" 2>&1 &
    APP=$!
    STARTED+=("$APP")
    wait_until 30 window_count_of_is "$APP" 1 || fail "$name: the emulated window did not appear"
    local window chooser
    window=$(xdotool search --onlyvisible --pid "$APP" 2>/dev/null | head -n1)
    click_update_button "$window"
    wait_until 30 window_count_of_is "$APP" 2 || fail "$name: the file dialog did not appear"
    chooser=$(xdotool search --onlyvisible --pid "$APP" 2>/dev/null | grep -vxF "$window" | tail -n1)
    xdotool windowfocus --sync "$chooser" 2>/dev/null || true
    sleep 0.3
    xdotool type --delay 5 "$RUN/firmware.dat"
    xdotool key Return
}

# The program's exit status once it has ended by itself.
exit_status_of() { # pid
    local status=0
    wait "$1" || status=$?
    echo "$status"
}

# SIGTERM (the session ending) in the middle of the writing: the update stops before its head
# commit, the log ends with the interrupted outcome, the program ends with 128 + 15.
sigterm_mid_write() {
    say "SIGTERM while the emulated program writes"
    start_update sigterm
    wait_until 60 writes_logged_at_least 20 || fail "the writing did not begin"
    kill -TERM "$APP"
    wait_until 30 process_gone "$APP" || fail "the program did not end after SIGTERM"
    local status log last
    status=$(exit_status_of "$APP")
    [ "$status" -eq 143 ] || fail "exit status $status after SIGTERM, expected 143"
    log=$(newest_log)
    last=$(log_text "$log" | tail -n1)
    grep -q "^升级结束:interrupted---exitCode:130---device:tcp:127.0.0.1:$PORT\$" <<<"$last" ||
        fail "the log ends with '$last'"
    log_text "$log" | grep -q '^写入成功$' && fail "the log says the writing succeeded"
    wait_until 10 grep -q "ended after" "$RUN/sigterm-emulator.log" || fail "the emulator's session did not end"
    kill "$EMULATOR" 2>/dev/null || true
    grep -q "ended after .* requests; no head committed" "$RUN/sigterm-emulator.log" ||
        fail "the emulator's head was committed: $(cat "$RUN/sigterm-emulator.log")"
    say "stopped before the head commit: '$last', exit status $status"
}

# The link drops at the 40th data write: the log ends with the connection-lost outcome and the
# failure box says so; closing it ends the program.
dropped_link() {
    say "the emulator closes the connection at the 40th write"
    start_update dropped --fault 3:40:close
    wait_until 60 window_count_of_is "$APP" 2 || fail "no failure box after the link dropped"
    local log last
    log=$(newest_log)
    last=$(log_text "$log" | tail -n1)
    grep -q "^升级结束:connection-lost---exitCode:11---device:tcp:127.0.0.1:$PORT\$" <<<"$last" ||
        fail "the log ends with '$last'"
    close_box
    wait_until 30 window_count_of_is "$APP" 1 || fail "the failure box did not close"
    kill -TERM "$APP"
    wait_until 30 process_gone "$APP" || fail "the idle program did not end after SIGTERM"
    kill "$EMULATOR" 2>/dev/null || true
    grep -q "no head committed" "$RUN/dropped-emulator.log" || fail "the emulator's head was committed"
    say "the dropped link: '$last'"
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
    check_window_properties "$window"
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
    [ "$expected" = success ] && screenshot "$language-2b-file-dialog"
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
    # The session ends with the program: then the emulator says whether the head is committed.
    if [ "$expected" = success ]; then
        wait_until 10 grep -q "ended after" "$RUN/$language-$expected-emulator.log" || fail "the emulator's session did not end"
        grep -q "; the head is committed" "$RUN/$language-$expected-emulator.log" || fail "the emulator's head was not committed"
    fi
    kill "$EMULATOR" 2>/dev/null || true
}

start_screen
timeout 60 "$BUILD/bin/make-sample-image" "$RUN/firmware.dat" >/dev/null
# What the emulator's flash should hold: the image's content (after its 28-byte header).
tail -c +29 "$RUN/firmware.dat" >"$RUN/content-and-inner-header.bin"
head -c 65536 "$RUN/content-and-inner-header.bin" >"$RUN/content.bin"

check_information_options
no_controller en C.UTF-8
no_controller zh zh_CN.UTF-8
emulated_update en C.UTF-8 success
emulated_update zh zh_CN.UTF-8 success
emulated_update en C.UTF-8 measure
DESKTOP_TIME=$UPDATE_TIME
# The idle window closed with the controller still attached (after the measured update).
IDLE_CLOSE=$CLOSED_AFTER
emulated_update en C.UTF-8 failure --fault 3:0:status
emulated_update zh zh_CN.UTF-8 failure --fault 3:0:status
sigterm_mid_write
dropped_link
logs=$(find "$XDG_STATE_HOME/tavisk-update" -name '*.txt' | wc -l)
[ "$logs" -ge 5 ] || fail "expected a log per attempt in $XDG_STATE_HOME/tavisk-update, found $logs"
say "$logs logs in $XDG_STATE_HOME/tavisk-update"
# Each attempt of the window in the ledger, as tavisk-update history reads it: the one stopped
# by SIGTERM and the one whose link dropped too.
attempts=$("$BUILD/bin/tavisk-update" history --json | grep '"event":"attempt"')
[ "$(grep -c '"command":"desktop","controller_type":"0x2015"' <<<"$attempts")" -eq 7 ] ||
    fail "expected the window's seven attempts in the ledger, found: $attempts"
for expected in success:3 write-failed:2 interrupted:1 connection-lost:1; do
    [ "$(grep -c "\"outcome\":\"${expected%:*}\"" <<<"$attempts")" -eq "${expected#*:}" ] ||
        fail "expected ${expected#*:} attempts ending ${expected%:*} in the ledger: $attempts"
done
say "the window's seven attempts are in the ledger, each with its outcome"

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
awk -v d="$DESKTOP_TIME" -v c="$CLI_TIME" -v w="$WINDOW_UP" -v x="$IDLE_CLOSE" 'BEGIN {
    printf "   measurement: window up after %.3f s; update %.3f s in the desktop program, %.3f s by tavisk-update flash (%+.2f %%); the idle window with its controller closed and the program ended after %.3f s\n", w, d, c, (d - c) * 100 / c, x }'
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
