# bash completion for tovrel-utility: its commands, their options, the ports --port takes (as
# `ports` lists them, with their serial: and usb: names) and update files (.hex in any case).
# It stands alone: no function of the bash-completion package is needed.

_tovrel_utility()
{
    COMPREPLY=()
    # The words as the program will see them: bash splits "serial:A1" and "NAME=PATH" at ':'
    # and '=', so they are read again from the line up to the cursor.
    local line=${COMP_LINE:0:COMP_POINT}
    local -a words
    read -r -a words <<< "$line"
    [[ $line == *[[:space:]] || ${#words[@]} -eq 0 ]] && words+=("")
    local cur=${words[-1]} prev=""
    ((${#words[@]} > 1)) && prev=${words[-2]}

    local command="" word
    for word in "${words[@]:1:${#words[@]}-2}"; do
        case $word in
            update | ports | check | station) command=$word; break ;;
        esac
    done

    local program=${COMP_WORDS[0]}
    [[ $program == */* && -x $program ]] || program=tovrel-utility

    case $prev in
        --port)
            local names
            names=$("$program" ports --names-only 2> /dev/null) || names=""
            local candidate
            while IFS= read -r candidate; do
                [[ -n $candidate && $candidate == "$cur"* ]] && COMPREPLY+=("$candidate")
            done <<< "$names"
            # What bash replaces is only what follows the word's last ':' or '='.
            local before=${cur%"${cur##*[:=]}"}
            if [[ -n $before && $COMP_WORDBREAKS == *[:=]* ]]; then
                local i
                for i in "${!COMPREPLY[@]}"; do
                    COMPREPLY[i]=${COMPREPLY[i]#"$before"}
                done
            fi
            return
            ;;
        --timeout) return ;;
        --log | --report)
            compopt -o filenames 2> /dev/null
            if [[ $command == station ]]; then
                mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            else
                mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            fi
            return
            ;;
    esac

    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            mapfile -t COMPREPLY < <(compgen -W "--help --version" -- "$cur")
        else
            mapfile -t COMPREPLY < <(compgen -W "update ports check station" -- "$cur")
        fi
        return
    fi

    local options
    case $command in
        update) options="--port --wait --timeout --log --json --quiet --report --help" ;;
        ports) options="--port --json --help" ;;
        check) options="--json --help" ;;
        station) options="--timeout --log --json --help" ;;
    esac
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        return
    fi
    [[ $command == ports ]] && return

    # Update files, .hex in any letter case, and the folders on the way to them.
    compopt -o filenames 2> /dev/null
    mapfile -t COMPREPLY < <(compgen -d -- "$cur"; compgen -f -X '!*.[Hh][Ee][Xx]' -- "$cur")
} &&
    complete -F _tovrel_utility tovrel-utility
