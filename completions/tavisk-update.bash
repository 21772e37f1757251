# bash completion for tavisk-update. Commands and options are listed here as `--help` lists them;
# the test options_documented checks that none is missing.

_tavisk_update_controller_paths()
{
    # The paths `list` prints first on each line; nothing when no controller is attached.
    local program=$1 output line
    [[ $program == "~/"* ]] && program=$HOME/${program#"~/"}
    output=$("$program" list 2>/dev/null) || return 0
    while IFS= read -r line; do
        [[ -n $line ]] && printf '%s\n' "${line%%  *}"
    done <<<"$output"
}

_tavisk_update()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    local commands="flash verify station info list history"
    local device_options="--device --simulate --path"
    local command= word
    for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
        case $word in
            flash | verify | station | info | list | history) command=$word; break ;;
        esac
    done

    case $prev in
        --path)
            local IFS=$'\n'
            COMPREPLY=($(compgen -W "$(_tavisk_update_controller_paths "${COMP_WORDS[0]}")" -- "$cur"))
            return 0
            ;;
        --device)
            COMPREPLY=($(compgen -W "tcp:" -- "$cur"))
            compopt -o nospace 2>/dev/null
            return 0
            ;;
        --log|--record)
            local IFS=$'\n'
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
            return 0
            ;;
        --ledger)
            local IFS=$'\n'
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
            return 0
            ;;
        --outcome)
            COMPREPLY=($(compgen -W "success usage image-refused no-controller not-identified flash-layout erase-failed write-failed verify-failed head-not-saved connection-lost log-unwritable several-controllers some-failed head-commit-unknown ledger-unreadable interrupted" -- "$cur"))
            return 0
            ;;
        --timeout | --since | --controller | --limit)
            return 0
            ;;
    esac

    local options
    case $command in
        "") options="-h --help --version" ;;
        flash) options="-h --help $device_options --all --log -q --quiet --json --record --ledger --dry-run --wait --timeout" ;;
        verify) options="-h --help $device_options --log -q --quiet --json --record --ledger" ;;
        history) options="-h --help --ledger --since --controller --outcome --limit --json --csv" ;;
        station) options="-h --help --device --json --ledger" ;;
        info) options="-h --help --json --record" ;;
        list) options="-h --help $device_options --json" ;;
    esac

    if [[ $cur == -* || $command == list || $command == history ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    elif [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    else
        # IMAGE: .dat files, and directories to find them in.
        local IFS=$'\n'
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -d -- "$cur") $(compgen -f -X '!*.[dD][aA][tT]' -- "$cur"))
    fi
    return 0
}

complete -F _tavisk_update tavisk-update
