#!/usr/bin/env bash
# The real program in a virtual X server, ended in the middle of a batch:
# two files are added and converted, and while the first converts
# - KILL: the program is killed (SIGKILL), started again, the list restored
#   ("Yes") and converted once more.  The outputs must then be complete,
#   under the names of the first run, with no cut-off file left beside them.
# - TERM: the program is asked to end (SIGTERM, as a logout does).  It ends
#   as "Exit" does: the running file is stopped and finished under its name,
#   playable, no hidden temporary stays, the next file is not started and the
#   list is kept with both files.
# Usage: session_real_program_test.sh BUILT_PROGRAM_FOLDER FIXTURES_FOLDER [KILL|TERM]
set -euo pipefail
built="$1"
fixtures="$2"
signal="${3:-KILL}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/program/data" "$work/media"
cp "$built/flvframewell" "$built/format.dat" "$work/program/"
cp "$built/data/oldfilm.dat" "$work/program/data/"
ln -s "$built/LibAV" "$work/program/LibAV"
# Long enough that the kill comes while it converts, however fast the machine.
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=s=640x480:r=25:d=60" \
    -f lavfi -i "sine=frequency=440:sample_rate=44100:d=60" \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 64k "$work/media/long.mp4"
cp "$fixtures/mp4_h264_aac.mp4" "$work/media/short.mp4"
list="$work/program/TaskList.jsonl"
out="$work/program/Output"

# The lock against sleep goes to a private bus address where no service
# answers, never to the machine's own login service.
export FFW_LOGIN1_BUS_ADDRESS="unix:path=$work/no-bus"
export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work" SDL_AUDIODRIVER=dummy LC_ALL=C.UTF-8
export QT_LOGGING_RULES="ffw.list.info=true;ffw.message.info=true;ffw.session.info=true"

fail() { echo "FAIL: $1"; for l in "$work"/run*.log; do echo "== $l"; cat "$l"; done; exit 1; }

duration() { ffprobe -v error -show_entries format=duration -of csv=p=0 "$1" 2>/dev/null || true; }

