# bash completion for nolf and nolf2c: options, predicates, and path
# arguments in the machine's own names, which the program itself lists
# through its completion query.

# Reads the word under the cursor as the shell will pass it: sets
# _nolf_word to its text without quoting and _nolf_quote to the quote that
# is still open at the cursor ("", "'" or '"').
_nolf_read_word() {
    local text=$1 state=$2 word="" i c
    for ((i = 0; i < ${#text}; i++)); do
        c=${text:i:1}
        case $state in
        "'")
            if [[ $c == "'" ]]; then state=""; else word+=$c; fi
            ;;
        '"')
            if [[ $c == '"' ]]; then
                state=""
            elif [[ $c == '\' && ${text:i+1:1} == [\$\`\"\\] ]]; then
                word+=${text:i+1:1}
                ((i++))
            else
                word+=$c
            fi
            ;;
        *)
            case $c in
            '\') word+=${text:i+1:1}; ((i++)) ;;
            "'" | '"') state=$c ;;
            ' ' | $'\t') word="" ;;
            *) word+=$c ;;
            esac
            ;;
        esac
    done
    _nolf_word=$word
    _nolf_quote=$state
}

# Quotes text for the place it goes: inside the open quote, or bare.
_nolf_quote_for() {
    case $2 in
    "'") _nolf_quoted=${1//"'"/"'\''"} ;;
    '"')
        local t=${1//'\'/'\\'}
        t=${t//'"'/'\"'}
        t=${t//'$'/'\$'}
        _nolf_quoted=${t//'`'/'\`'}
        ;;
    *) printf -v _nolf_quoted '%q' "$1" ;;
    esac
}

_nolf() {
    local line
    # The line up to the cursor, counted in bytes as the cursor is.
    line=$(LC_ALL=C && printf '%sx' "${COMP_LINE:0:COMP_POINT}")
    line=${line%x}
    _nolf_read_word "$line" ""
    local full=$_nolf_word quote=$_nolf_quote
    # The text the shell replaces: from its last word break, or from the
    # open quote.
    _nolf_read_word "$2" "$quote"
    local head=$((${#full} - ${#_nolf_word}))
    ((head < 0)) && head=0

    local -a candidates=()
    case $full in
    /*)
        candidates=(/B/ /C /D /E /F1 /F2 /F3 /N /P /Q /V /1 /?)
        ;;
    --*)
        candidates=(--help --version)
        ;;
    -[SsDdTt])
        candidates=("${full}G:" "${full}L:" "${full}E:" "${full}N:" "${full}B:")
        ;;
    -[Mm])
        candidates=("${full}I:" "${full}X:" "${full}E:" "${full}N:")
        ;;
    -[Mm]?:*)
        local letter
        for letter in A D V S H R; do
            [[ ${full:4} != *[$letter${letter,}]* ]] && candidates+=("$full$letter")
        done
        ;;
    -[Dd]?:)
        candidates=("${full}T" "${full}T-7")
        ;;
    -[Tt]?:)
        candidates=("${full}N")
        ;;
    -*)
        candidates=(-S -D -T -M)
        ;;
    +*)
        candidates=(+0 +1 +2)
        ;;
    *)
        local text
        while IFS= read -r text; do
            candidates+=("$text")
        done < <("$1" --complete-path "$full" 2>/dev/null)
        ;;
    esac

    # Those spelt as typed, where there are any; else those that differ in
    # case only, as the machine's names may.
    local -a kept=()
    local candidate
    for candidate in "${candidates[@]}"; do
        [[ $candidate == "$full"* ]] && kept+=("$candidate")
    done
    if ((${#kept[@]} == 0)); then
        for candidate in "${candidates[@]}"; do
            [[ ${candidate,,} == "${full,,}"* ]] && kept+=("$candidate")
        done
    fi

    COMPREPLY=()
    local goes_on=""
    for candidate in "${kept[@]}"; do
        _nolf_quote_for "${candidate:head}" "$quote"
        # Where a word goes on (a directory, a drive, a predicate, /B/
        # before its template), no blank follows it; a finished one closes
        # the quote it is in.
        case $candidate in
        *\\ | *: | -? | -?? | -??:* | /B/ | /E) goes_on=1 ;;
        *) _nolf_quoted+=$quote ;;
        esac
        COMPREPLY+=("$_nolf_quoted")
    done
    ((${#COMPREPLY[@]} == 1)) && [[ $goes_on ]] && compopt -o nospace
    return 0
}

complete -F _nolf nolf nolf2c
