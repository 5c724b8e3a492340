#!/usr/bin/env bash
# Every option that a tool's --help names (and each of its subcommands' --help) is described in
# its man page.
#   tests/man_pages_test.sh BIN_DIR MAN_DIR
set -euo pipefail
bin=$1 man=$2
status=0
options_of() {
    "$@" --help | grep -oE -- '(^|[ ,])--[a-z][a-z0-9-]*' | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u
}
for tool in webward-scan webward-sig webward-protect webward-update; do
    page=$man/$tool.1
    [ -f "$page" ] || { echo "$tool: no man page" >&2; status=1; continue; }
    options=$(options_of "$bin/$tool")
    # Subcommands are listed under "Subcommands:", one a line.
    for sub in $("$bin/$tool" --help | sed -n '/^Subcommands:/,$p' | awk 'NR > 1 && /^  [a-z]/ {print $1}'); do
        options+=$'\n'$(options_of "$bin/$tool" "$sub")
    done
    for option in $(echo "$options" | sort -u); do
        # groff spells each dash of an option as \-.
        grep -qF -- "${option//-/\\-}" "$page" || { echo "$tool: $option is not in $page" >&2; status=1; }
    done
done
[ "$status" -eq 0 ] && echo "every option of every --help is in its man page"
exit "$status"
