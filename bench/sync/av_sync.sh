#!/usr/bin/env bash
# Sound against picture over a long flash/beep file (default 30 minutes),
# made at run time with the ffmpeg command.  For MP4 (AAC), FLV (MP3) and a
# joined MP4 (the file twice) it prints the offset of each beep from its
# flash (ms, positive: sound late) at the first and the last flash, for the
# ffmpeg command's conversion and for the engine's, and their difference.
# The joined output is held against the command's conversion of the file
# alone: each part should keep that file's offsets.
#
#   bash bench/sync/av_sync.sh [BUILD_DIR] [MINUTES]
set -euo pipefail
BUILD=${1:-build}
MINUTES=${2:-30}
TOOL=$(cd "$BUILD" && pwd)/bench/flashbeep_sync
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
FF=(ffmpeg -nostdin -hide_banner -loglevel error -y)

echo "making ${MINUTES} min of flash/beep media"
"$TOOL" make "$WORK/src.mp4" $((MINUTES * 60))
"${FF[@]}" -i "$WORK/src.mp4" -c:v mpeg4 -c:a aac "$WORK/ref.mp4"
"${FF[@]}" -i "$WORK/src.mp4" -c:v flv -c:a libmp3lame "$WORK/ref.flv"
"$TOOL" convert "$WORK/eng.mp4" "$WORK/src.mp4"
"$TOOL" convert "$WORK/eng.flv" "$WORK/src.mp4"
"$TOOL" convert "$WORK/join.mp4" "$WORK/src.mp4" "$WORK/src.mp4"

row() { # name reference engine
    read -r _ rf rl _ < <("$TOOL" measure "$2")
    read -r _ ef el _ < <("$TOOL" measure "$3")
    awk -v n="$1" -v rf="$rf" -v rl="$rl" -v ef="$ef" -v el="$el" 'BEGIN {
        printf "%-8s %10.3f %10.3f %10.3f %10.3f %10.3f %10.3f\n", n, rf, rl, ef, el, ef - rf, el - rl }'
}
echo "source: $("$TOOL" measure "$WORK/src.mp4" | awk '{printf "%d flashes, first %.3f ms, last %.3f ms", $1, $2, $3}')"
printf "%-8s %10s %10s %10s %10s %10s %10s\n" output ffmpeg.1st ffmpeg.last engine.1st engine.last diff.1st diff.last
row mp4 "$WORK/ref.mp4" "$WORK/eng.mp4"
row flv "$WORK/ref.flv" "$WORK/eng.flv"
row joined "$WORK/ref.mp4" "$WORK/join.mp4"
