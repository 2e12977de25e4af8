#!/usr/bin/env bash
# CBR repacking: a generated 2 GiB CBR of 512 stored 4 MiB pages to CBZ and
# to CBT in the conversion helper (the process convert_cbr_archive runs),
# against bsdtar writing the same stored ZIP and GNU tar from the same RAR,
# with hyperfine. Before each run the outputs are removed and the disk is
# synced, so no run pays for another's write-back. Goal: at most 1.2x
# bsdtar's median, the helper's peak RSS under 64 MiB.
#   bench/comic_repack.sh [runs]   (MORVANE_EXE: the executable; TMPDIR: room for ~4.5 GiB)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-5}"
exe="${MORVANE_EXE:-$here/build/release/morvane}"
[ -x "$exe" ] || { echo "build first: scripts/setup" >&2; exit 1; }
for tool in hyperfine bsdtar node; do
  command -v "$tool" >/dev/null || { echo "comic repacking bench skipped: $tool is missing"; exit 0; }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The CBR, one output at a time and some slack, in KiB.
need=$((4608 * 1024))
free="$(df -Pk "$work" | awk 'NR == 2 { print $4 }')"
if [ "$free" -lt "$need" ]; then
  echo "comic repacking bench skipped: $((free / 1024)) MiB free in $work, needs $((need / 1024)) MiB"
  exit 0
fi

mkdir -p "$here/build/bench"
g++ -O2 -std=c++20 -o "$here/build/bench/comic_cbr" "$here/bench/comic_cbr.cpp" -lz
in="$work/in.cbr"
out="$work/out"
mkdir "$out"
"$here/build/bench/comic_cbr" "$in" 512 4
echo "input: $(du -m "$in" | cut -f1) MiB, 512 pages"

status=0
for format in cbz cbt; do
  request="{\"format\":\"$format\",\"input\":\"$in\",\"kind\":\"comic\"}"
  helper="env TMPDIR=$out $exe --conversion-helper '$request'"
  if [ "$format" = cbz ]; then
    bare="bsdtar -c --format zip --options zip:compression=store -f $out/bare.cbz @$in"
  else
    bare="bsdtar -c --format gnutar -f $out/bare.cbt @$in"
  fi

  # One checked run first: the helper's answer, its pages and its peak memory.
  answer="$(/usr/bin/time -o "$work/rss" -f %M env TMPDIR="$out" "$exe" --conversion-helper "$request")"
  made="$(ls "$out"/vessa-temp-*."$format")"
  pages="$(bsdtar -tf "$made" | wc -l)"
  rss_kib="$(cat "$work/rss")"
  rm -f "$out"/*
  answer="${answer#*\"Ok\":}"
  echo "== $format: ${answer%\}}"
  echo "$format: $pages pages readable by bsdtar; helper peak RSS $((rss_kib / 1024)) MiB (goal: under 64 MiB)"
  [ "$pages" = 512 ] || { echo "$format: expected 512 pages" >&2; status=1; }
  [ "$rss_kib" -lt $((64 * 1024)) ] || status=1

  hyperfine -w 1 -r "$runs" --prepare "rm -f $out/*; sync" --export-json "$work/$format.json" \
    -n "helper $format" "$helper" -n "bsdtar $format" "$bare"
  node -e '
    const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).results;
    const [ours, bare] = r.map((x) => x.median);
    console.log(`${process.argv[2]}: helper ${ours.toFixed(2)} s, bsdtar ${bare.toFixed(2)} s (medians): ${(ours / bare).toFixed(3)}x (goal: at most 1.2x)`);
    process.exit(ours / bare <= 1.2 ? 0 : 1);
  ' "$work/$format.json" "$format" || status=1
  rm -f "$out"/*
done
exit "$status"
