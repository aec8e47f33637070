#!/usr/bin/env bash
# Runs the probe, the converter and the player over damaged media and counts
# what goes wrong.  The media are made here with the ffmpeg command (short
# files of the common containers), then damaged by a seeded mutation: bytes
# flipped, a run of bytes zeroed, or a chunk duplicated.  The same seed gives
# the same cases.
#
#   tests/fuzz/media_fuzz.sh [-b BUILD_DIR] [-n CASES] [-s SEED] [-w WORK_DIR] [-P]
#
#   -b  the build folder (default: build); its program/flvframewell-cli is run,
#       and bench/player_bench --play when it was built (-P: leave the player out)
#   -n  how many damaged files (default 100)
#   -s  the seed (default 1)
#   -w  where the files go (default: a new temporary folder, kept for a look)
#   -v  one line per case: its mutation and the convert's exit status
#
# Mutations: 1-4 bytes flipped anywhere, 1-16 bytes zeroed, 16-512 bytes
# duplicated, or one byte of a time flipped (an FLV tag's timestamp, a
# QuickTime time-to-sample table, an AVI stream header's scale or rate).
#
# Each case is one damaged file through:
#   probe    flvframewell-cli probe FILE
#   convert  flvframewell-cli convert FILE -p "FLV - Low Quality (320*240)"
#            and, as the reference, the ffmpeg command on the same file into
#            the same codecs
#   player   player_bench --play FILE (offscreen, dummy sound): the file must
#            be played to its end within its 30 s
# Counted: crashes (ended by a signal), hangs (killed by `timeout`, or the
# player never reaching the end), and short outputs reported as converted:
# exit 0 with no warning, but fewer than 90% (less 2) of the sound packets the
# ffmpeg command keeps, or the picture more than a tenth (and 0.2 s) shorter.  Every case that counts is
# listed with its mutation, and its file is kept in WORK_DIR/keep.
set -uo pipefail

build=build
cases=100
seed=1
work=
player=1
verbose=0
while getopts "b:n:s:w:Pv" opt; do
    case "$opt" in
    b) build="$OPTARG" ;;
    n) cases="$OPTARG" ;;
    s) seed="$OPTARG" ;;
    w) work="$OPTARG" ;;
    P) player=0 ;;
    v) verbose=1 ;;
    *) sed -n '2,32p' "$0"; exit 2 ;;
    esac
done
cli="$build/program/flvframewell-cli"
play="$build/bench/player_bench"
[[ -x "$cli" ]] || { echo "no $cli: build the flvframewell-cli target first" >&2; exit 2; }
[[ -x "$play" && $player == 1 ]] || player=0
[[ -n "$work" ]] || work="$(mktemp -d -t ffw-fuzz.XXXXXX)"
mkdir -p "$work/base" "$work/keep"
export QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy

