# The Windows program: cross-built with mingw-w64, tested under Wine. Sourced by ./dev, which
# provides ROOT, JOBS, log, install_packages, configure_and_build and run_ctest.
#   windows_build   build-windows/bin/TaviskUpdate.exe and TaviskUpdate-emulated.exe (and the
#                   Windows test suites)
#   windows_test    the test suites under Wine, then the dialog itself under Wine on a virtual
#                   screen: both languages with no controller, and one whole update through
#                   TaviskUpdate-emulated.exe against tavisk-emulator. Screenshots go to
#                   build-windows/screenshots/. Prints the clock's pace on each timer
#                   (windows_clock_bench) and the update's pace as the emulator saw it; these
#                   figures depend on the machine's load and never fail the run.

WINDOWS_BUILD_DIR=${WINDOWS_BUILD_DIR:-build-windows}
# Where tavisk-emulator and make-sample-image are built (the native build of ./dev).
WINDOWS_NATIVE_DIR=${WINDOWS_NATIVE_DIR:-build}
WINDOWS_BUILD_PACKAGES=(cmake ninja-build g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
                        mingw-w64-x86-64-dev googletest)
# Wine's recommended X libraries and fonts are named too, as packages are installed without
# recommendations: the screenshots should look as on a desktop.
WINDOWS_TEST_PACKAGES=(wine wine64 fonts-wine libxrender1 libxrandr2 libxi6 libxcursor1 libxinerama1
                       libxcomposite1 xvfb xdotool imagemagick fonts-wqy-zenhei locales)

windows_build() {
    install_packages "${WINDOWS_BUILD_PACKAGES[@]}"
    log "Windows cross build (mingw-w64)"
    configure_and_build "$WINDOWS_BUILD_DIR" \
        -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_CROSSCOMPILING_EMULATOR=wine
    log "built $WINDOWS_BUILD_DIR/bin/TaviskUpdate.exe and $WINDOWS_BUILD_DIR/bin/TaviskUpdate-emulated.exe"
}

# One Wine prefix for the build, made once. 64-bit only: a missing wine32 is fine.
windows_wine_environment() {
    export WINEPREFIX="$ROOT/$WINDOWS_BUILD_DIR/wine-prefix"
    export WINEDEBUG=-all
    # No Mono or Gecko: nothing here needs them, and their installers would ask.
    export WINEDLLOVERRIDES="mscoree,mshtml="
    export WINEARCH=win64
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        log "making the Wine prefix $WINEPREFIX"
        timeout 600 env DISPLAY= wineboot --init >/dev/null 2>&1 || true
        timeout 120 wineserver --wait || true
        [ -f "$WINEPREFIX/system.reg" ] || { echo "wineboot did not make $WINEPREFIX" >&2; return 1; }
    fi
}

# windows_clock_bench under Wine against a tavisk-emulator of its own on loopback.
windows_clock_bench() {
    local emulator_log="$WINDOWS_BUILD_DIR/clock-bench-emulator.log" emulator port
    "$WINDOWS_NATIVE_DIR/bin/tavisk-emulator" --listen 127.0.0.1:0 >"$emulator_log" 2>&1 &
    emulator=$!
    for _ in $(seq 40); do
        grep -q 'listening on' "$emulator_log" && break
        sleep 0.25
    done
    port=$(sed -n 's/.*listening on .*:\([0-9]*\).*/\1/p' "$emulator_log" | head -n1)
    DISPLAY= timeout 300 wine "$WINDOWS_BUILD_DIR/bin/windows_clock_bench.exe" ${port:+"tcp:127.0.0.1:$port"}
    sleep 0.5 # the emulator notes the last session's pace when it sees the link close
    kill "$emulator" 2>/dev/null
    wait "$emulator" 2>/dev/null
    sed -n 's/^tavisk-emulator: /   as tavisk-emulator saw it: /p' "$emulator_log" | grep 'data chunks'
}

windows_test() {
    windows_build
    install_packages "${WINDOWS_TEST_PACKAGES[@]}"
    windows_wine_environment

    log "Windows test suites under Wine"
    # No screen is needed for the suites.
    DISPLAY= run_ctest "$WINDOWS_BUILD_DIR" --timeout 600

    if [ ! -x "$WINDOWS_NATIVE_DIR/bin/tavisk-emulator" ] || [ ! -x "$WINDOWS_NATIVE_DIR/bin/make-sample-image" ]; then
        log "native build for tavisk-emulator"
        install_packages "${NATIVE_PACKAGES[@]}"
        configure_and_build "$WINDOWS_NATIVE_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo
    fi
    log "the Windows clock's pace under Wine, and a 32 KiB update through tavisk-emulator on each timer (printed, not judged)"
    windows_clock_bench || true

    log "the dialog under Wine (screenshots in $WINDOWS_BUILD_DIR/screenshots)"
    timeout 1200 bash tests/app/gui/dialog-under-wine.sh "$WINDOWS_BUILD_DIR" "$WINDOWS_NATIVE_DIR"
    log "the dialog's update as tavisk-emulator saw it (printed, not judged; aim: median at most 1.02 x the pause)"
    grep -h 'data chunks' "$WINDOWS_BUILD_DIR/gui-run/emulator.log" || echo "   the emulator noted no data chunks"
    timeout 60 wineserver -k 2>/dev/null || true
}
