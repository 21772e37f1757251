#!/usr/bin/env bash
# Builds every Debian package of a build folder and runs lintian over each: no error and no
# warning (lintian's informational tags are shown, not failed: some depend on the toolchain and
# the build type). Its tags are printed, with their explanation, when it fails.
#   lintian.sh BUILD_DIR
set -uo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

if ! cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/log" 2>&1; then
    echo "FAIL: cpack failed:"; cat "$scratch/log"; exit 1
fi
packages=("$scratch"/out/*.deb)
[ -f "${packages[0]}" ] || { echo "FAIL: cpack made no package"; exit 1; }

failures=0
for deb in "${packages[@]}"; do
    # lintian refuses nothing when run as root, but says so on standard error every time.
    if lintian --fail-on error,warning --display-info --pedantic "$deb" >"$scratch/tags" 2>"$scratch/errors"; then
        echo "$(basename "$deb"): lintian-clean"
        sed 's/^/  /' "$scratch/tags"
    else
        echo "FAIL: lintian on $(basename "$deb"):"
        sed 's/^/  /' "$scratch/tags"
        grep -v 'running with root privileges' "$scratch/errors" | sed 's/^/  /'
        lintian --info --fail-on none "$deb" 2>/dev/null | grep '^N:' | sed 's/^/  /'
        failures=$((failures + 1))
    fi
done
[ "$failures" -eq 0 ]
