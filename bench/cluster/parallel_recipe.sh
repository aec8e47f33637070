#!/usr/bin/env bash
# Runs the GNU parallel recipe of docs/cluster.md on this machine and checks
# every output.  Hosts are stood in for by "nodes": folders of their own,
# reached through a stand-in for ssh that runs the remote command inside
# the node's folder, so the recipe really sends each file to a node (rsync
# over that ssh), converts it there and returns the result, as it would
# with real hosts.  Then the same files are converted by one local
# `convert --jobs` run, and the wall times are printed side by side.
#
#   bash bench/cluster/parallel_recipe.sh [CLI] [FILES] [NODES] [SLOTS_PER_NODE]
#
# CLI defaults to build/program/flvframewell-cli.  Needs parallel, rsync and
# ffmpeg (scripts/setup.sh installs them).  Exit status 0 when every output
# is there and correct.
set -euo pipefail

CLI=$(readlink -f "${1:-build/program/flvframewell-cli}")
FILES=${2:-16}
NODES=${3:-2}
SLOTS=${4:-2}
for tool in parallel rsync ffmpeg ffprobe; do
  command -v "$tool" >/dev/null || { echo "needs $tool (scripts/setup.sh)" >&2; exit 2; }
done
[ -x "$CLI" ] || { echo "no $CLI: build first" >&2; exit 2; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/ffw-cluster.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
export NODES_DIR="$WORK/nodes"
mkdir -p "$WORK/job/library" "$WORK/job/out" "$NODES_DIR"

# The library: short clips, some in subfolders, one name with a blank.
for i in $(seq -w 1 "$FILES"); do
  sub=$([ $((10#$i % 3)) -eq 0 ] && echo "day 2/" || echo "")
  mkdir -p "$WORK/job/library/$sub"
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc=size=320x240:rate=25:d=2" -f lavfi -i "sine=f=$((200 + 10#$i * 20)):d=2" \
    -shortest -c:v mpeg4 -c:a mp2 "$WORK/job/library/${sub}clip $i.avi"
done

# The profile every node uses; no node needs a User.ini.
cat > "$WORK/job/phone.profile" <<'PROFILE'
[Profile]
Base = MP4 - H.264 Video
Name = Phone 320
Width = 320
Height = 180
Video_Bitrate = 400000
Audio_Bitrate = 96000
PROFILE

# The stand-in for ssh: "ssh [OPTIONS] HOST COMMAND..." runs COMMAND with the
# shell in the node's own folder, as sshd runs it in the user's home.
cat > "$WORK/node-ssh" <<'SSH'
#!/usr/bin/env bash
while [[ $# -gt 0 && $1 == -* ]]; do
  case $1 in -o|-p|-l|-i|-F|-S|-E|-c|-m|-b|-e) shift 2 ;; *) shift ;; esac
done
host=$1; shift
[[ ${1:-} == -- ]] && shift
mkdir -p "$NODES_DIR/$host"
cd "$NODES_DIR/$host"
export HOME=$PWD
exec bash -c "$*"
SSH
chmod +x "$WORK/node-ssh"

logins=$(for n in $(seq 1 "$NODES"); do printf '%s/node%s,' "$SLOTS" "$n"; done)
logins=${logins%,}

cd "$WORK/job"
mapfile -d '' inputs < <(find library -name '*.avi' -print0 | sort -z)
echo "files: ${#inputs[@]}  nodes: $NODES  slots per node: $SLOTS"

# The recipe (docs/cluster.md), with the stand-in ssh and the local path of
# the program.
start=$(date +%s.%N)
# GNU parallel quotes the names it returns for the remote shell as rsync
# before 3.2.4 wanted them; later rsync takes them literally unless asked.
export RSYNC_OLD_ARGS=1
parallel --ssh "$WORK/node-ssh" --sshlogin "$logins" \
  --workdir ... --transferfile phone.profile --transferfile {} --return 'out/{.}.mp4' --cleanup \
  --joblog joblog.tsv --halt never \
  "$CLI" convert {} --profile-file phone.profile --output 'out/{.}.mp4' --progress json -q \
  ::: "${inputs[@]}" > progress.jsonl || true
end=$(date +%s.%N)

failed=0
check() { echo "FAIL: $*" >&2; failed=1; }
# Every job ended with status 0, and said "done" for its file.
jobs_ok=$(awk -F'\t' 'NR > 1 && $7 == 0' joblog.tsv | wc -l)
[ "$jobs_ok" -eq "${#inputs[@]}" ] || check "$jobs_ok of ${#inputs[@]} jobs ended with status 0"
done_lines=$(grep -c '"state":"done"' progress.jsonl || true)
[ "$done_lines" -eq "${#inputs[@]}" ] || check "$done_lines 'done' progress lines"
# Every output came back, whole and as the profile says.
for f in "${inputs[@]}"; do
  o="out/${f%.*}.mp4"
  [ -s "$o" ] || { check "no $o"; continue; }
  got=$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -show_entries format=duration \
        -of default=nw=1:nk=1 "$o" | tr '\n' ' ')
  read -r codec w h dur <<<"$got"
  [ "$codec $w $h" = "h264 320 180" ] || check "$o is $got"
  awk -v d="$dur" 'BEGIN { exit !(d > 1.8 && d < 2.2) }' || check "$o lasts $dur s"
done
# The nodes keep nothing: the inputs, the results and the profile are gone.
left=$(find "$NODES_DIR" -type f \( -name '*.avi' -o -name '*.mp4' -o -name '*.profile' -o -name '*.ffw-part' \) | wc -l)
[ "$left" -eq 0 ] || check "$left files left on the nodes"

# The reference: the same files in one local run with as many jobs.
rm -rf "$WORK/local"
lstart=$(date +%s.%N)
"$CLI" convert library --recursive --profile-file phone.profile --out "$WORK/local" --jobs $((NODES * SLOTS)) -q >/dev/null
lend=$(date +%s.%N)
[ "$(find "$WORK/local" -name '*.mp4' | wc -l)" -eq "${#inputs[@]}" ] || check "the local run missed files"

awk -v a="$start" -v b="$end" -v c="$lstart" -v d="$lend" -v n="${#inputs[@]}" 'BEGIN {
  printf "%-34s %8s\n", "run", "seconds"
  printf "%-34s %8.2f\n", "parallel recipe (" n " files)", b - a
  printf "%-34s %8.2f\n", "one local convert --jobs", d - c
  printf "%-34s %8.2f\n", "recipe / local", (b - a) / (d - c)
}'
[ "$failed" -eq 0 ] && echo "every output present and correct"
exit "$failed"
