#!/usr/bin/env bash
# tavisk-update speaks Chinese under zh_CN and English under any other locale: the same
# failures (a missing image, no controller, an emulator address nobody listens at, `info` on an
# image for another controller, the summary of two such addresses, its columns aligned by width) under zh_CN.UTF-8, and under C.UTF-8, zh_SG.UTF-8 and zh. The zh_CN.UTF-8
# locale is made here (localedef), so the machine needs none installed.
#   messages-in-language.sh TAVISK_UPDATE MAKE_SAMPLE_IMAGE HOLD_CLOSED_PORT
set -uo pipefail
program=$1
make_image=$2
hold_closed_port=$3
scratch=$(mktemp -d)
# Two loopback ports that refuse connections, held until the script ends.
coproc held_ports { "$hold_closed_port" 2; }
read -r closed1 <&"${held_ports[0]}"
read -r closed2 <&"${held_ports[0]}"
trap 'rm -rf "$scratch"; kill "$held_ports_PID" 2>/dev/null' EXIT
if [ -z "${closed1:-}" ] || [ -z "${closed2:-}" ]; then
    echo "cannot hold two closed loopback ports"
    exit 1
fi
# The summary's first column is as wide as its longest address, and two columns more.
address_width=$((14 + (${#closed1} > ${#closed2} ? ${#closed1} : ${#closed2})))
english_heading="$(printf '%-*s' $((address_width + 2)) controller)outcome            time  log"
chinese_heading="手柄$(printf '%*s' $((address_width - 2)) '')结果               用时  日志"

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

# No USB controller is attached to a test machine; nothing listens at the two held ports.
log="--log $scratch/update.log"
# name | arguments | exit code | Chinese words | English words
cases=(
    "missing image|flash $scratch/missing.dat $log|3|无法打开固件文件|cannot open the image"
    "no controller|flash $scratch/good.dat $log|4|未找到处于升级模式的手柄|no controller in update mode was found"
    "unreachable address|flash --device tcp:127.0.0.1:$closed1 $scratch/good.dat $log|4|上没有程序在监听：连接被拒绝|nothing is listening at 127.0.0.1:$closed1: connection refused"
    "foreign image|info $scratch/foreign.dat|3|可以升级：       否：固件文件|accepted:        no: the image"
    "several unreachable|flash --device tcp:127.0.0.1:$closed1 --device tcp:127.0.0.1:$closed2 $scratch/good.dat|14|$chinese_heading|$english_heading"
)

failures=0
for case in "${cases[@]}"; do
    IFS='|' read -r name arguments code chinese english <<<"$case"
    # Only zh_CN is Chinese, as the manual says: zh_SG and a bare zh get English.
    for locale in zh_CN.UTF-8 C.UTF-8 zh_SG.UTF-8 zh; do
        if [ "$locale" != zh_CN.UTF-8 ]; then expected=$english; unexpected=$chinese; else expected=$chinese; unexpected=$english; fi
        # shellcheck disable=SC2086 # the arguments are words
        output=$(env -i ${LSAN_OPTIONS:+LSAN_OPTIONS="$LSAN_OPTIONS"} PATH="$PATH" HOME="$scratch" LOCPATH="$scratch/locales" LC_ALL="$locale" \
            "$program" $arguments 2>&1)
        got=$?
        if [ "$got" != "$code" ] || [[ "$output" != *"$expected"* ]] || [[ "$output" == *"$unexpected"* ]]; then
            echo "FAIL: $name under $locale: exit $got (expected $code), wanted \"$expected\" in:"
            echo "$output"
            failures=$((failures + 1))
        fi
    done
done
# The first of LC_ALL, LC_MESSAGES and LANG that is set and not empty decides.
# name | environment | language
precedence=(
    "LC_ALL over LC_MESSAGES|LC_ALL=C.UTF-8 LC_MESSAGES=zh_CN.UTF-8 LANG=zh_CN.UTF-8|english"
    "LC_ALL Chinese over the others|LC_ALL=zh_CN.UTF-8 LC_MESSAGES=C.UTF-8 LANG=C.UTF-8|chinese"
    "LC_MESSAGES over LANG|LC_MESSAGES=zh_CN.UTF-8 LANG=C.UTF-8|chinese"
    "LC_MESSAGES English over LANG|LC_MESSAGES=C.UTF-8 LANG=zh_CN.UTF-8|english"
    "an empty LC_ALL counts as unset|LC_ALL= LC_MESSAGES=zh_CN.UTF-8 LANG=C.UTF-8|chinese"
    "LANG alone|LANG=zh_CN.UTF-8|chinese"
)
for case in "${precedence[@]}"; do
    IFS='|' read -r name settings language <<<"$case"
    if [ "$language" = english ]; then expected="cannot open the image"; unexpected="无法打开固件文件"; else
        expected="无法打开固件文件"; unexpected="cannot open the image"; fi
    # shellcheck disable=SC2086 # the settings are words
    output=$(env -i ${LSAN_OPTIONS:+LSAN_OPTIONS="$LSAN_OPTIONS"} PATH="$PATH" HOME="$scratch" LOCPATH="$scratch/locales" $settings \
        "$program" flash "$scratch/missing.dat" --log "$scratch/update.log" 2>&1)
    got=$?
    if [ "$got" != 3 ] || [[ "$output" != *"$expected"* ]] || [[ "$output" == *"$unexpected"* ]]; then
        echo "FAIL: $name ($settings): exit $got, wanted \"$expected\" in:"
        echo "$output"
        failures=$((failures + 1))
    fi
done

# The system's own words inside ours (strerror's, in Chinese where the C library is translated)
# come in UTF-8 too, never as question marks.
output=$(env -i ${LSAN_OPTIONS:+LSAN_OPTIONS="$LSAN_OPTIONS"} PATH="$PATH" HOME="$scratch" LOCPATH="$scratch/locales" \
    LC_ALL=zh_CN.UTF-8 "$program" flash "$scratch/good.dat" --simulate --record "$scratch/missing/r.jsonl" 2>&1)
if [[ "$output" != *"无法创建记录文件"* ]] || [[ "$output" == *"?"* ]]; then
    echo "FAIL: the system's words in a Chinese message:"
    echo "$output"
    failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] && echo "every message in the user's language"
exit $((failures > 0))
