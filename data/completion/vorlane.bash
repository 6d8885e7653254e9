# bash completion for vorlane: its options, then folders and the files it plays: those with a
# sound or classic Macintosh extension, and those without one (classic sound files seldom have
# one; their forks travel beside them or in their attributes), and the "._" sidecars.

_vorlane_plays() {
    local name=${1##*/}
    [[ $name != *.* || $name == ._* ]] && return 0
    local ext=${name##*.}
    case ${ext,,} in
    wav | wave | aif | aiff | aifc | snd | au | caf | mp3 | m4a | aac | mp4 | flac | ogg | oga | \
        opus | mov | qt | sfil | mace | bin | macbin | hqx | as | ad | rsrc | sd2) return 0 ;;
    esac
    return 1
}

_vorlane() {
    local cur=${COMP_WORDS[COMP_CWORD]} word i options=1
    for ((i = 1; i < COMP_CWORD; i++)); do
        [[ ${COMP_WORDS[i]} == -- ]] && options=0
    done
    if ((options)) && [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W '-h --help -v --verbose --version --wait --' -- "$cur")
        return
    fi
    COMPREPLY=()
    local IFS=$'\n' path
    for path in $(compgen -f -- "$cur"); do
        if [[ -d $path ]]; then
            COMPREPLY+=("$path/")
        elif _vorlane_plays "$path"; then
            COMPREPLY+=("$path")
        fi
    done
    compopt -o filenames -o nospace 2>/dev/null
    # A lone file: end it with a space, as for any word completed.
    if ((${#COMPREPLY[@]} == 1)) && [[ ${COMPREPLY[0]} != */ ]]; then
        compopt +o nospace 2>/dev/null
    fi
}
complete -F _vorlane vorlane
