#!/usr/bin/env bash
# Drives the Windows dialog under Wine on a virtual screen, as a user would, and saves a
# screenshot of every state in WINDOWS_BUILD/screenshots:
#   first the Win32 view's own checks (app_windows_tests, Win32View.*), which need a screen;
#   1-english-no-controller, 2-chinese-no-controller: the dialog with no controller attached
#   3-emulated-ready ... 7-success: one whole update through TaviskUpdate-emulated.exe against
#   tavisk-emulator (click, file dialog, progress, success message, success label, the log).
# Every wait is bounded; Xvfb, Wine and the emulator are ended on exit.
# Usage: dialog-under-wine.sh WINDOWS_BUILD NATIVE_BUILD
set -euo pipefail

WIN=$(realpath "$1")
NATIVE=$(realpath "$2")
SHOTS=$WIN/screenshots
RUN=$WIN/gui-run
TITLE="Tavisk Update v2.16"
INSTRUCTIONS_EN='1. While the controller is off, press and hold LB + RB and\r\n   connect the controller to the PC via a USB cable. The\r\n   power light will blink.\r\n\r\n2. Click USB Update button and select firmware file(.dat).'
INSTRUCTIONS_ZH='1. 手柄关机状态下按住 LB + RB 插入 USB，电源灯闪烁。\r\n\r\n2. 点击升级按钮升级。'

export WINEPREFIX=${WINEPREFIX:-$WIN/wine-prefix}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

end_wine() { wineserver -k 2>/dev/null || true; }
SCREEN_ENDING=end_wine
# shellcheck source=tests/app/gui/virtual-screen.sh
source "$(dirname "$0")/virtual-screen.sh"

probe() { timeout 30 wine "$WIN/bin/tavisk-dialog-probe.exe" "$@" 2>/dev/null; }
# The value of one line of the probe's report ("" when the dialog is not there).
shown() { probe state | tr -d '\r' | sed -n "s/^$1=//p"; }
dialog_is_up() { probe state >/dev/null; }
shows() { [ "$(shown "$1")" = "$2" ]; }
expect() {
    local actual
    actual=$(shown "$1")
    [ "$actual" = "$2" ] || fail "$1 is '$actual', expected '$2'"
    say "$1: $2"
}
# While an update runs the probe waits in one process rather than being started four times a
# second: the emulator measures the update's pace meanwhile.
probe_waits() { timeout $(($2 + 30)) wine "$WIN/bin/tavisk-dialog-probe.exe" "$1" "$3" "$2" 2>/dev/null; }
process_gone() { ! kill -0 "$1" 2>/dev/null; }

screenshot() {
    # The screen is black but for Wine's windows: trimming leaves the dialog and its boxes.
    sleep 0.5
    import -window root "$SHOTS/$1.png.full.png"
    convert "$SHOTS/$1.png.full.png" -trim +repage -bordercolor black -border 8 "$SHOTS/$1.png"
    rm -f "$SHOTS/$1.png.full.png"
    say "screenshot $SHOTS/$1.png"
}

click_at() { # "X,Y"
    xdotool mousemove "${1%,*}" "${1#*,}" sleep 0.2 click 1
}

# A dialog that never showed: whether the program still runs, and what Wine said of it.
no_dialog() { # pid wine-log
    local state="has ended"
    kill -0 "$1" 2>/dev/null && state="still runs"
    printf 'the program %s; the end of %s:\n' "$state" "$2" >&2
    tail -n 20 "$2" >&2 || true
    fail "the dialog did not appear"
}

close_dialog() { # pid
    probe close || true
    wait_until 30 process_gone "$1" || fail "the dialog did not close"
}

start_screen() {
    rm -rf "$SHOTS" "$RUN"
    mkdir -p "$SHOTS" "$RUN"
    start_xvfb "$RUN"
    # A Wine server left from an earlier step without a screen would keep its windowless desktop
    # for this run too: end it, so that the next one starts on this screen.
    timeout 60 wineserver -k 2>/dev/null || true
    timeout 60 wineserver --wait 2>/dev/null || true
    # Wine draws the frames itself (there is no window manager), so that the caption shows.
    timeout 120 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 ||
        fail "cannot set up Wine"
}

chinese_locale() {
    # Wine takes the user-interface language from the locale; zh_CN gives 2052.
    if [ ! -d "$WIN/locales/zh_CN.UTF-8" ]; then
        mkdir -p "$WIN/locales"
        timeout 120 localedef -i zh_CN -f UTF-8 "$WIN/locales/zh_CN.UTF-8" || true
    fi
    [ -d "$WIN/locales/zh_CN.UTF-8" ] || fail "cannot make the zh_CN.UTF-8 locale (package locales)"
}

no_controller() { # name locale instructions label
    say "$1: TaviskUpdate.exe with no controller, LC_ALL=$2"
    cp "$WIN/bin/TaviskUpdate.exe" "$RUN/"
    LOCPATH=$WIN/locales LC_ALL=$2 WINEDEBUG=-all,err+all wine "$RUN/TaviskUpdate.exe" >"$RUN/$1.wine.log" 2>&1 &
    local app=$!
    STARTED+=("$app")
    wait_until 90 dialog_is_up || no_dialog "$app" "$RUN/$1.wine.log"
    screenshot "$1"
    expect title "$TITLE"
    expect button.enabled 0
    expect button.text USB_Update
    expect instructions "$3"
    expect label.visible 0
    expect label.text "$4"
    expect progress 0
    close_dialog "$app"
}

