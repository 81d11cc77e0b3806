#!/usr/bin/env bash
# Writes the seed corpus of the EXIF reader's fuzz target into the folder $1: JPEG files made
# by exiftool in both byte orders with the tags the reader takes, plus the APP1 block of each.
set -euo pipefail
out=$1
command -v exiftool >/dev/null || { echo "exiftool is missing (scripts/setup)" >&2; exit 1; }
mkdir -p "$out"
plain="$out/plain.jpg"
# Frame header (16 x 32, one component), scan, end.
printf '\xff\xd8\xff\xc0\x00\x0b\x08\x00\x10\x00\x20\x01\x01\x11\x00\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00\x01\x02\x03\xff\xd9' >"$plain"
tags=(-Make=Canon "-Model=EOS 5D" -Orientation#=6 -XResolution=72 -YResolution=72
      "-DateTimeOriginal=2013:05:17 10:20:30" -ExposureTime=1/125 -FNumber=2.8 -FocalLength=50
      -Flash#=1 -MeteringMode#=5 -ISO=200 -WhiteBalance#=0 "-UserComment=seed"
      -InteropIndex=R98 "-Comment=first")
for order in MM II; do
  seed="$out/full_$order.jpg"
  cp "$plain" "$seed"
  exiftool -q -overwrite_original -ExifByteOrder=$order "${tags[@]}" "$seed"
  seed_date="$out/date_$order.jpg"
  cp "$plain" "$seed_date"
  exiftool -q -overwrite_original -ExifByteOrder=$order "-DateTimeOriginal=2013:05:17 10:20:30" \
    "$seed_date"
  # The APP1 block alone: "Exif\0\0" up to the end of the section.
  python3 - "$seed" "$out/block_$order.bin" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
at = data.index(b'Exif\0\0')
length = data[at - 2] << 8 | data[at - 1]
open(sys.argv[2], 'wb').write(data[at:at - 2 + length])
PY
done
