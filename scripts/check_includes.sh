#!/usr/bin/env bash
# Fails when a source folder includes a header of a folder above it.
# The folders from the floor up: each may include its own headers and those
# of the folders before it in LAYERS, never one after it.  The programs of
# their own (Upgrade, Uninstall) sit on top with the others.
#
#   scripts/check_includes.sh [SOURCE_ROOT]   (default: src/ beside this script)
#   scripts/check_includes.sh --count [SOURCE_ROOT]   prints the number of climbs only
set -u

LAYERS=(platform base media engine ui tasks profiles batch tools services convert edit merge preview
        update cli app upgrade uninstall)

# Climbs that stay, each with its reason ("from -> header").
# profiles/ holds both the catalog (format.dat's records, read when a task is
# filled or given a profile) and the profile windows, which edit tasks; the
# catalog belongs below tasks/, the windows above.  Splitting the folder waits
# until the catalog's own work has landed.
ALLOWED=(
    "tasks/task_fill.cpp -> profiles/profile_catalog.h"
    "tasks/file_list_panel.cpp -> profiles/profile_catalog.h"
    "tasks/task_session.cpp -> profiles/profile_catalog.h"
)

count_only=0
if [ "${1:-}" = "--count" ]; then count_only=1; shift; fi
root=${1:-"$(cd "$(dirname "$0")/.." && pwd)/src"}

declare -A rank
for i in "${!LAYERS[@]}"; do rank[${LAYERS[$i]}]=$i; done

allowed() {
    local pair
    for pair in "${ALLOWED[@]}"; do [ "$pair" = "$1" ] && return 0; done
    return 1
}

climbs=0
unknown=0
while IFS= read -r file; do
    rel=${file#"$root"/}; rel=${rel#/}
    from=${rel%%/*}
    [ "$from" = "$rel" ] && continue # files at the root (none today)
    if [ -z "${rank[$from]+x}" ]; then
        echo "check_includes: folder '$from' is not in LAYERS ($rel)" >&2
        unknown=$((unknown + 1))
        continue
    fi
    while IFS= read -r header; do
        to=${header%%/*}
        [ "$to" = "$header" ] && continue # a header beside the file
        [ -z "${rank[$to]+x}" ] && continue # not one of ours (a generated or third-party path)
        if [ "${rank[$to]}" -gt "${rank[$from]}" ]; then
            allowed "$rel -> $header" && continue
            climbs=$((climbs + 1))
            [ "$count_only" = 1 ] || echo "climb: $rel includes $header ($from sits below $to)" >&2
        fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find "$root/" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)

if [ "$count_only" = 1 ]; then
    echo "$climbs"
    exit 0
fi
if [ "$climbs" -gt 0 ] || [ "$unknown" -gt 0 ]; then
    echo "check_includes: $climbs include(s) climb, $unknown file(s) in unknown folders" >&2
    exit 1
fi
echo "check_includes: no include climbs over ${#LAYERS[@]} folders"
