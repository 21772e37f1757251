#!/usr/bin/env bash
# The package's post-install step, against a stand-in udevadm: it reloads the rules and
# re-triggers hidraw devices only when udev is running, and never fails the install.
#   postinst-test.sh POSTINST
set -uo pipefail
postinst=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# udevadm as found | udev running | udevadm's other commands | postinst argument | calls made
cases=(
    "absent|no|ok|configure|"
    "present|no|ok|configure|control --ping"
    "present|yes|ok|configure|control --ping;control --reload-rules;trigger --subsystem-match=hidraw --action=change"
    "present|yes|fail|configure|control --ping;control --reload-rules;trigger --subsystem-match=hidraw --action=change"
    "present|yes|ok|abort-upgrade|"
)

failures=0
for case in "${cases[@]}"; do
    IFS='|' read -r udevadm running others argument expected <<<"$case"
    bin=$scratch/bin
    rm -rf "$bin" && mkdir "$bin"
    calls=$scratch/calls
    : >"$calls"
    if [ "$udevadm" = present ]; then
        cat >"$bin/udevadm" <<EOF
#!/bin/sh
echo "\$*" >>"$calls"
if [ "\$2" = --ping ]; then [ "$running" = yes ]; exit; fi
[ "$others" = ok ]
EOF
        chmod +x "$bin/udevadm"
    fi
    # Only the stand-in on PATH: the machine's own udevadm must not be reached.
    PATH=$bin /bin/sh "$postinst" "$argument" >"$scratch/output" 2>&1
    status=$?
    actual=$(paste -sd ';' "$calls")
    label="udevadm $udevadm, udev running: $running, other commands: $others, postinst $argument"
    if [ "$status" -ne 0 ]; then
        echo "FAIL: $label: exit status $status: $(cat "$scratch/output")"
        failures=$((failures + 1))
    fi
    if [ "$actual" != "$expected" ]; then
        echo "FAIL: $label: called '$actual', expected '$expected'"
        failures=$((failures + 1))
    fi
done
[ "$failures" -eq 0 ] || exit 1
echo "${#cases[@]} cases"
