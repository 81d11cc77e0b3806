#!/usr/bin/env bash
# Thumbnail benchmark: a 12 MP JPEG (4000 x 3000) to 160 x 120, our thumbnail layer against
#   vipsthumbnail (libvips-tools), exact size, quality 75, and
#   djpeg -scale 1/8 (decoding at 1/8 only: a floor that neither scales nor encodes),
# each a fresh process, alternating for ROUNDS rounds; prints medians of the wall time and the
# peak memory, and our ratios to each. Installs its own tools (libvips-tools,
# libjpeg-turbo-progs) when they are missing. Sizes: WIDTH, HEIGHT, ROUNDS.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
# Quick: a small picture, one round.
[ -n "$QUICK" ] && : "${ROUNDS:=1}" "${PICTURE_WIDTH:=800}" "${PICTURE_HEIGHT:=600}"
ROUNDS=${ROUNDS:-9}
PICTURE_WIDTH=${PICTURE_WIDTH:-4000}
PICTURE_HEIGHT=${PICTURE_HEIGHT:-3000}
WIDTH=${WIDTH:-160}
HEIGHT=${HEIGHT:-120}

need=()
command -v vipsthumbnail >/dev/null || need+=(libvips-tools)
command -v djpeg >/dev/null || need+=(libjpeg-turbo-progs)
if [ ${#need[@]} -gt 0 ] && [ -n "$QUICK" ]; then
  echo "quick run: ${need[*]} missing, only our thumbnail is made"
elif [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

cmake --build build --target vardel_bench_thumb >/dev/null
bench=$(pwd)/build/bench/thumb_bench

work=$(mktemp -d /tmp/vardel-thumb-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "== preparing a $PICTURE_WIDTH x $PICTURE_HEIGHT picture"
python3 - "$work/picture.ppm" "$PICTURE_WIDTH" "$PICTURE_HEIGHT" <<'PY'
import sys, random
w, h = int(sys.argv[2]), int(sys.argv[3])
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

# A 16 x 16 picture: what each program spends on its start alone (loading its libraries and,
# for vipsthumbnail, starting libvips), subtracted to compare the work itself.
printf 'P6\n16 16\n255\n' > "$work/tiny.ppm"
head -c 768 /dev/urandom >> "$work/tiny.ppm"
cjpeg -quality 90 -outfile "$work/tiny.jpg" "$work/tiny.ppm"

have_vips=$(command -v vipsthumbnail >/dev/null && echo 1 || true)
run() {  # name, then the command
  local name=$1
  shift
  "$bench" measure "$@" >> "$work/$name.txt"
}
for round in $(seq "$ROUNDS"); do
  for size in "" tiny; do
    picture=$work/picture.jpg
    [ -n "$size" ] && picture=$work/tiny.jpg
    # Each size its own outputs: the large picture's thumbnails are shown below.
    run "ours$size" "$bench" thumb "$picture" "$WIDTH" "$HEIGHT" "$work/ours$size.jpg"
    [ -n "$have_vips" ] &&
      run "vips$size" vipsthumbnail "$picture" --size "${WIDTH}x${HEIGHT}!" -o "$work/vips$size.jpg[Q=75]"
    run "djpeg$size" djpeg -scale 1/8 -outfile "$work/djpeg.ppm" "$picture"
  done
done
names="ours djpeg"
[ -n "$have_vips" ] && names="ours vips djpeg"
rdjpgcom -verbose "$work/ours.jpg" | grep "JPEG image is"
if [ -n "$have_vips" ]; then
  rdjpgcom -verbose "$work/vips.jpg" | grep "JPEG image is"
fi

declare -A time peak start work
declare -A label=([ours]="ours" [vips]="vipsthumbnail" [djpeg]="djpeg -scale 1/8")
for name in $names; do
  time[$name]=$(cut -d' ' -f1 "$work/$name.txt" | median)
  peak[$name]=$(cut -d' ' -f2 "$work/$name.txt" | median)
  start[$name]=$(cut -d' ' -f1 "$work/${name}tiny.txt" | median)
  work[$name]=$(awk -v t="${time[$name]}" -v s="${start[$name]}" 'BEGIN { printf "%.4f", t - s }')
done
echo "== ${WIDTH} x ${HEIGHT} from ${PICTURE_WIDTH} x ${PICTURE_HEIGHT}, medians of $ROUNDS alternating runs"
echo "(start: the same program on a 16 x 16 picture; work: seconds minus start)"
printf "%-22s %10s %10s %10s %14s\n" run seconds start work "peak KiB"
for name in $names; do
  printf "%-22s %10s %10s %10s %14s\n" "${label[$name]}" "${time[$name]}" "${start[$name]}" \
    "${work[$name]}" "${peak[$name]}"
done
for name in $names; do
  [ "$name" = ours ] && continue
  awk -v n="${label[$name]}" -v o="${time[ours]}" -v r="${time[$name]}" -v ow="${work[ours]}" \
      -v rw="${work[$name]}" -v om="${peak[ours]}" -v rm="${peak[$name]}" 'BEGIN {
    printf "ours / %-17s time %.2f, work without the start %.2f, peak memory %.2f\n", n ":",
      o / r, (rw > 0 ? ow / rw : 0), om / rm }'
done
