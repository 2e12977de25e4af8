#!/usr/bin/env bash
# SVG to PNG against rsvg-convert at the same size, and SVGZ against gzip -6,
# with hyperfine (medians) and /usr/bin/time (peak resident memory). The
# documents are generated into the given folder.
#   bench/vector_render.sh PROGRAM FOLDER [runs]
# Goals: render at most 1.15x rsvg-convert's median, its peak at most the
# RGBA buffer (64 MB) + 15 % above the same document drawn at 1x1 (the
# process and the parsed document); SVGZ at most 1.2x gzip -6.
set -euo pipefail
program="$1" dir="$2" runs="${3:-7}"
cd "$dir"
"$program" --make-paths paths.svg
"$program" --make-opaque opaque.svg
"$program" --make-big big.svg 50
sed 's/width="4000" height="4000"/width="1" height="1"/' paths.svg > paths-1x1.svg

# Medians of two hyperfine commands from its JSON export, and their ratio.
medians() {
  node -e '
    const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).results;
    const m = r.map((x) => x.median);
    console.log(`medians: ${m[0].toFixed(3)} s (${r[0].command}) | ${m[1].toFixed(3)} s (${r[1].command}); ratio ${(m[1] / m[0]).toFixed(3)}`);
  ' "$1"
}
peak_kb() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }

for doc in paths opaque; do
  echo "-- $doc.svg to PNG ($( [ $doc = opaque ] && echo 'opaque ground: the peer writes RGB, we write RGBA as required' || echo 'transparent ground: both write RGBA'))"
  hyperfine -N -w 1 -r "$runs" --export-json "$doc.json" \
    "rsvg-convert -w 4000 -h 4000 -o peer-$doc.png $doc.svg" "$program --render $doc.svg ours-$doc.png" >/dev/null
  medians "$doc.json"
done
echo "-- peak resident memory (KB), paths.svg"
base_ours=$(peak_kb "$program" --render paths-1x1.svg tiny.png)
base_peer=$(peak_kb rsvg-convert -o tiny.png paths-1x1.svg)
full_ours=$(peak_kb "$program" --render paths.svg ours-paths.png)
full_peer=$(peak_kb rsvg-convert -w 4000 -h 4000 -o peer-paths.png paths.svg)
echo "ours: $full_ours (1x1: $base_ours, above it $((full_ours - base_ours)))  rsvg-convert: $full_peer (1x1: $base_peer, above it $((full_peer - base_peer)))"
echo "RGBA buffer 62500 KB; goal above 1x1 <= $((62500 * 115 / 100)) KB"
echo "-- where the render's time goes (in process)"
"$program" --phases paths.svg 3
echo "-- SVGZ of a $(($(stat -c %s big.svg) / 1000000)) MB SVG"
hyperfine -w 1 -r "$runs" --export-json svgz.json "gzip -6 -n -c big.svg > peer.svgz" "$program --svgz big.svg ours.svgz" >/dev/null
medians svgz.json
echo "sizes: gzip -6 $(stat -c %s peer.svgz), ours $(stat -c %s ours.svgz); ours peak $(peak_kb "$program" --svgz big.svg ours.svgz) KB"
gzip -dc ours.svgz | cmp -s - big.svg && echo "ours decompresses to the input" || { echo "SVGZ does not decompress to the input"; exit 1; }
