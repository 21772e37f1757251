#!/usr/bin/env bash
# tavisk-update's bash completion, case by case: what the command line typed so far completes to.
# `list` is answered by a stand-in program, as the completion runs the program as typed.
#   bash-completion.sh COMPLETION_FILE
set -uo pipefail
completion=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

mkdir "$scratch/images"
touch "$scratch/images/fw.dat" "$scratch/images/OLD.DAT" "$scratch/images/notes.txt"
mkdir "$scratch/images/sub"
program=$scratch/tavisk-update
cat >"$program" <<'EOF'
#!/bin/sh
[ "$1" = list ] || exit 2
case $FAKE_CONTROLLERS in
    two) printf '/dev/hidraw3  type 0x2015 (supported)\n/dev/hidraw7  cannot be opened\n' ;;
    *) echo "No controller in update mode is attached."; exit 4 ;;
esac
EOF
chmod +x "$program"

# compopt only works while readline completes; the completion's use of it is not under test.
compopt() { :; }
# shellcheck source=/dev/null
source "$completion"

# controllers `list` shows | the words typed, the cursor at the end of the last | completions
cases=(
    "none|tavisk-update |flash history info list station verify"
    "none|tavisk-update s|station"
    "none|tavisk-update station -|--device --help --json --ledger -h"
    "none|tavisk-update station |OLD.DAT fw.dat sub"
    "none|tavisk-update station fw.dat --device |tcp:"
    "none|tavisk-update f|flash"
    "none|tavisk-update -|--help --version -h"
    "none|tavisk-update flash -|--all --device --dry-run --help --json --ledger --log --path --quiet --record --simulate --timeout --wait -h -q"
    "none|tavisk-update flash --q|--quiet"
    "none|tavisk-update flash fw.dat --w|--wait"
    "none|tavisk-update info -|--help --json --record -h"
    "none|tavisk-update list |--device --help --json --path --simulate -h"
    "none|tavisk-update verify -|--device --help --json --ledger --log --path --quiet --record --simulate -h -q"
    "none|tavisk-update verify |OLD.DAT fw.dat sub"
    "two|tavisk-update flash fw.dat --path /dev/hidraw3 --path |/dev/hidraw3 /dev/hidraw7"
    "none|tavisk-update flash |OLD.DAT fw.dat sub"
    "none|tavisk-update flash --simulate |OLD.DAT fw.dat sub"
    "none|tavisk-update flash --wait --timeout 5 f|fw.dat"
    "none|tavisk-update info f|fw.dat"
    "none|tavisk-update flash --log n|notes.txt"
    "none|tavisk-update info fw.dat --record n|notes.txt"
    "none|tavisk-update flash --timeout |"
    "none|tavisk-update flash --device |tcp:"
    "two|tavisk-update flash --path |/dev/hidraw3 /dev/hidraw7"
    "two|tavisk-update list --path /dev/hidraw7|/dev/hidraw7"
    "none|tavisk-update flash --path |"
)

failures=0
cd "$scratch/images" || exit 1
for case in "${cases[@]}"; do
    IFS='|' read -r controllers typed expected <<<"$case"
    read -ra words <<<"$typed"
    [[ $typed == *" " ]] && words+=("")
    words[0]=$program
    COMP_WORDS=("${words[@]}")
    COMP_CWORD=$((${#words[@]} - 1))
    COMPREPLY=()
    export FAKE_CONTROLLERS=$controllers
    _tavisk_update
    actual=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | LC_ALL=C sort | tr '\n' ' ')
    actual=${actual% }
    if [ "$actual" != "$expected" ]; then
        echo "FAIL: '$typed' (controllers: $controllers) completes to '$actual', expected '$expected'"
        failures=$((failures + 1))
    fi
done
[ "$failures" -eq 0 ] || exit 1
echo "${#cases[@]} cases"
