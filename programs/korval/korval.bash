# bash completion for korval
_korval() {
    local cur prev
    cur="${COMP_WORDS[COMP_CWORD]}"
    prev="${COMP_WORDS[COMP_CWORD-1]}"
    if [ "$COMP_CWORD" -eq 1 ]; then
        COMPREPLY=($(compgen -W "ls get rm put init id formats info --help" -- "$cur"))
        return
    fi
    case "$prev" in
    -f|--format)
        local formats
        formats="$(korval formats 2>/dev/null | cut -d' ' -f1)"
        COMPREPLY=($(compgen -W "$formats" -- "${cur^^}"))
        return
        ;;
    --defs)
        COMPREPLY=($(compgen -f -- "$cur"))
        return
        ;;
    esac
    if [[ "$cur" == -* ]]; then
        local options="--help --format --defs"
        case "${COMP_WORDS[1]}" in
        ls) options+=" -l --long --json --ignore-errors" ;;
        get) options+=" --yes --ignore-errors" ;;
        put) options+=" --yes" ;;
        init) options+=" --force --yes" ;;
        formats) options="--help --defs" ;;
        esac
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    COMPREPLY=($(compgen -f -- "$cur"))
}
complete -o filenames -F _korval korval
