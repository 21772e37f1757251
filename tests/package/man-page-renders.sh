#!/usr/bin/env bash
# The manual page renders without a single warning from man and groff.
#   man-page-renders.sh MAN_PAGE
set -uo pipefail
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$1" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
    echo "FAIL: $1 renders with warnings:"; echo "$warnings"; exit 1
fi
LC_ALL=C.UTF-8 MANWIDTH=80 man -E UTF-8 -l "$1" | grep -q '^NAME' || { echo "FAIL: $1 renders no NAME section"; exit 1; }
echo "renders cleanly"
