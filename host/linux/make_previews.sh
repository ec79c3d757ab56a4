#!/usr/bin/env bash
# The README's pictures of each plug-in, made again from the demo track: a still and a few
# seconds of animated WebP, written to docs/images/ (or FOLDER). Renders through ./qv (so through
# qvhost, Wine and our textures, as a user's render is) into a temporary folder.
#
#   host/linux/make_previews.sh [SECONDS [FOLDER]]   (default 4 s of each, from a lively part of the demo)
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
LINUX=$ROOT/host/linux
LENGTH=${1:-4}
IMAGES=${2:-$ROOT/docs/images}
FPS=30 SIZE=640x360

say() { printf 'qv: previews: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

[[ $LENGTH =~ ^[0-9]+(\.[0-9]+)?$ ]] && awk -v l="$LENGTH" 'BEGIN { exit !(l > 0 && l <= 10) }' ||
  die "SECONDS '$LENGTH' is not a number of seconds above 0, at most 10"

# Where each starts in the demo: the chords and beat for Vortane's spectrum, the loud bass for
# Sallowmere's waveform; a plug-in of ours not named here from the start.
start_of() {
  case $1 in
    Gauge_Vortane) echo 10.5 ;;
    QVP_Sallowmere) echo 22 ;;
    *) echo 0 ;;
  esac
}

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$IMAGES"

plugins=$(python3 "$LINUX/qvnames.py" plugins) || die "cannot list our plug-ins"
while read -r name word; do
  start=$(start_of "$name")
  first=$(awk -v s="$start" -v f="$FPS" 'BEGIN { printf "%d", s * f }')
  last=$(awk -v s="$start" -v l="$LENGTH" -v f="$FPS" 'BEGIN { printf "%d", (s + l) * f - 1 }')
  say "rendering $name, frames $first-$last at $SIZE"
  "$ROOT/qv" demo --plugin "$word" --size "$SIZE" --fps "$FPS" --frames "$first-$last" --out "$WORK" >/dev/null ||
    die "rendering $name failed"
  video=$WORK/$name.mp4
  # The still: the brightest frame of the stretch, as the contact sheet chooses, at full size.
  still=$(python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import contact_sheet
print(contact_sheet.brightest_frame_of(sys.argv[2]))' "$LINUX" "$video") || die "cannot judge the frames of $video"
  ffmpeg -loglevel error -nostdin -y -i "$video" -vf "select=eq(n\,$still)" -frames:v 1 \
    -f image2 -c:v png "$WORK/$name.png" || die "cannot take the still of $name"
  # The animation: smaller and at 15 fps, lossy, looping; about half a megabyte.
  ffmpeg -loglevel error -nostdin -y -i "$video" -an -vf "fps=15,scale=480:-2:flags=lanczos" \
    -c:v libwebp_anim -lossless 0 -q:v 70 -compression_level 6 -loop 0 -f webp "$WORK/$name.webp" ||
    die "cannot make the animation of $name"
  mv "$WORK/$name.png" "$IMAGES/$name.png"
  mv "$WORK/$name.webp" "$IMAGES/$name.webp"
  say "$IMAGES/$name.png, $IMAGES/$name.webp ($(du -k "$IMAGES/$name.webp" | cut -f1) KiB)"
done <<<"$plugins"
