#!/usr/bin/env bash
# The README's pictures of each plug-in, made again from the demo track: a still and a few
# seconds of animated WebP, written to docs/images/. Renders through ./qv (so through qvhost,
# Wine and our textures, as a user's render is) into a temporary folder.
#
#   host/linux/make_previews.sh [SECONDS]     (default 4 s of each, from a lively part of the demo)
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
IMAGES=$ROOT/docs/images
LENGTH=${1:-4}
FPS=30 SIZE=640x360

say() { printf 'qv: previews: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$IMAGES"

for plugin in vortane sallowmere; do
  # Where each starts in the demo: the chords and beat for Vortane's spectrum, the loud bass
  # for Sallowmere's waveform.
  case $plugin in
    vortane) name=Gauge_Vortane start=10.5 ;;
    sallowmere) name=QVP_Sallowmere start=22 ;;
  esac
  first=$(awk -v s="$start" -v f="$FPS" 'BEGIN { printf "%d", s * f }')
  last=$(awk -v s="$start" -v l="$LENGTH" -v f="$FPS" 'BEGIN { printf "%d", (s + l) * f - 1 }')
  say "rendering $name, frames $first-$last at $SIZE"
  "$ROOT/qv" demo --plugin "$plugin" --size "$SIZE" --fps "$FPS" --frames "$first-$last" --out "$WORK" >/dev/null ||
    die "rendering $name failed"
  video=$WORK/$name.mp4
  # The still: the brightest frame of the stretch, as the contact sheet chooses, at full size.
  still=$(python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import contact_sheet as c
v = sys.argv[2]; print(c.choose_tiles(c.frame_scores(v), c.frame_rate(v), 1)[0].frame)' "$ROOT/host/linux" "$video") ||
    die "cannot read $video"
  ffmpeg -loglevel error -nostdin -y -i "$video" -vf "select=eq(n\,$still)" -frames:v 1 \
    -f image2 -c:v png "$WORK/$name.png" || die "cannot take the still of $name"
  # The animation: smaller and at 15 fps, lossy, looping; about half a megabyte.
  ffmpeg -loglevel error -nostdin -y -i "$video" -an -vf "fps=15,scale=480:-2:flags=lanczos" \
    -c:v libwebp_anim -lossless 0 -q:v 70 -compression_level 6 -loop 0 -f webp "$WORK/$name.webp" ||
    die "cannot make the animation of $name"
  mv "$WORK/$name.png" "$IMAGES/$name.png"
  mv "$WORK/$name.webp" "$IMAGES/$name.webp"
  say "$IMAGES/$name.png, $IMAGES/$name.webp ($(du -k "$IMAGES/$name.webp" | cut -f1) KiB)"
done
