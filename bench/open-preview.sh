#!/bin/sh
# The open dialog's preview over a folder of 24-megapixel JPEG files, under
# the offscreen platform: one selection, then eight 30 ms apart (a held
# arrow key), with the time until the last one shows and the peak resident
# memory of each; then three browses through the folder, each ended by
# closing the dialog, with the resident memory 5 s later against the level
# before the dialog.
# usage: bench/open-preview.sh [BUILD_DIR]
# Needs ImageMagick (to make the picture from the seeding photograph).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/release}
folder=/tmp/quillarc-preview-24mp
# The seeding photograph in the shared folder beside the repository (or
# beside the folder of worktrees).
source=$here/../../shared/photos/seeding-5312x2988.jpg
[ -s "$source" ] || source=$here/../../../shared/photos/seeding-5312x2988.jpg
export QT_QPA_PLATFORM=offscreen
mkdir -p "$folder"
[ -s "$folder/photo-0.jpg" ] || convert "$source" -resize '6000x4000!' -quality 90 "$folder/photo-0.jpg"
for i in 1 2 3 4 5 6 7 8 9; do
  [ -e "$folder/photo-$i.jpg" ] || ln "$folder/photo-0.jpg" "$folder/photo-$i.jpg"
done
echo "pictures: $folder/photo-0.jpg to photo-9.jpg ($(identify -format '%w x %h' "$folder/photo-0.jpg"), one file under ten names)"
/usr/bin/time -f "processor time: %U s user, %S s system" \
  "$build/quillarc-open" --preview 3 "$folder"/photo-[0-9].jpg 2>&1 | grep -v '^This plugin\|^QStandardPaths'
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
