#!/usr/bin/env bash
# The house's one rule for includes: a folder includes only the folders
# below it in the flow (capture -> bits -> engine -> samples -> file, and the
# doors above), never one above it, so that nothing runs back up. Prints
# every include that breaks it, and every top-level folder with sources
# that is not in the map below, and fails if there is any.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# Each folder and the folders its sources may include (besides its own).
declare -A may=(
    [filters]=""
    [firmware]=""
    [engine]="filters"
    [modulator]="filters"
    [gateware]="filters"
    [io]=""
    [input]="io engine filters"
    [capture]="input io engine filters"
    [output]="io engine filters"
    [driver]="capture input output io engine filters"
    [capi]="engine filters"
    [app]="driver capture input output io engine filters modulator gateware"
    [python]="driver capture input output io engine filters"
    [examples]="engine filters firmware"
    [tools]="app driver capture input output io engine filters modulator"
    [bench]="app driver capture input output io engine filters modulator tests firmware"
    [tests]="app driver capture input output io engine filters modulator capi python gateware firmware"
    [fuzz]="app driver capture input output io engine filters modulator tests"
    [packaging]="engine filters"
)

# The tree's files: git's list in a checkout, else every file but build trees.
files() {
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files -co --exclude-standard
    else
        find . -path './build*' -prune -o -path './.*' -prune -o -type f -print | sed 's|^\./||'
    fi
}
folders=" $(files | grep / | cut -d/ -f1 | sort -u | tr '\n' ' ')"
bad=0
sources=$(files | grep / | grep -E '[.](c|h|cc|cpp|hpp|v|sv)$' || true)
for from in $(printf '%s\n' $sources | cut -d/ -f1 | sort -u); do
    if [ -z "${may[$from]+set}" ]; then
        echo "$from/ is not in the map of tools/check-rooms.sh: add it, with the folders it may include" >&2
        bad=1
    fi
done
# Every include of a folder of this tree by a file of another, as FILE FOLDER.
while read -r file to; do
    from=${file%%/*}
    [ -n "${may[$from]+set}" ] || continue
    case "$folders" in *" $to "*) ;; *) continue ;; esac  # not a folder of this tree
    case " ${may[$from]} " in *" $to "*) ;; *)
        echo "$file includes $to/: $from/ may include only: ${may[$from]:-nothing of the tree}" >&2
        bad=1 ;;
    esac
done < <(printf '%s\n' $sources | xargs grep -H '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^/"]*/' |
         sed 's/^\([^:]*\):[^"]*"\([^/"]*\)\/.*/\1 \2/' | awk '{ split($1, p, "/"); if (p[1] != $2) print }' | sort -u)
exit "$bad"
