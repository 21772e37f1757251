#!/usr/bin/env bash
# Every command and option that `tavisk-update --help` (and each command's --help) lists, and
# every exit code, appears in the manual page; every command and option in both completions.
# A new option without its documentation fails here and names the files to add it to.
#   options-documented.sh TAVISK_UPDATE MAN_PAGE BASH_COMPLETION ZSH_COMPLETION
set -euo pipefail
program=$1 man_page=$2 bash_completion=$3 zsh_completion=$4

# The roff source with its escaped hyphens plain: \-\-wait reads --wait. Options and commands
# count only where they head an entry of their own (the line after .TP), not in examples.
man_text=$(sed 's/\\-/-/g' "$man_page")
man_entries=$(awk 'previous == ".TP" { print } { previous = $0 }' <<<"$man_text")
bash_text=$(<"$bash_completion")
zsh_text=$(<"$zsh_completion")
failures=0

# has TEXT WORD: WORD stands alone in TEXT (not as part of a longer option or word).
has() {
    local pattern="(^|[^-[:alnum:]_])${2//./\\.}([^-[:alnum:]_]|$)"
    [[ $1 =~ $pattern ]]
}

expect() { # what, word, where-name, text
    if ! has "$4" "$2"; then
        echo "FAIL: $1 $2 is missing from $3"
        failures=$((failures + 1))
    fi
}

# section HELP TITLE: the lines of the help section TITLE ("Options:"), up to the next blank line.
section() {
    awk -v title="$2" '$0 == title { inside = 1; next } inside && /^$/ { exit } inside { print }' <<<"$1"
}

# The options of one help text: "  -q,--quiet  ..." gives -q and --quiet.
options_of() {
    section "$1" "Options:" | sed -n 's/^  \(-[^ ]*\).*/\1/p' | tr ',' '\n'
}

top_help=$("$program" --help)
commands=$(section "$top_help" "Subcommands:" | awk '/^  [a-z]/ { print $1 }')
[ -n "$commands" ] || { echo "FAIL: no commands found in --help"; exit 1; }

checked=0
for command in "" $commands; do
    if [ -n "$command" ]; then
        help=$("$program" "$command" --help)
        expect "command" "$command" "$man_page" "$man_entries"
        expect "command" "$command" "$bash_completion" "$bash_text"
        expect "command" "$command" "$zsh_completion" "$zsh_text"
    else
        help=$top_help
    fi
    options=$(options_of "$help")
    [ -n "$options" ] || { echo "FAIL: no options found in '${command:-tavisk-update}' --help"; exit 1; }
    for option in $options; do
        where="(${command:-tavisk-update})"
        expect "option $where" "$option" "$man_page" "$man_entries"
        expect "option $where" "$option" "$bash_completion" "$bash_text"
        expect "option $where" "$option" "$zsh_completion" "$zsh_text"
        checked=$((checked + 1))
    done
done

# A code heads its row; the rows' meanings wrap onto lines of their own.
for code in $(section "$top_help" "Exit codes:" | awk '/^  [0-9]/ { print $1 }'); do
    if ! grep -Eq "^\.B $code\$" <<<"$man_entries"; then
        echo "FAIL: exit code $code is missing from the EXIT STATUS of $man_page"
        failures=$((failures + 1))
    fi
    checked=$((checked + 1))
done

if [ "$failures" -ne 0 ]; then
    echo "$failures missing; --help lists them: add them to the manual page and the completions"
    exit 1
fi
echo "checked $checked commands' options and exit codes"
