# fish completion for nolf and nolf2c: options, predicates, and path
# arguments in the machine's own names, which the program itself lists
# through its completion query.

function __nolf_paths
    set -l command (commandline -opc)[1]
    set -l word (commandline -ct | string unescape)
    set -l found (command $command --complete-path "$word" 2>/dev/null)
    # A directory that is the only answer comes with what it holds: the
    # shell then puts no blank after it.
    if test (count $found) -eq 1; and string match -q -- '*\\' $found[1]
        set -l inside (command $command --complete-path "$found[1]" 2>/dev/null)
        # An empty one gets a second answer, shown beside it.
        test (count $inside) -gt 0; or set inside "$found[1]."
        set -a found $inside
    end
    printf '%s\n' $found
end

function __nolf_predicates
    set -l word (commandline -ct | string unescape)
    if string match -qr -- '^-[SsDdTt]$' $word
        printf '%s\t%s\n' $word"G:" greater $word"L:" less $word"E:" equal \
            $word"N:" 'not equal' $word"B:" 'between two values, joined by ,'
    else if string match -qr -- '^-[Mm]$' $word
        printf '%s\t%s\n' $word"I:" 'has all of' $word"X:" 'has none of' \
            $word"E:" 'has exactly' $word"N:" 'has not exactly'
    else if string match -qr -- '^-[Mm].:' $word
        for letter in A D V S H R
            if not string match -qi -- "*$letter*" (string sub -s 5 -- $word)
                printf '%s\t%s\n' $word$letter "attribute $letter"
            end
        end
    else if string match -qr -- '^-[Dd].:$' $word
        printf '%s\t%s\n' $word"T" today $word"T-7" 'a week ago'
    else if string match -qr -- '^-[Tt].:$' $word
        printf '%s\t%s\n' $word"N" now
    else if string match -qr -- '^-[^-]?$' $word
        printf '%s\t%s\n' -S size -D date -T 'time of day' -M attributes
    end
end

# The options, as pairs of a word and what it does.
set -l options \
    /B/ 'batch output: the template follows' \
    /C 'file names joined with their paths' \
    /D 'the default listing' \
    /E 'directories to leave out, as /Edos,bin' \
    /F1 'dates as mm/dd/yy' \
    /F2 'dates as dd/mm/yy' \
    /F3 'dates as yy/mm/dd' \
    /N 'leave the environment variable NOLF aside' \
    /P 'pause when the screen is full' \
    /Q 'paths and names only' \
    /V 'label, date, time, size and path' \
    /1 'the first match only (/n: the first n)' \
    '/?' 'the help screen'
set -l levels +0 'this directory only' +1 'one level below it' +2 'two levels below it'

for command in nolf nolf2c
    complete -c $command -f
    complete -c $command -n 'not string match -qr -- "^[-/+]" (commandline -ct)' -a '(__nolf_paths)'
    complete -c $command -n 'string match -qr -- "^-" (commandline -ct)' -a '(__nolf_predicates)'
    for i in (seq 1 2 (count $options))
        complete -c $command -n 'string match -qr -- "^/" (commandline -ct)' \
            -a $options[$i] -d $options[(math $i + 1)]
    end
    for i in (seq 1 2 (count $levels))
        complete -c $command -n 'string match -qr -- "^\+" (commandline -ct)' \
            -a $levels[$i] -d $levels[(math $i + 1)]
    end
    complete -c $command -l help -d 'the help screen'
    complete -c $command -l version -d 'the version'
end