FF=(ffmpeg -nostdin -hide_banner -loglevel error -y)
src=(-f lavfi -i "testsrc=size=160x120:rate=25:duration=2" -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=2")
[[ -f "$work/base/mov_h264_aac.mov" ]] || "${FF[@]}" "${src[@]}" -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$work/base/mov_h264_aac.mov"
[[ -f "$work/base/avi_mpeg4_mp3.avi" ]] || "${FF[@]}" "${src[@]}" -c:v mpeg4 -c:a libmp3lame -shortest "$work/base/avi_mpeg4_mp3.avi"
[[ -f "$work/base/flv_flv1_mp3.flv" ]] || "${FF[@]}" "${src[@]}" -c:v flv -c:a libmp3lame -shortest "$work/base/flv_flv1_mp3.flv"
[[ -f "$work/base/mp4_h264_aac.mp4" ]] || "${FF[@]}" "${src[@]}" -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$work/base/mp4_h264_aac.mp4"
bases=("$work"/base/*)

# Everything that draws from RANDOM runs in this shell, never in a $(...)
# subshell: bash seeds RANDOM afresh in subshells, and the cases would differ
# from run to run.  Results come back in variables.
RANDOM=$seed
big_random() { R=$(((RANDOM << 15) | RANDOM)); }

# byte_at FILE OFFSET: the unsigned value of one byte
byte_at() { od -An -tu1 -j"$2" -N1 "$1" | tr -d ' '; }

# flip_at FILE OFFSET: XORs one byte with a random non-zero value
flip_at() {
    local v
    v=$(($(byte_at "$1" "$2") ^ (1 + RANDOM % 255)))
    printf "\\x$(printf %02x $v)" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

# time_offset FILE: TOFF, the offset of a byte that holds a time, chosen by
# the seed: an FLV tag's timestamp, a QuickTime time-to-sample entry, an AVI
# stream header's scale or rate; empty for other files.
time_offset() {
    local f="$1" size off n=0 tags=() hits
    TOFF=
    size=$(stat -c %s "$f")
    case "$f" in
    *.flv)
        off=$((($(byte_at "$f" 5) << 24 | $(byte_at "$f" 6) << 16 | $(byte_at "$f" 7) << 8 | $(byte_at "$f" 8)) + 4))
        while ((off + 11 <= size && n < 400)); do
            tags+=("$off")
            off=$((off + 15 + ($(byte_at "$f" $((off + 1))) << 16 | $(byte_at "$f" $((off + 2))) << 8 | $(byte_at "$f" $((off + 3))))))
            n=$((n + 1))
        done
        ((${#tags[@]})) && TOFF=$((tags[RANDOM % ${#tags[@]}] + 4 + RANDOM % 4)) ;;
    *.mov | *.mp4)
        mapfile -t hits < <(grep -obUa "stts" "$f" | cut -d: -f1)
        ((${#hits[@]})) && TOFF=$((hits[RANDOM % ${#hits[@]}] + 8 + RANDOM % 16)) ;;
    *.avi)
        mapfile -t hits < <(grep -obUa "strh" "$f" | cut -d: -f1)
        ((${#hits[@]})) && TOFF=$((hits[RANDOM % ${#hits[@]}] + 28 + RANDOM % 8)) ;;
    esac
}

# mutate IN OUT: one seeded mutation; MUT says what it did.
mutate() {
    local in="$1" out="$2" size kind off len i v
    size=$(stat -c %s "$in")
    kind=$((RANDOM % 4))
    big_random
    off=$((R % size))
    if ((kind == 3)); then
        time_offset "$in"
        if [[ -n "$TOFF" ]]; then off=$TOFF; else kind=0; fi
    fi
    case $kind in
    3) # one byte of a time
        cp "$in" "$out"
        flip_at "$out" "$off"
        MUT="time byte flipped at $off" ;;
    0) # one to four bytes flipped
        cp "$in" "$out"
        len=$((1 + RANDOM % 4))
        for ((i = 0; i < len && off + i < size; i++)); do
            flip_at "$out" $((off + i))
        done
        MUT="flip $len at $off" ;;
    1) # a run of bytes zeroed
        cp "$in" "$out"
        len=$((1 + RANDOM % 16))
        dd if=/dev/zero of="$out" bs=1 seek=$off count=$len conv=notrunc status=none
        MUT="zero $len at $off" ;;
    2) # a chunk duplicated in place
        len=$((16 + RANDOM % 497))
        { head -c $((off + len)) "$in"; tail -c +$((off + 1)) "$in"; } >"$out"
        MUT="dup $len at $off" ;;
    esac
}

# packets of one kind of stream (a or v)
stream_packets() {
    ffprobe -v quiet -select_streams "$2" -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1" \
        2>/dev/null | awk 'NR == 1 { n = $1 } END { print n + 0 }'
}

# seconds of one kind of stream (a or v): the end of its last packet
stream_seconds() {
    ffprobe -v quiet -select_streams "$2" -show_entries packet=pts_time,duration_time -of csv=p=0 "$1" 2>/dev/null |
        awk -F, '$1 != "N/A" { e = $1 + ($2 == "N/A" ? 0 : $2); if (e > m) m = e } END { printf "%.3f", m + 0 }'
}

shorter() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(b + 0 > 0 && a + 0 < 0.9 * b - 0.2) }'; }

declare -A count=()
for k in probe_crash probe_hang convert_crash convert_hang converted failed short player_crash player_hang; do
    count[$k]=0
done
listed=()
note() { # KEY CASE TEXT
    count[$1]=$((count[$1] + 1))
    listed+=("$1 case $2: $3")
    cp "$file" "$work/keep/" 2>/dev/null
}

for ((n = 0; n < cases; n++)); do
    base="${bases[$((n % ${#bases[@]}))]}"
    ext="${base##*.}"
    file="$work/case.$n.$ext"
    mutate "$base" "$file"
    what="$(basename "$base"): $MUT"

    timeout 60 "$cli" probe "$file" >/dev/null 2>&1
    rc=$?
    ((rc == 124)) && note probe_hang $n "$what"
    ((rc > 128 && rc != 124)) && note probe_crash $n "$what (status $rc)"

    out="$work/out.$n"
    rm -rf "$out" && mkdir -p "$out"
    timeout 120 "$cli" convert "$file" -p "FLV - Low Quality (320*240)" -q --out "$out" >"$work/stdout" 2>"$work/stderr"
    rc=$?
    if ((rc == 124)); then
        note convert_hang $n "$what"
    elif ((rc > 128)); then
        note convert_crash $n "$what (status $rc)"
    elif ((rc == 0)); then
        count[converted]=$((count[converted] + 1))
        result="$(head -n1 "$work/stdout")"
        ref="$work/ref.$n.flv"
        if ! grep -q "warning:" "$work/stderr" &&
            timeout 120 "${FF[@]}" -i "$file" -c:v flv -c:a libmp3lame -ar 22050 "$ref" 2>/dev/null; then
            # The sound by its packets (both MP3 at the same rate); the
            # picture by its length, where the command's is a sane one
            # (damaged times can stretch it to minutes).
            oa=$(stream_packets "$result" a) ra=$(stream_packets "$ref" a)
            ov=$(stream_seconds "$result" v) rv=$(stream_seconds "$ref" v)
            awk -v r="$rv" 'BEGIN { exit !(r + 0 > 2.5) }' && rv=0
            if awk -v a="$oa" -v b="$ra" 'BEGIN { exit !(a + 0 < 0.9 * b - 2) }' || shorter "$ov" "$rv"; then
                note short $n "$what (sound $oa of $ra packets, picture ${ov}s of ${rv}s)"
            fi
        fi
        rm -f "$ref"
    else
        count[failed]=$((count[failed] + 1))
    fi
    rm -rf "$out"
    ((verbose)) && echo "case $n: $what: convert exit $rc"

    if ((player)); then
        timeout 60 "$play" --play "$file" "$work/player.txt" >/dev/null 2>&1
        rc=$?
        # 0 played to the end, 2 not opened; 1 did not end within 30 s
        ((rc == 1 || rc == 124)) && note player_hang $n "$what"
        ((rc > 128 && rc != 124)) && note player_crash $n "$what (status $rc)"
    fi
    rm -f "$file"
done

for line in "${listed[@]}"; do
    echo "$line"
done
echo "seed $seed: $cases cases; probe: ${count[probe_crash]} crashes, ${count[probe_hang]} hangs;" \
    "convert: ${count[converted]} converted, ${count[failed]} failed, ${count[convert_crash]} crashes," \
    "${count[convert_hang]} hangs, ${count[short]} short outputs reported as converted;" \
    "player: $( ((player)) && echo "${count[player_crash]} crashes, ${count[player_hang]} hangs" || echo "not run")"
echo "files kept in $work/keep"
