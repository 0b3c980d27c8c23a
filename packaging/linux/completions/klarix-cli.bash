# bash completion for klarix-cli: subcommands, their options, and category ids from
# `klarix-cli list --json`.

_klarix_cli_ids() {
    klarix-cli list --json 2>/dev/null | tr ',' '\n' | sed -n 's/^.*"id":"\([^"]*\)".*$/\1/p'
}

_klarix_cli() {
    local cur prev words cword
    _init_completion 2>/dev/null || {
        cur="${COMP_WORDS[COMP_CWORD]}"
        prev="${COMP_WORDS[COMP_CWORD-1]}"
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    }

    local subcommands="scan list clean undo history auto --help"
    if [[ $cword -eq 1 ]]; then
        COMPREPLY=($(compgen -W "$subcommands" -- "$cur"))
        return
    fi

    case "${words[1]}" in
        scan | list | undo)
            COMPREPLY=($(compgen -W "--json --help" -- "$cur"))
            ;;
        history)
            [[ $prev == --limit ]] && return
            COMPREPLY=($(compgen -W "--limit --json --help" -- "$cur"))
            ;;
        clean)
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "--trash --delete --dry-run --yes --json --help" -- "$cur"))
            else
                COMPREPLY=($(compgen -W "$(_klarix_cli_ids)" -- "$cur"))
            fi
            ;;
        auto)
            if [[ $cword -eq 2 ]]; then
                COMPREPLY=($(compgen -W "status on off run --help" -- "$cur"))
                return
            fi
            case "${words[2]}" in
                on)
                    [[ $prev == --below || $prev == --trash-expiry ]] && return
                    COMPREPLY=($(compgen -W "--daily --weekly --monthly --no-schedule --below
                        --no-low-space --delete --trash --trash-expiry --no-trash-expiry
                        --login-check --json --help" -- "$cur"))
                    ;;
                run)
                    COMPREPLY=($(compgen -W "--scheduled --if-low-space --if-due --json --help" -- "$cur"))
                    ;;
                *)
                    COMPREPLY=($(compgen -W "--json --help" -- "$cur"))
                    ;;
            esac
            ;;
    esac
}

complete -F _klarix_cli klarix-cli
