#!/usr/bin/env bash
# Thumbnail benchmark: a 12 MP JPEG (4000 x 3000) to 160 x 120, our thumbnail layer against
#   vipsthumbnail (libvips-tools), exact size, quality 75, and
#   djpeg -scale 1/8 (decoding at 1/8 only: a floor that neither scales nor encodes),
# each a fresh process, alternating for ROUNDS rounds; prints medians of the wall time and the
# peak memory, and our ratios to each. Installs its own tools (libvips-tools,
# libjpeg-turbo-progs) when they are missing. Sizes: WIDTH, HEIGHT, ROUNDS.
set -euo pipefail
cd "$(dirname "$0")/.."
ROUNDS=${ROUNDS:-9}
WIDTH=${WIDTH:-160}
HEIGHT=${HEIGHT:-120}

need=()
command -v vipsthumbnail >/dev/null || need+=(libvips-tools)
command -v djpeg >/dev/null || need+=(libjpeg-turbo-progs)
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

mkdir -p build/bench
c++ -O2 -std=c++20 -I. bench/thumb_bench.cpp service/thumb/jpeg_codec.cpp \
  service/thumb/box_scaler.cpp service/state/globals.cpp -ljpeg -o build/bench/thumb_bench
bench=$(pwd)/build/bench/thumb_bench

work=$(mktemp -d /tmp/vardel-thumb-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "== preparing a 4000 x 3000 picture"
python3 - "$work/picture.ppm" <<'PY'
import sys, random
w, h = 4000, 3000
random.seed(7)
row = bytearray(w * 3)
with open(sys.argv[1], "wb") as out:
    out.write(b"P6\n%d %d\n255\n" % (w, h))
    for y in range(h):
        for x in range(w):
            n = random.randrange(24)
            row[3 * x] = (x * 255 // w + n) & 255
            row[3 * x + 1] = (y * 255 // h + n) & 255
            row[3 * x + 2] = ((x ^ y) >> 4) & 255
        out.write(row)
PY
cjpeg -quality 90 -outfile "$work/picture.jpg" "$work/picture.ppm"
rm "$work/picture.ppm"
ls -l "$work/picture.jpg" | awk '{ printf "picture: %d bytes\n", $5 }'
cat "$work/picture.jpg" > /dev/null

run() {  # name, then the command
  local name=$1
  shift
  "$bench" measure "$@" >> "$work/$name.txt"
}
for round in $(seq "$ROUNDS"); do
  run ours "$bench" thumb "$work/picture.jpg" "$WIDTH" "$HEIGHT" "$work/ours.jpg"
  run vips vipsthumbnail "$work/picture.jpg" --size "${WIDTH}x${HEIGHT}!" -o "$work/vips.jpg[Q=75]"
  run djpeg djpeg -scale 1/8 -outfile "$work/djpeg.ppm" "$work/picture.jpg"
done
rdjpgcom -verbose "$work/ours.jpg" | grep "JPEG image is"
rdjpgcom -verbose "$work/vips.jpg" | grep "JPEG image is"

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
declare -A time peak
for name in ours vips djpeg; do
  time[$name]=$(cut -d' ' -f1 "$work/$name.txt" | median)
  peak[$name]=$(cut -d' ' -f2 "$work/$name.txt" | median)
done
echo "== ${WIDTH} x ${HEIGHT} from 12 MP, medians of $ROUNDS alternating runs"
printf "%-22s %10s %14s\n" run seconds "peak KiB"
printf "%-22s %10s %14s\n" "ours" "${time[ours]}" "${peak[ours]}"
printf "%-22s %10s %14s\n" "vipsthumbnail" "${time[vips]}" "${peak[vips]}"
printf "%-22s %10s %14s\n" "djpeg -scale 1/8" "${time[djpeg]}" "${peak[djpeg]}"
awk -v o="${time[ours]}" -v v="${time[vips]}" -v d="${time[djpeg]}" \
    -v om="${peak[ours]}" -v vm="${peak[vips]}" -v dm="${peak[djpeg]}" 'BEGIN {
  printf "ours / vipsthumbnail: time %.2f, peak memory %.2f\n", o / v, om / vm
  printf "ours / djpeg 1/8:     time %.2f, peak memory %.2f\n", o / d, om / dm
}'
