#!/usr/bin/env bash
# Draws our three textures from formulas with ffmpeg's expression filter: nothing is copied
# from elsewhere. Sizes are powers of two, so the plug-ins load them without scaling. The
# scenes blend additively and tint through the texture, so the pictures are bright and
# neutral where light should show, and black where nothing should be added.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/QVplugin/Texture"

draw() {  # name size red green blue
  ffmpeg -loglevel error -y -f lavfi -i "color=black:s=$2:d=1,format=rgb24" \
    -vf "geq=r='$3':g='$4':b='$5'" -frames:v 1 -pix_fmt yuvj444p -q:v 2 "$1"
}

# Vortane.jpg, wrapped round each tube: four soft bright ribs around the circumference (so
# that the spin shows), a faint cross-hatch of rings along the height, slightly cool.
rib='(0.5+0.5*cos(2*PI*4*X/W))'
ring='(0.85+0.15*cos(2*PI*8*Y/H))'
tube="clip(40+200*$rib*$ring,0,255)"
draw Vortane.jpg 256x256 "$tube*0.92" "$tube*0.96" "$tube"

# Flare0.jpg, the square above each tube: a round glow with a hot core and four thin rays,
# black at every edge so that the square itself never shows.
r='hypot(X-W/2+0.5,Y-H/2+0.5)/(W/2)'
glow="(exp(-pow($r*2.6,2))*220+exp(-pow($r*9,2))*35)"
rays="(exp(-abs(X-W/2+0.5)/1.6)+exp(-abs(Y-H/2+0.5)/1.6))*90*max(0,1-$r)"
flare="clip(($glow+$rays)*max(0,min(1,(1-$r)*4)),0,255)"
draw Flare0.jpg 128x128 "$flare" "$flare" "$flare"

# beam.jpg, the flat quad under each Sallowmere bar: a bright streak along the middle that
# fades to black at both long edges, with a slow shimmer along its length.
across='exp(-pow((Y/H-0.5)*5,2))'
along='(0.85+0.15*cos(2*PI*2*X/W))'
beam="clip(255*$across*$along,0,255)"
draw beam.jpg 256x128 "$beam" "$beam*0.97" "$beam*0.9"