win32_view() {
    say "the Win32 view inside its modal run: app_windows_tests --gtest_filter=Win32View.*"
    timeout 120 wine "$WIN/bin/app_windows_tests.exe" --gtest_filter='Win32View.*' >"$RUN/win32-view.log" 2>&1 ||
        fail "the Win32 view's checks failed (see $RUN/win32-view.log)"
    if grep -q 'SKIPPED' "$RUN/win32-view.log"; then
        fail "the Win32 view's checks were skipped although there is a screen"
    fi
}

whole_update() {
    say "whole update: TaviskUpdate-emulated.exe against tavisk-emulator"
    "$NATIVE/bin/tavisk-emulator" --listen 127.0.0.1:0 --flash-out "$RUN/flash.bin" >"$RUN/emulator.log" 2>&1 &
    STARTED+=($!)
    wait_until 20 grep -q 'listening on' "$RUN/emulator.log" || fail "tavisk-emulator did not start"
    local port
    port=$(sed -n 's/.*listening on .*:\([0-9]*\).*/\1/p' "$RUN/emulator.log" | head -n1)
    timeout 60 "$NATIVE/bin/make-sample-image" "$RUN/firmware.dat" >/dev/null
    cp "$WIN/bin/TaviskUpdate-emulated.exe" "$RUN/"
    rm -f "$RUN/1.txt"

    TAVISK_DEVICE="tcp:127.0.0.1:$port" LC_ALL=C.UTF-8 WINEDEBUG=-all,err+all wine "$RUN/TaviskUpdate-emulated.exe" \
        >"$RUN/emulated.wine.log" 2>&1 &
    local app=$!
    STARTED+=("$app")
    wait_until 90 dialog_is_up || no_dialog "$app" "$RUN/emulated.wine.log"
    wait_until 30 shows button.enabled 1 || fail "identification did not enable the button"
    screenshot 3-emulated-ready
    expect instructions "$INSTRUCTIONS_EN"

    click_at "$(shown button.centre)"
    local open
    wait_until 30 xdotool search --name '^Open$' >/dev/null || fail "the file dialog did not appear"
    open=$(xdotool search --name '^Open$' | head -n1)
    screenshot 4-file-dialog
    xdotool windowfocus "$open" 2>/dev/null || true
    xdotool type --delay 15 "$(winepath -w "$RUN/firmware.dat")"
    xdotool key Return

    probe_waits wait-progress 120 30 || fail "the progress bar did not move"
    screenshot 5-updating
    probe_waits wait-message 180 "Updated successful!" || fail "no success message"
    screenshot 6-success-message
    click_at "$(shown messagebox.ok)"
    wait_until 30 shows label.visible 1 || fail "the success label did not show"
    screenshot 7-success
    expect label.text "Updated successful!"
    expect progress 0
    expect button.enabled 0
    close_dialog "$app"

    # The log beside the executable: UTF-16LE with its byte-order mark, from the first line to
    # the last.
    [ -f "$RUN/1.txt" ] || fail "no log beside the executable"
    [ "$(head -c 2 "$RUN/1.txt" | od -An -tx1 | tr -d ' ')" = "fffe" ] || fail "the log has no byte-order mark"
    iconv -f UTF-16LE -t UTF-8 "$RUN/1.txt" | tr -d '\r' >"$RUN/1-utf8.txt"
    grep -q '打开文件成功' "$RUN/1-utf8.txt" || fail "the log lacks the file lines"
    # The write's own line, then the outcome line every log ends with.
    grep -qx '写入成功' "$RUN/1-utf8.txt" || fail "the log lacks the write's success line"
    local last
    last=$(tail -n1 "$RUN/1-utf8.txt")
    case "$last" in
    '升级结束:success---exitCode:0---device:'*) ;;
    *) fail "the log does not end in success: $last" ;;
    esac
    say "log $RUN/1.txt: $(wc -c <"$RUN/1.txt") bytes, ends with $last"
    # What the emulator's flash holds is the image's content.
    wait_until 20 test -s "$RUN/flash.bin" || fail "the emulator wrote no flash"
    tail -c +29 "$RUN/firmware.dat" >"$RUN/content-and-inner-header.bin"
    head -c 65536 "$RUN/content-and-inner-header.bin" >"$RUN/content.bin"
    cmp -s "$RUN/content.bin" "$RUN/flash.bin" || fail "the emulator's flash differs from the image"
    say "the emulator's flash holds the image"
}

start_screen
win32_view
chinese_locale
no_controller 1-english-no-controller C.UTF-8 "$INSTRUCTIONS_EN" "Updated successful!"
no_controller 2-chinese-no-controller zh_CN.UTF-8 "$INSTRUCTIONS_ZH" "更新成功！"
whole_update
say "the dialog under Wine: all states as expected"