xvfb-run -a -s "-screen 0 1280x900x24" bash -c '
  set -uo pipefail
  program="$1"; work="$2"; list="$3"; out="$4"; signal="$5"
  fail() { echo "FAIL: $1"; exit 1; }
  # The main window: the visible window of that name as wide as the main
  # window; a message box of the program has the same name but is narrow.
  window() {
    local want="$1" id w
    for id in $(xdotool search --onlyvisible --name "^FLV Framewell Pro$" 2>/dev/null); do
      w=$(xdotool getwindowgeometry "$id" | sed -n "s/.*Geometry: \([0-9]*\)x.*/\1/p")
      if [ "$want" = main ] && [ "${w:-0}" -ge 824 ]; then echo "$id"; return; fi
      if [ "$want" = box ] && [ "${w:-0}" -lt 700 ]; then echo "$id"; return; fi
    done
  }
  wait_for() { # seconds, then a command that succeeds when the wait is over
    local n=$(( $1 * 10 )); shift
    for _ in $(seq 1 $n); do "$@" && return 0; sleep 0.1; done
    return 1
  }
  main_shown() { [ -n "$(window main)" ]; }
  logged() { grep -q "$1" "$2"; }
  ended() { [ ! -e "/proc/$1" ] || grep -q "^[0-9]* ([^)]*) Z" "/proc/$1/stat" 2>/dev/null; } # gone, or a zombie
  file_has_bytes() { [ -n "$(find "$1" -maxdepth 1 -type f -size +0 2>/dev/null | head -1)" ]; }
  in_list() { grep -q "$1" "$list" 2>/dev/null; }
  both_done() { [ "$(grep -o "\"State\":\"Done\"" "$list" 2>/dev/null | wc -l)" = 2 ]; }
  none_converting() { ! grep -q "\"State\":\"Converting\"" "$list"; }
  added_more() { [ "$(grep -c "^ffw.list: added" "$work/run1.log" || true)" -gt "$1" ]; }

  # First run: add both files, start, kill while the first converts.
  "$program" 2>"$work/run1.log" & pid=$!
  wait_for 60 main_shown || fail "no main window"
  sleep 2
  for name in long.mp4 short.mp4; do
    before=$(grep -c "^ffw.list: added" "$work/run1.log" || true)
    xdotool windowfocus --sync "$(window main)" 2>/dev/null || true
    xdotool key ctrl+o
    dlg=$(timeout 30 xdotool search --sync --onlyvisible --name "^Add Files$" | head -1) || fail "no file dialog"
    sleep 0.8
    xdotool windowfocus --sync "$dlg" 2>/dev/null || true
    xdotool type --delay 10 "$work/media/$name"
    sleep 0.3
    xdotool key Return
    wait_for 20 added_more "$before" || fail "$name not added"
  done
  sleep 1
  xdotool windowfocus --sync "$(window main)" 2>/dev/null || true
  xdotool key F5
  wait_for 60 in_list "\"State\":\"Converting\"" || fail "the batch did not start"
  wait_for 60 file_has_bytes "$out" || fail "nothing written"
  kill -"$signal" $pid
  if [ "$signal" = TERM ]; then
    # It ends by itself, soon: the stop finishes one file, it converts nothing more.
    wait_for 60 ended "$pid" || fail "still running 60 s after SIGTERM"
    wait $pid 2>/dev/null; echo "$?" > "$work/exit-code.txt"
    cp "$list" "$work/list-at-kill.jsonl"
    ls -A "$out" > "$work/files-at-kill.txt"
    exit 0
  fi
  wait $pid 2>/dev/null
  cp "$list" "$work/list-at-kill.jsonl"
  ls -A "$out" > "$work/files-at-kill.txt"

  # Second run: the list is offered back; "Yes" is the default button.
  "$program" 2>"$work/run2.log" & pid=$!
  wait_for 60 logged "message box: The last session ended with 2 files not yet converted" "$work/run2.log" ||
    fail "no restore question"
  sleep 1
  box=$(window box)
  [ -n "$box" ] || fail "no message box window"
  xdotool windowfocus --sync "$box" 2>/dev/null || true
  xdotool key Return
  wait_for 20 none_converting || fail "nothing restored"
  sleep 1
  xdotool windowfocus --sync "$(window main)" 2>/dev/null || true
  xdotool key F5
  wait_for 200 both_done || fail "the restored batch did not finish"
  kill -TERM $pid; wait $pid 2>/dev/null
  exit 0
' _ "$work/program/flvframewell" "$work" "$list" "$out" "$signal" || fail "the runs did not complete"

if [ "$signal" = TERM ]; then
  code=$(cat "$work/exit-code.txt")
  [ "$code" = 143 ] || fail "exit code $code after SIGTERM, not 143"
  mapfile -t files < "$work/files-at-kill.txt"
  [ "${#files[@]}" = 1 ] || fail "expected the stopped output alone, got: ${files[*]}"
  case "${files[0]}" in "long_(new)."*) ;; *) fail "not the first file under its final name: ${files[0]}" ;; esac
  got=$(duration "$out/${files[0]}")
  [ -n "$got" ] || fail "the stopped output does not open"
  awk -v b="$got" 'BEGIN { exit !(b > 0 && b < 59) }' || fail "the stopped output lasts $got s"
  # The list was kept with both files, to be offered at the next start.
  grep -q "long.mp4" "$work/list-at-kill.jsonl" && grep -q "short.mp4" "$work/list-at-kill.jsonl" ||
    fail "the list was not kept: $(cat "$work/list-at-kill.jsonl")"
  echo "ok: SIGTERM mid-batch stopped the running file under its name, playable, and kept the list"
  exit 0
fi

# The first run was cut off before its first file was done.
grep -q '"State":"Converting"' "$work/list-at-kill.jsonl" || fail "the kill did not come mid-batch"
grep -q "ffw.session: removed the cut-off output" "$work/run2.log" || fail "the cut-off output was not removed"
# Exactly the two outputs, under the first run's names, each as long as its source.
# The kill left the converting file's hidden temporary, never a final name.
grep -q "\.ffw-part$" "$work/files-at-kill.txt" || fail "no temporary at the kill: $(cat "$work/files-at-kill.txt")"
if grep -q "_(new)\.[a-z0-9]*$" "$work/files-at-kill.txt"; then fail "a final name at the kill: $(cat "$work/files-at-kill.txt")"; fi
# Hidden files count too: the restore removed the temporary.
mapfile -t files < <(ls -A "$out")
[ "${#files[@]}" = 2 ] || fail "expected two outputs, got: ${files[*]}"
for base in long short; do
  f=$(ls "$out" | grep "^${base}_(new)\." || true)
  [ -n "$f" ] || fail "no ${base}_(new) output: ${files[*]}"
  want=$(duration "$work/media/$base.mp4")
  got=$(duration "$out/$f")
  [ -n "$got" ] || fail "$f does not open"
  awk -v a="$want" -v b="$got" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(d < 0.5) }' ||
    fail "$f lasts $got s, its source $want s"
done
echo "ok: killed mid-batch, restored, both outputs complete under their first names"
