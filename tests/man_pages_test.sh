#!/usr/bin/env bash
# Every option that a program's --help names is in its manual page, and man
# renders each page without a warning.
# Usage: man_pages_test.sh PROGRAM_DIR PAGE_DIR
set -euo pipefail
programs=$1
pages=$2
failed=0
for program in pdmdec pdmgen pdmcmp; do
    page="$pages/$program.1"
    # The page's words with roff's escapes undone: \- is a hyphen, \fB and
    # \fR switch fonts.
    text=$(sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' "$page")
    options=$("$programs/$program" --help | grep -oE '(^|[ ,])--?[a-z][a-z0-9-]*' | sed 's/^[ ,]//' | sort -u)
    [ -n "$options" ] || { echo "$program: no options found in --help"; failed=1; }
    for option in $options; do
        if ! grep -qE -- "(^|[^a-z0-9-])$option([^a-z0-9-]|\$)" <<<"$text"; then
            echo "$program: $option is in --help but not in $page"
            failed=1
        fi
    done
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    if [ -n "$warnings" ]; then
        printf '%s: man warns:\n%s\n' "$page" "$warnings"
        failed=1
    fi
    if ! LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q "^ *$program - "; then
        echo "$page: no NAME line for $program"
        failed=1
    fi
done
exit $failed
