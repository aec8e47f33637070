#!/usr/bin/env bash
# The real program in a virtual X server: files added through "Add Files"
# (Ctrl+O and the file dialog, names typed as a user would) become rows in order,
# with consecutive task numbers; a file the probe cannot read is left out and
# named, with the reason, in one message box that the user closes with Enter.
# The splash before it is a splash window (no taskbar entry).
# Usage: add_files_real_program_test.sh BUILT_PROGRAM_FOLDER FIXTURES_FOLDER
set -euo pipefail
built="$1"
fixtures="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/program" "$work/media dir"
cp "$built/flvframewell" "$built/format.dat" "$work/program/"
ln -s "$built/LibAV" "$work/program/LibAV"
cp "$fixtures/mp4_h264_aac.mp4" "$work/media dir/one clip.mp4"
cp "$fixtures/avi_mpeg4_mp3.avi" "$work/media dir/two.avi"
cp "$fixtures/text_as_video.flv" "$work/media dir/three broken.flv"
cp "$fixtures/flv_sorenson_mp3.flv" "$work/media dir/it's four.flv"
log="$work/program.log"

QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work" QT_LOGGING_RULES="ffw.list.info=true;ffw.message.info=true" LC_ALL=C.UTF-8 \
  timeout 200 xvfb-run -a -s "-screen 0 1280x900x24" bash -c '
    "$1" 2>"$2" & pid=$!
    fail() { echo "$1"; cat "$2"; kill $pid 2>/dev/null; exit 1; }
    # The splash is a splash window to the desktop: no taskbar entry of its own.
    splash=""
    for i in $(seq 1 100); do
      splash=$(xdotool search --onlyvisible --name "^LOGO$" 2>/dev/null | head -1 || true)
      [ -n "$splash" ] && break
      sleep 0.05
    done
    [ -n "$splash" ] || fail "no splash" "$2"
    xprop -id "$splash" _NET_WM_WINDOW_TYPE | grep -q "_NET_WM_WINDOW_TYPE_SPLASH" ||
      fail "the splash is not a splash window: $(xprop -id "$splash" _NET_WM_WINDOW_TYPE)" "$2"
    wid=""
    for i in $(seq 1 200); do
      wid=$(xdotool search --onlyvisible --name "^FLV Framewell Pro$" 2>/dev/null | head -1 || true)
      # The splash has no menu bar: wait until the main window is the one shown.
      [ -n "$wid" ] && [ "$(xdotool getwindowgeometry "$wid" | grep -c "824x")" = "0" ] || [ -n "$wid" ] && break
      sleep 0.1
    done
    [ -n "$wid" ] || fail "no main window" "$2"
    sleep 3
    wid=$(xdotool search --onlyvisible --name "^FLV Framewell Pro$" | tail -1)
    xdotool windowfocus --sync "$wid" 2>/dev/null || true
    # One dialog per file, each name typed in full, as a user pastes paths.
    for name in "one clip.mp4" "two.avi" "three broken.flv" "it'"'"'s four.flv"; do
      before=$(grep -c "^ffw.list: " "$2" || true)
      xdotool windowfocus --sync "$wid" 2>/dev/null || true
      xdotool key ctrl+o
      dlg=$(timeout 30 xdotool search --sync --onlyvisible --name "^Add Files$" | head -1) || fail "no file dialog" "$2"
      sleep 0.8
      xdotool windowfocus --sync "$dlg" 2>/dev/null || true
      xdotool type --delay 10 "$3/$name"
      sleep 0.3
      xdotool key Return
      for i in $(seq 1 100); do
        [ "$(grep -c "^ffw.list: " "$2" || true)" -gt "$before" ] && break
        sleep 0.1
      done
      if [ "$name" = "three broken.flv" ]; then
        for i in $(seq 1 100); do
          grep -q "^ffw.message: message box:" "$2" && break
          sleep 0.1
        done
        grep -q "^ffw.message: message box:" "$2" || fail "no message for the broken file" "$2"
        sleep 0.5
        box=$(xdotool search --onlyvisible --name "^FLV Framewell Pro$" | tail -1)
        xdotool windowfocus --sync "$box" 2>/dev/null || true
        xdotool key Return
        sleep 0.5
      fi
    done
    for i in $(seq 1 100); do
      [ "$(grep -c "^ffw.list: added\|^ffw.list: skipped" "$2" || true)" -ge 4 ] && break
      sleep 0.2
    done
    kill $pid; wait $pid 2>/dev/null || true
  ' _ "$work/program/flvframewell" "$log" "$work/media dir"

fail() { echo "FAIL: $1"; cat "$log"; exit 1; }
mapfile -t rows < <(grep "^ffw.list: added\|^ffw.list: skipped" "$log" | sed "s/^ffw.list: //")
[ "${#rows[@]}" = "4" ] || fail "expected four files handled, got ${#rows[@]}"
# The dialog hands the files over in the order they were typed.
[[ "${rows[0]}" == "added $work/media dir/one clip.mp4 as task 0" ]] || fail "row 1: ${rows[0]}"
[[ "${rows[1]}" == "added $work/media dir/two.avi as task 1" ]] || fail "row 2: ${rows[1]}"
[[ "${rows[2]}" == "skipped $work/media dir/three broken.flv :"* ]] || fail "row 3: ${rows[2]}"
[[ "${rows[3]}" == "added $work/media dir/it's four.flv as task 2" ]] || fail "row 4: ${rows[3]}"
[ "$(grep -c "message box:" "$log")" = "1" ] || fail "expected one message box"
grep -q "message box: This file could not be added:" "$log" || fail "the box does not say what happened"
grep -A2 "message box:" "$log" | grep -q "^three broken.flv: " || fail "the box does not name the file"
echo "ok: three rows, one file left out and named"
