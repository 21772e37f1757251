# What the scripts that drive a program on a virtual screen share: the processes they started,
# ended on exit; their messages; bounded waits; the screen itself. Sourced, not run.
#   WAIT_POLL_SECONDS   how often wait_until looks (default 0.25)
#   SCREEN_ENDING       an optional command run on exit after the processes were told to end

STARTED=()
cleanup() {
    local pid
    for pid in "${STARTED[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    [ -n "${SCREEN_ENDING:-}" ] && $SCREEN_ENDING
    for pid in "${STARTED[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
}
trap cleanup EXIT

say() { printf '   %s\n' "$*"; }
fail() {
    printf 'FAIL: %s\n' "$*" >&2
    exit 1
}

# wait_until SECONDS COMMAND...: true as soon as COMMAND is, false when the time is up.
wait_until() {
    local limit=$1
    shift
    local end=$((SECONDS + limit))
    until "$@"; do
        [ "$SECONDS" -ge "$end" ] && return 1
        sleep "${WAIT_POLL_SECONDS:-0.25}"
    done
}

# start_xvfb FOLDER: a 1024x768 virtual screen on a free display, which becomes DISPLAY; its
# number and messages are kept in FOLDER. -noreset: by default the server resets when its last
# client leaves, and a program started in that moment cannot connect.
start_xvfb() {
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$1/display" 2>"$1/xvfb.log" &
    STARTED+=($!)
    wait_until 20 test -s "$1/display" || fail "Xvfb did not start"
    export DISPLAY=":$(head -n1 "$1/display")"
}
