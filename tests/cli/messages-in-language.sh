#!/usr/bin/env bash
# tavisk-update speaks Chinese under zh_CN and English under any other locale: the same
# failures (a missing image, no controller, an emulator address nobody listens at, `info` on an
# image for another controller, the summary of two such addresses, its columns aligned by width) under zh_CN.UTF-8, and under C.UTF-8, zh_SG.UTF-8 and zh. The zh_CN.UTF-8
# locale is made here (localedef), so the machine needs none installed.
#   messages-in-language.sh TAVISK_UPDATE MAKE_SAMPLE_IMAGE
set -uo pipefail
program=$1
make_image=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

mkdir -p "$scratch/locales"
if ! localedef -i zh_CN -f UTF-8 "$scratch/locales/zh_CN.UTF-8" >/dev/null 2>&1 &&
    [ ! -d "$scratch/locales/zh_CN.UTF-8" ]; then
    echo "cannot make the zh_CN.UTF-8 locale (package locales)"
    exit 1
fi
"$make_image" "$scratch/good.dat" >/dev/null || exit 1
# 28 bytes of header for controller type 0x1234, then content.
printf 'foreign firmware header.....and some content' >"$scratch/foreign.dat"
printf '\x34\x12' | dd of="$scratch/foreign.dat" bs=1 seek=0 conv=notrunc status=none

# No USB controller is attached to a test machine; port 1 on loopback has no listener.
log="--log $scratch/update.log"
# name | arguments | exit code | Chinese words | English words
cases=(
    "missing image|flash $scratch/missing.dat $log|3|无法打开固件文件|cannot open the image"
    "no controller|flash $scratch/good.dat $log|4|未找到处于升级模式的手柄|no controller in update mode was found"
    "unreachable address|flash --device tcp:127.0.0.1:1 $scratch/good.dat $log|4|上没有程序在监听：连接被拒绝|nothing is listening at 127.0.0.1:1: connection refused"
    "foreign image|info $scratch/foreign.dat|3|可以升级：       否：固件文件|accepted:        no: the image"
    "several unreachable|flash --device tcp:127.0.0.1:1 --device tcp:127.0.0.1:2 $scratch/good.dat|14|手柄             结果               用时  日志|controller       outcome            time  log"
)

failures=0
for case in "${cases[@]}"; do
    IFS='|' read -r name arguments code chinese english <<<"$case"
    # Only zh_CN is Chinese, as the manual says: zh_SG and a bare zh get English.
    for locale in zh_CN.UTF-8 C.UTF-8 zh_SG.UTF-8 zh; do
        if [ "$locale" != zh_CN.UTF-8 ]; then expected=$english; unexpected=$chinese; else expected=$chinese; unexpected=$english; fi
        # shellcheck disable=SC2086 # the arguments are words
        output=$(env -i PATH="$PATH" HOME="$scratch" LOCPATH="$scratch/locales" LC_ALL="$locale" \
            "$program" $arguments 2>&1)
        got=$?
        if [ "$got" != "$code" ] || [[ "$output" != *"$expected"* ]] || [[ "$output" == *"$unexpected"* ]]; then
            echo "FAIL: $name under $locale: exit $got (expected $code), wanted \"$expected\" in:"
            echo "$output"
            failures=$((failures + 1))
        fi
    done
done
[ "$failures" -eq 0 ] && echo "every message in the user's language"
exit $((failures > 0))
