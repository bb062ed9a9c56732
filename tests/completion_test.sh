#!/bin/bash
# Each completion script in its own shell, installed as a user installs it
# below ~/.local and found where the shell looks, with the one line the
# README gives for that shell where it does not look there by itself: a
# partial command and a Tab are typed into the shell in a tmux pane, then
# "@", and the line the shell made of them is compared.
# Usage: completion_test.sh SHELL BUILD_DIR SOURCE_DIR CMAKE, SHELL one of
# bash (bash-completion's loader), bash-plain (bash alone), zsh and fish.
# Ends with 77 (skipped) where the shell, bash-completion or tmux is not
# installed.
set -u
shell=$1 build=$2 source=$3 cmake=$4
loader=/usr/share/bash-completion/bash_completion
for needed in tmux "${shell%-plain}"; do
    if ! command -v "$needed" >/dev/null; then
        echo "skipped: $needed is not installed"
        exit 77
    fi
done
if [[ $shell == bash && ! -f $loader ]]; then
    echo "skipped: bash-completion is not installed"
    exit 77
fi

work=$(mktemp -d)
socket=$work/tmux.socket
cleanup() {
    tmux -S "$socket" kill-server 2>/dev/null
    rm -rf -- "$work"
}
trap cleanup EXIT

# The install below the home folder, as `cmake --install build --prefix
# ~/.local` makes it (from scratch, so that the build tree's record of the
# user's own install stays as it is).
home=$work/home
mkdir -p "$home/.local"
if ! "$cmake" "-DBUILD_DIR=$build" "-DSCRATCH=$work" "-DPREFIX=$home/.local" \
        -P "$source/tests/install_scratch.cmake" >"$work/install.log" 2>&1; then
    cat "$work/install.log"
    exit 1
fi

# The machine: drive C: (current, in its folder work) and a network drive D:.
mkdir -p "$work/c/work/Reports" "$work/c/tmp" "$work/d/tmp"
: >"$work/c/work/Quarterly figures.xlsx"
: >"$work/c/work/report.txt"
: >"$work/c/work/it's \$5.txt"
: >"$work/c/work/Reports/a.txt"
printf '%s\n' 'drive C: c fixed cwd=\work' 'drive D: d remote' 'current C:' \
    'country mdy -' 'clock 1993-09-30 14:03:00' >"$work/machine"

prompt='ready> '
environment=(env -i "HOME=$home" "PATH=$home/.local/bin:/usr/bin:/bin" "TERM=screen"
    "NOLF_MACHINE=$work/machine" "LANG=C.UTF-8")
case $shell in
bash)
    # As Debian's ~/.bashrc turns on bash-completion, which loads a
    # command's script on its first Tab.
    printf '%s\n' "PS1='$prompt'" ". $loader" >"$home/.bashrc"
    command=("${environment[@]}" bash --noprofile -i)
    ;;
bash-plain)
    printf '%s\n' "PS1='$prompt'" \
        'source ~/.local/share/bash-completion/completions/nolf' >"$home/.bashrc"
    command=("${environment[@]}" bash --noprofile -i)
    ;;
zsh)
    printf '%s\n' "PS1='$prompt'" 'fpath=(~/.local/share/zsh/site-functions $fpath)' \
        "autoload -Uz compinit && compinit -u -d '$home/compdump'" >"$home/.zshrc"
    command=("${environment[@]}" zsh -i)
    ;;
fish)
    # fish looks in ~/.local/share/fish/vendor_completions.d by itself.
    command=("${environment[@]}" fish -C "function fish_prompt; printf '$prompt'; end
            set -g fish_autosuggestion_enabled 0")
    ;;
esac

# The cases: what is typed, then the line as the shell completes it. The
# programs list C:'s names in their own forms (8.3 in nolf, long in nolf2c).
cases=(
    'nolf C:\\wo'                'nolf C:\\WORK\\@'
    'nolf C:\\work\\q'           'nolf C:\\work\\QUARTE~1.XLS @'
    'nolf2c C:\\work\\Q'         'nolf2c C:\\work\\Quarterly\ figures.xlsx @'
    "nolf2c 'C:\\work\\Q"        "nolf2c 'C:\\work\\Quarterly figures.xlsx' @"
    'nolf2c rep'                 'nolf2c report.txt @'
    'nolf c:\\work\\rep'         'nolf c:\\work\\REPORT@'
    'nolf2c *:\\t'               'nolf2c *:\\tmp\\@'
    'nolf /Q'                    'nolf /Q @'
    'nolf -SG'                   'nolf -SG@'
    'nolf --ver'                 'nolf --version @'
    'nolf2c C:\\work\\it'        "nolf2c C:\\\\work\\\\it\\'s\\ \\\$5.txt @"
    'nolf2c "C:\\work\\Q'        'nolf2c "C:\\work\\Quarterly figures.xlsx" @'
)
case $shell in
zsh)
    # zsh quotes a '~' and the '*' of a whole word it puts in place.
    cases[3]='nolf C:\\work\\QUARTE\~1.XLS @'
    cases[13]='nolf2c \*:\\tmp\\@'
    ;;
esac

pane() { tmux -S "$socket" capture-pane -p -t test | grep "^$prompt" | tail -n 1; }
# Waits up to 20 seconds for the prompt's line to satisfy the test in $1.
wait_for() {
    local line i
    for ((i = 0; i < 400; i++)); do
        line=$(pane)
        line=${line#"$prompt"}
        if eval "$1"; then
            printf '%s' "$line"
            return 0
        fi
        sleep 0.05
    done
    printf '%s' "$line"
    return 1
}

tmux -S "$socket" -f /dev/null new-session -d -s test -x 220 -y 50 "${command[@]}"
# The first prompt, before any key: keys sent while the shell still reads
# its start-up files are lost. The pane holds the prompt without its
# trailing blank; a pane still blank gives no line, as an empty one does.
for ((i = 0; ; i++)); do
    tmux -S "$socket" capture-pane -p -t test | grep -q "^${prompt% }" && break
    if ((i == 400)); then
        echo "$shell did not show its prompt"
        tmux -S "$socket" capture-pane -p -t test
        exit 1
    fi
    sleep 0.05
done

failed=0
for ((i = 0; i < ${#cases[@]}; i += 2)); do
    typed=${cases[i]} expected=${cases[i + 1]}
    tmux -S "$socket" send-keys -t test -l -- "$typed"
    tmux -S "$socket" send-keys -t test Tab
    tmux -S "$socket" send-keys -t test -l -- "@"
    got=$(wait_for '[[ $line == *@ ]]')
    if [[ $got != "$expected" ]]; then
        printf '%s: typed  %s\n      expected %s\n      got      %s\n' "$shell" "$typed" \
            "$expected" "$got"
        failed=1
    fi
    # Away with the line, and with a list the shell may show.
    tmux -S "$socket" send-keys -t test C-e C-u
    wait_for '[[ -z $line ]]' >/dev/null
    tmux -S "$socket" send-keys -t test C-l
done
if ((failed)); then
    echo "the pane at the end:"
    tmux -S "$socket" capture-pane -p -t test
fi
exit $failed
