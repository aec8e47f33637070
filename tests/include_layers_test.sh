#!/usr/bin/env bash
# The layer check itself: a tree with one climbing include must fail and
# name it, the same tree without it must pass, and the project's own
# sources must pass.
set -u
check="$1/scripts/check_includes.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/src/engine" "$work/src/app" "$work/src/base"
printf '#include "base/numbers.h"\n' > "$work/src/engine/ok.cpp"
printf '#include "engine/ok.h"\n#include <QString>\n' > "$work/src/app/top.cpp"
if ! bash "$check" "$work/src" > /dev/null 2>&1; then
    echo "FAIL: a tree without climbs was refused"; exit 1
fi
printf '#include "app/main_window.h"\n' > "$work/src/engine/climb.cpp"
out=$(bash "$check" "$work/src" 2>&1) && { echo "FAIL: a climbing include passed"; exit 1; }
grep -q 'engine/climb.cpp includes app/main_window.h' <<< "$out" || { echo "FAIL: the climb is not named: $out"; exit 1; }
[ "$(bash "$check" --count "$work/src")" = 1 ] || { echo "FAIL: --count is not 1"; exit 1; }
rm "$work/src/engine/climb.cpp"

mkdir -p "$work/src/newfolder"
printf '\n' > "$work/src/newfolder/a.cpp"
bash "$check" "$work/src" > /dev/null 2>&1 && { echo "FAIL: a folder outside the layers passed"; exit 1; }

bash "$check" "$1/src"
