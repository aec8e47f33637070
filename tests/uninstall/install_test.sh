#!/usr/bin/env bash
# Installs the build into a scratch prefix (with a blank in its name), starts
# the installed command-line tool, and removes everything with the installed
# Uninstall: the user's own file in Output/ stays with its folder.
set -euo pipefail
build="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/share" XDG_CONFIG_HOME="$work/config"
mkdir -p "$HOME"
prefix="$work/opt/FLV Framewell Pro"
fail() { echo "FAIL: $*" >&2; exit 1; }

install_once() {
  cmake --install "$build" --prefix "$prefix" > "$work/install.log" || { cat "$work/install.log"; fail "install"; }
}

install_once
for f in flvframewell flvframewell-cli Uninstall Upgrade format.dat Complete.wav data/oldfilm.dat Uninstall.txt; do
  [ -e "$prefix/$f" ] || fail "$f not installed"
done
for d in LibAV Help Output Snapshot Merge; do [ -d "$prefix/$d" ] || fail "$d/ not installed"; done
[ -n "$(ls "$prefix/LibAV")" ] || fail "LibAV is empty"
[ -z "$(ls -A "$prefix/Output")" ] || fail "Output/ is not empty"
entry="$XDG_DATA_HOME/applications/flvframewell-pro.desktop"
icon="$XDG_DATA_HOME/icons/hicolor/scalable/apps/flvframewell-pro.svg"
[ -f "$entry" ] && [ -f "$icon" ] || fail "desktop entry or icon missing"
grep -qx "Exec=\"$prefix/flvframewell\"" "$entry" || { cat "$entry"; fail "Exec line"; }
grep -qx "Icon=$icon" "$entry" || fail "Icon line"

list="$prefix/Uninstall.txt"
[ "$(head -n1 "$list")" = "Framewell Uninstall" ] || fail "header"
grep -qx "$entry" "$list" || fail "entry not listed"
grep -qx "<DIR>$prefix/Output" "$list" || fail "<DIR> Output not listed"
grep -qx "<SDIR>$prefix/LibAV" "$list" || fail "<SDIR> LibAV not listed"
# Every file before any folder line.
last_file=$(grep -vn '<S\?DIR>' "$list" | tail -n1 | cut -d: -f1)
first_dir=$(grep -n '<S\?DIR>' "$list" | head -n1 | cut -d: -f1)
[ "$last_file" -lt "$first_dir" ] || fail "a file comes after a folder line"
# Every installed file is listed.
while IFS= read -r f; do
  grep -qxF "$f" "$list" || fail "$f installed but not listed"
done < <(find "$prefix" \( -type f -o -type l \) | grep -v '/Uninstall.txt$')

# The installed program folder works on its own.
"$prefix/flvframewell-cli" profiles --tsv > "$work/profiles.tsv" || fail "installed flvframewell-cli"
[ "$(wc -l < "$work/profiles.tsv")" -gt 10 ] || fail "installed catalog"

# The user's own conversion stays, with its folder and the program folder.
echo mine > "$prefix/Output/my video.mp4"
"$prefix/Uninstall" --silent || fail "Uninstall exit $?"
[ -f "$prefix/Output/my video.mp4" ] || fail "user file removed"
[ "$(ls -A "$prefix")" = "Output" ] || { ls -la "$prefix"; fail "left behind: $(ls -A "$prefix")"; }
[ ! -e "$entry" ] && [ ! -e "$icon" ] || fail "desktop entry left"

# Without user files, the whole folder goes; the folder above stays.
rm -rf "$prefix"
install_once
"$prefix/Uninstall" --silent || fail "second Uninstall exit $?"
[ ! -e "$prefix" ] || { ls -laR "$prefix"; fail "program folder left"; }
[ -d "$work/opt" ] || fail "the folder above the installation was removed"
echo "install and uninstall: ok"
