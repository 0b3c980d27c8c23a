#!/usr/bin/env bash
# Scan of the grown catalogue: klarix-cli scan_start against du -sb over exactly the folders the
# scan reports as roots, and peak memory at two tree sizes. Runnable by hand; not part of the
# test run.
#
# usage: bench/catalogue/run.sh [BUILD_DIR]      (default: build/linux)
# Trees are made under build/catalogue-bench and removed at the end (KEEP_TREES=1 keeps them).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cli="$(realpath "${1:-$here/build/linux}")/klarix-cli"
work="$here/build/catalogue-bench"
sizes=(${SIZES:-30000 300000})
runs="${RUNS:-10}"
mkdir -p "$work"
cleanup() { [ "${KEEP_TREES:-0}" = 1 ] || rm -rf "$work"; }
trap cleanup EXIT

scan() {
  local t="$1"
  shift
  "$@" env HOME="$t/home" XDG_CACHE_HOME="$t/cache" XDG_CONFIG_HOME="$t/config" \
    XDG_DATA_HOME="$t/data" TMPDIR="$t/tmp" "$cli" scan_start 2>/dev/null
}
# Maximum resident set size of one run, in KiB.
peak() {
  /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null 2>&1
  sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt"
}
echo "# machine: $(nproc) logical processors, load $(cut -d' ' -f1-3 /proc/loadavg)"
for n in "${sizes[@]}"; do
  t="$work/t$n"
  [ -d "$t" ] || python3 "$here/bench/catalogue/make_tree.py" "$t" "$n" >/dev/null
  # The folders the scan walks, as it reports them (no file-pattern roots and no spaces in this
  # tree, so they can be handed to du as they are).
  mapfile -t roots < <(scan "$t" | python3 -c '
import json, sys
for c in json.load(sys.stdin)["categories"]:
    for r in c["roots"]:
        print(r)')
  summary="$(scan "$t")"
  echo "## scan, $n files, ${#roots[@]} roots in $(echo "$summary" | python3 -c 'import json,sys; print(sum(1 for c in json.load(sys.stdin)["categories"] if c["files"]))') categories"
  echo "klarix counts $(echo "$summary" | python3 -c 'import json,sys; s=json.load(sys.stdin); print(s["total_files"], "files,", s["total_bytes"], "bytes")'); du -sb: $(du -sbc "${roots[@]}" | tail -1)"
  hyperfine -N -w 2 -r "$runs" --export-markdown "$work/scan-$n.md" \
    -n klarix-scan "env HOME=$t/home XDG_CACHE_HOME=$t/cache XDG_CONFIG_HOME=$t/config XDG_DATA_HOME=$t/data TMPDIR=$t/tmp $cli scan_start" \
    -n du-sb "du -sb ${roots[*]}" >/dev/null
  cat "$work/scan-$n.md"
  echo "## peak memory, $n files (maximum resident set, KiB)"
  echo "klarix-scan: $(peak env HOME="$t/home" XDG_CACHE_HOME="$t/cache" XDG_CONFIG_HOME="$t/config" XDG_DATA_HOME="$t/data" TMPDIR="$t/tmp" "$cli" scan_start)"
  echo "du-sb: $(peak du -sb "${roots[@]}")"
done
