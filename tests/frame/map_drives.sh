#!/bin/sh
# Lays out the drives and programs that the file-location tests run against, once for the whole
# run, since every test process shares the one Wine prefix: D: and E: become folders of the
# build, and copies of the probe stand as players and test hosts on C: and E:.
#   map_drives.sh PREFIX PROBE DRIVES
set -eu
prefix=${WINEPREFIX:-$1}
probe=$2
mkdir -p "$3"
drives=$(cd "$3" && pwd)
c="$prefix/drive_c"
rm -rf "$drives" "$c/Apps"
mkdir -p "$drives/d/Work/QVplugin/Texture" "$drives/d/QVplugin/Texture" "$drives/d/pics" \
         "$drives/e/Tools" "$drives/e/lower" "$drives/e/Mixed" \
         "$c/Apps/Host/QVplugin/Texture" "$c/Apps/Host/Other" "$c/Apps/Host/my.textures"
ln -sfn "$drives/d" "$prefix/dosdevices/d:"
ln -sfn "$drives/e" "$prefix/dosdevices/e:"
cp "$probe" "$c/Apps/Host/host.exe"
cp "$probe" "$drives/e/Tools/WDTST.EXE"
cp "$probe" "$drives/e/lower/wdtst.exe"
cp "$probe" "$drives/e/Mixed/WdTsT.eXe"
cp "$probe" "$drives/e/Tools/notwdtst.exe"
# Files that exist; the tests also name some that do not.
: >"$c/Apps/Host/QVplugin/Texture/Vortane.jpg"
: >"$c/Apps/Host/Other/a.png"
: >"$c/Apps/Host/my.textures/readme"
: >"$drives/d/Work/QVplugin/Texture/Vortane.jpg"
: >"$drives/d/QVplugin/Texture/Vortane.jpg"
: >"$drives/d/pics/a.jpg"
