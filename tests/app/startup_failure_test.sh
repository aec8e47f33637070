#!/usr/bin/env bash
# The real program started from an incomplete program folder shows one
# warning box, and ends once the box is answered, leaving no window behind.
# Usage: startup_failure_test.sh BUILT_PROGRAM_FOLDER
set -euo pipefail
built="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

run_case() {
  local name="$1" folder="$2"
  local log="$work/$name.log"
  QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work" QT_LOGGING_RULES="ffw.message.info=true" \
    timeout 150 xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
      "$1" 2>"$2" & pid=$!
      wid=$(timeout 90 xdotool search --sync --onlyvisible --name "^FLV Framewell Pro$" | head -1)
      [ -n "$wid" ] || { echo "no message box appeared"; cat "$2"; kill $pid; exit 1; }
      sleep 0.3
      xdotool windowfocus --sync "$wid" 2>/dev/null; xdotool key Return
      for i in $(seq 1 300); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
      if kill -0 $pid 2>/dev/null; then echo "the program is still running"; kill $pid; exit 1; fi
      wait $pid
    ' _ "$folder/flvframewell" "$log"
  local shown
  shown=$(grep -c "message box: Can not find required files, please reinstall!" "$log" || true)
  if [ "$shown" != "1" ]; then
    echo "FAIL $name: expected the warning once, got $shown"; cat "$log"; return 1
  fi
  if [ "$(grep -c 'message box:' "$log")" != "1" ]; then
    echo "FAIL $name: other boxes were shown"; cat "$log"; return 1
  fi
  echo "ok $name"
}

# No LibAV folder.
mkdir -p "$work/nolibav"
cp "$built/flvframewell" "$built/format.dat" "$work/nolibav/"
run_case no-libav "$work/nolibav"

# Libraries present, catalog missing.
mkdir -p "$work/nocatalog"
cp "$built/flvframewell" "$work/nocatalog/"
ln -s "$built/LibAV" "$work/nocatalog/LibAV"
run_case no-catalog "$work/nocatalog"
