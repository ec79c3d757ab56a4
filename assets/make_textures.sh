#!/usr/bin/env bash
# Draws our three textures from formulas with ffmpeg's expression filter: nothing is copied
# from elsewhere. Sizes are powers of two, so the plug-ins load them without scaling.
#
# How the scenes use them decides their design. Every texture is modulated by the vertex
# colour and blended additively: white is "all of the shape's colour", black adds nothing. On
# a GLU cylinder s runs round the circumference and t along the height (t = 0 at the foot,
# the bottom row of the picture); on a quad the picture covers it once, t = 0 along the bottom
# edge. In geq terms s = X/W and t = 1 - Y/H.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/QVplugin/Texture"

draw() {  # name size luminance-expression tint-red tint-green tint-blue
  ffmpeg -loglevel error -y -f lavfi -i "color=black:s=$2:d=1,format=rgb24" \
    -vf "geq=r='clip(($3)*$4,0,255)':g='clip(($3)*$5,0,255)':b='clip(($3)*$6,0,255)'" \
    -frames:v 1 -pix_fmt yuvj444p -q:v 1 "$1"
}

# Narrow bright line at c (as a fraction), of half-width w, in the coordinate v.
line() { echo "exp(-pow(($1-($2))/($3),2))"; }
s='((X+0.5)/W)'
t='(1-(Y+0.5)/H)'

# Vortane.jpg, round each thin spinning tube (about 12 pixels wide at 720 lines, 3 at 180):
# three sharp ribs on a lit body, so the spin shows as stripes crossing the tube; brighter
# towards the top, where the flare sits, with a bright rim at the very top so that the tube
# ends cleanly under it. Average brightness stays high: at 180 lines the tube is its average.
ribs="max(max($(line "$s" 0.1667 0.035),$(line "$s" 0.5 0.035)),$(line "$s" 0.8333 0.035))"
body="(0.42+0.58*$ribs)*(0.6+0.4*$t)"
rim="$(line "$t" 0.975 0.018)"
draw Vortane.jpg 256x256 "255*max($body,$rim)" 0.93 0.97 1.0

# Flare0.jpg, the square above each tube: a small white-hot core, a soft halo, a thin ring and
# a tall thin ray, all black well before the square's edges so the square itself never shows.
# The flares of neighbouring tubes overlap by more than half: a strong sideways ray would add
# up into one horizontal line across the row, so it stays faint.
r='(hypot(X-W/2+0.5,Y-H/2+0.5)/(W/2))'
core="exp(-pow($r*7,2))"
halo="0.45*exp(-pow($r*2.8,2))"
ring="0.35*$(line "$r" 0.5 0.035)"
rays="(0.6*exp(-abs(X-W/2+0.5)/1.2)+0.15*exp(-abs(Y-H/2+0.5)/1.2))*max(0,1-$r*1.25)"
edge="max(0,min(1,(0.96-$r)*8))"
draw Flare0.jpg 128x128 "255*($core+$halo+$ring+$rays)*$edge" 1.0 1.0 1.0

# beam.jpg, one texture for Sallowmere 604's lit tubes (fat: 1.5 wide, 0.375 apart, so four
# overlap) and for the flat quads under them (6 wide, overlapping sixteen deep). Across s a
# bright centre line with three fainter ribs a quarter turn apart: on a quad the centre line is
# the beam under its own tube and the ribs fall exactly on the beams four bars away, on a tube
# they are four ribs round it. Between them almost nothing, so overlapping shapes stay apart.
# Across t a bright rim near each end: the top of a tube and both ends of a beam, so the ends
# of the 33 beams trace the waveform; faint rings between show a tube's height.
centre="$(line "$s" 0.5 0.022)"
side="0.5*max(max($(line "$s" 0.25 0.02),$(line "$s" 0.75 0.02)),max($(line "$s" 0 0.02),$(line "$s" 1 0.02)))"
rings="(0.7+0.3*pow(cos(PI*8*$t),8))"
ends="max($(line "$t" 0.05 0.025),$(line "$t" 0.95 0.025))"
fade="min(1,min($t,1-$t)*40)"
draw beam.jpg 256x256 "255*(0.05+max($centre,$side)*$rings*0.95+0.8*$ends)*$fade" 1.0 0.98 0.94
