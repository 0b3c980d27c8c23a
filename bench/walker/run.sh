#!/usr/bin/env bash
# The walker's figures, on Linux, by hand (not part of the test run):
#  1. find_duplicates on 100,000 files of one size (16 bytes) beside jdupes and fdupes;
#  2. peak memory (GNU time, maximum resident set) of scan_start and find_duplicates on one
#     folder of WIDE empty entries and on a chain of DEEP nested folders.
#
#   bench/walker/run.sh                    # uses build/linux/klarix-cli
#   KLARIX_CLI=... WIDE=1000000 DEEP=10000 SAME=100000 RUNS=3 bench/walker/run.sh
#
# Everything generated lives under $BENCH_ROOT and is deleted at the end; results go to $OUT.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
cli="${KLARIX_CLI:-$repo/build/linux/klarix-cli}"
root="${BENCH_ROOT:-$repo/build/walker-bench}"
out="${OUT:-$repo/build/walker-bench-results}"
wide_count="${WIDE:-1000000}"
deep_levels="${DEEP:-10000}"
same_count="${SAME:-100000}"
runs="${RUNS:-3}"
mkdir -p "$root" "$out"
trap 'rm -rf "$root"' EXIT
[ -x "$cli" ] || { echo "no klarix-cli at $cli" >&2; exit 1; }

echo "== $(nproc) logical processors, load $(cut -d' ' -f1-3 /proc/loadavg)" | tee "$out/machine.txt"

timing="$root/time.txt"
# Best of $runs wall-clock seconds of a command.
best() {
  local best_s="" s
  for _ in $(seq "$runs"); do
    /usr/bin/time -o "$timing" -f '%e' "$@" > /dev/null 2>&1 || true
    s=$(tail -1 "$timing")
    if [ -z "$best_s" ] || awk "BEGIN{exit !($s < $best_s)}"; then best_s=$s; fi
  done
  echo "$best_s"
}
# Peak resident set in KiB of one run.
peak() { /usr/bin/time -o "$timing" -f '%M' "$@" > /dev/null 2>&1 || true; tail -1 "$timing"; }

# --- 1. one size, many files ------------------------------------------------------------------
same="$root/same"
python3 "$here/make_trees.py" same "$same" "$same_count"
find "$same" -type f -exec cat {} + > /dev/null   # warm the page cache for every tool alike
k=$(best "$cli" find_duplicates "{\"dir\":\"$same\"}")
j=$(best jdupes -r -q "$same")
f=$(best fdupes -r -q "$same")
groups_k=$("$cli" find_duplicates "{\"dir\":\"$same\"}" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)))')
groups_j=$(jdupes -r -q "$same" | awk 'BEGIN{g=0;n=0} /^$/{if(n)g++;n=0;next}{n++} END{if(n)g++; print g}')
echo "same-size $same_count files: klarix ${k}s ($groups_k groups), jdupes ${j}s ($groups_j groups), fdupes ${f}s" | tee "$out/same-size.txt"
rm -rf "$same"

# --- 2. memory ------------------------------------------------------------------------------
# The scan reads the temporary folder from TMPDIR; the other folders point at empty scratch.
scan_peak() {
  local tmp="$1" home="$root/home"
  mkdir -p "$home"
  env HOME="$home" XDG_CACHE_HOME="$home/c" XDG_CONFIG_HOME="$home/g" XDG_DATA_HOME="$home/d" \
    TMPDIR="$tmp" /usr/bin/time -o "$timing" -f '%M' "$cli" scan_start > /dev/null 2>&1 || true
  tail -1 "$timing"
}

wide="$root/wide/tmp"
python3 "$here/make_trees.py" wide "$wide" "$wide_count"
echo "wide folder, $wide_count entries: scan_start $(scan_peak "$wide") KiB, find_duplicates $(peak "$cli" find_duplicates "{\"dir\":\"$wide\"}") KiB, du -s $(peak du -s "$wide") KiB" | tee "$out/wide.txt"
rm -rf "$root/wide"

deep="$root/deep/tmp"
python3 "$here/make_trees.py" deep "$deep" "$deep_levels"
echo "deep chain, $deep_levels levels: scan_start $(scan_peak "$deep") KiB, find_duplicates $(peak "$cli" find_duplicates "{\"dir\":\"$deep\"}") KiB, du -s $(peak du -s "$deep") KiB" | tee "$out/deep.txt"
# rm -rf copes with any depth.
