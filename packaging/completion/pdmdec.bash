# Bash completion for pdmdec, pdmgen and pdmcmp. What it offers is read from
# the program's own --help each time, so a new option or value is offered as
# soon as the program has it: the options, the fixed values of an option
# (TEXT:{text,wav,flac,raw}), and file names where --help says FILE.

# The program's --help as a table, one line each: an option's name and what
# its value is ("flag" for none, "file", "values:A B C" or "other"), and
# "positional file" or "positional other".
_pdmdec_help_table() {
    "$1" --help 2>/dev/null | awk '
        /^Positionals:$/ { section = "positional"; next }
        /^Options:$/ { section = "option"; next }
        /^$/ { section = ""; next }
        section == "positional" && /^  [^ ]/ {
            print "positional", ($2 ~ /^FILE/ ? "file" : "other")
        }
        section == "option" && /^  -/ {
            spec = substr($0, 3)
            names = spec
            sub(/ .*/, "", names)
            rest = substr(spec, length(names) + 1)
            kind = "flag"
            if (rest ~ /^ [^ ]/) {  # one space: a type follows, so a value
                type = substr(rest, 2)
                sub(/ .*/, "", type)
                kind = "other"
                if (type ~ /^FILE/) {
                    kind = "file"
                } else if (match(type, /\{[^}]*\}/)) {
                    values = substr(type, RSTART + 1, RLENGTH - 2)
                    gsub(/,/, " ", values)
                    kind = "values:" values
                }
            }
            count = split(names, list, ",")
            for (i = 1; i <= count; i++) print list[i], kind
        }'
}

_pdmdec_complete() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} table kind
    COMPREPLY=()
    # --option=value: readline splits at the "=".
    if [[ $cur == "=" ]]; then
        cur=""
    elif [[ $prev == "=" && $COMP_CWORD -ge 2 ]]; then
        prev=${COMP_WORDS[COMP_CWORD-2]}
    fi
    table=$(_pdmdec_help_table "$1") || return 0
    if [[ $prev == -* ]]; then
        kind=$(awk -v name="$prev" '$1 == name { $1 = ""; print substr($0, 2); exit }' <<<"$table")
        case $kind in
            values:*)
                mapfile -t COMPREPLY < <(compgen -W "${kind#values:}" -- "$cur")
                return 0 ;;
            file)
                _pdmdec_complete_files
                return 0 ;;
            other)
                return 0 ;;
        esac
    fi
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(awk '$1 != "positional" { print $1 }' <<<"$table")" -- "$cur")
    elif grep -q '^positional file' <<<"$table"; then
        _pdmdec_complete_files
    fi
    return 0
}

_pdmdec_complete_files() {
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}

complete -F _pdmdec_complete pdmdec pdmgen pdmcmp
