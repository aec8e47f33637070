#!/usr/bin/env bash
# Makes data/oldfilm.dat, the overlay film of the old-film effect: light grey
# with film grain, dust specks, a gentle flicker and a soft vignette.  It is
# multiplied over the picture, so light areas keep the picture and the dark
# specks and edges darken it.  Needs the ffmpeg command.
set -euo pipefail
out="${1:-$(dirname "$0")/../data/oldfilm.dat}"
tmp="$(mktemp --suffix=.avi)"
trap 'rm -f "$tmp"' EXIT
ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i "color=c=0xE6E6E6:s=160x120:r=12:d=3" \
  -vf "format=yuv420p,noise=c0s=18:c0f=t,geq=lum='if(lt(random(1),0.0006),60,if(lt(random(2),0.0004),235,lum(X,Y)))':cb=128:cr=128,eq=eval=frame:brightness='(random(3)-0.5)*0.06',vignette=angle=PI/5,format=yuv420p" \
  -c:v mpeg4 -q:v 9 -f avi "$tmp"
mv "$tmp" "$out"
trap - EXIT
echo "wrote $out ($(stat -c %s "$out") bytes)"
