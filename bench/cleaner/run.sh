#!/usr/bin/env bash
# Cleaner benchmark: klarix-cli scan_start against du -sb and gdu over the same junk folders,
# peak memory at two tree sizes, and the clean (delete / Trash) against rm -rf and gio trash on
# fresh copies. Runnable by hand; not part of the test run.
#
# usage: bench/cleaner/run.sh [BUILD_DIR]      (default: build/cleaner-linux)
# Trees are made under build/cleaner-bench (WORK= elsewhere) and removed at the end (KEEP_TREES=1
# keeps them).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cli="$(realpath "${1:-$here/build/cleaner-linux}")/klarix-cli"
work="${WORK:-$here/build/cleaner-bench}"
sizes=(${SIZES:-30000 300000})
runs="${RUNS:-10}"
clean_runs="${CLEAN_RUNS:-5}"
# Which parts to run: any of "scan clean memory".
parts="${PARTS:-scan clean memory}"
has() { case " $parts " in *" $1 "*) return 0 ;; esac; return 1; }
mkdir -p "$work"
cleanup() { [ "${KEEP_TREES:-0}" = 1 ] || rm -rf "$work"; }
trap cleanup EXIT

# The five junk folders of a generated tree, as the rules find them.
roots() {
  local t="$1"
  echo "$t/cache/google-chrome/Default/Cache" "$t/tmp" "$t/home/.npm/_cacache" \
       "$t/cache/mozilla/firefox/abcd.default-release/cache2" "$t/config/Code/Cache"
}
# Maximum resident set size of one run, in KiB.
peak() {
  /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null 2>&1
  sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt"
}
# Wall and processor time of the last peak() run.
last_times() {
  local wall user sys
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time.txt")
  user=$(sed -n 's/.*User time (seconds): //p' "$work/time.txt")
  sys=$(sed -n 's/.*System time (seconds): //p' "$work/time.txt")
  echo "wall $wall, user $user s, sys $sys s"
}
ids='{"ids":["chrome","temp","dev_caches","firefox","app_caches"],"useTrash":false}'
trash_ids='{"ids":["chrome","temp","dev_caches","firefox","app_caches"],"useTrash":true}'
echo "# machine: $(nproc) logical processors, load $(cut -d' ' -f1-3 /proc/loadavg)"
if has scan; then
for n in "${sizes[@]}"; do
  t="$work/t$n"
  [ -d "$t" ] || python3 "$here/bench/cleaner/make_tree.py" "$t" "$n" >/dev/null
  echo "## scan, $n files"
  # Warm the cache, then compare.
  hyperfine -N -w 2 -r "$runs" --export-markdown "$work/scan-$n.md" \
    -n klarix-scan "env HOME=$t/home XDG_CACHE_HOME=$t/cache XDG_CONFIG_HOME=$t/config XDG_DATA_HOME=$t/data TMPDIR=$t/tmp $cli scan_start" \
    -n du-sb "du -sb $(roots "$t")" \
    -n gdu "gdu -n -p $t" >/dev/null
  cat "$work/scan-$n.md"
  echo "## peak memory, $n files (maximum resident set, KiB)"
  echo "klarix-scan: $(peak env HOME="$t/home" XDG_CACHE_HOME="$t/cache" XDG_CONFIG_HOME="$t/config" XDG_DATA_HOME="$t/data" TMPDIR="$t/tmp" "$cli" scan_start)"
  echo "du-sb: $(peak du -sb $(roots "$t"))"
  echo "gdu: $(peak gdu -n -p "$t")"
done

# One category holding 90 % of the largest tree: its folders are shared out between workers.
n="${sizes[-1]}"
t="$work/d$n"
[ -d "$t" ] || python3 "$here/bench/cleaner/make_tree.py" "$t" "$n" 0.9 >/dev/null
echo "## scan, $n files, 90 % of them in one category"
hyperfine -N -w 2 -r "$runs" --export-markdown "$work/scan-dominant-$n.md" \
  -n klarix-scan "env HOME=$t/home XDG_CACHE_HOME=$t/cache XDG_CONFIG_HOME=$t/config XDG_DATA_HOME=$t/data TMPDIR=$t/tmp $cli scan_start" \
  -n du-sb "du -sb $(roots "$t")" >/dev/null
cat "$work/scan-dominant-$n.md"
echo "klarix-scan peak memory (KiB): $(peak env HOME="$t/home" XDG_CACHE_HOME="$t/cache" XDG_CONFIG_HOME="$t/config" XDG_DATA_HOME="$t/data" TMPDIR="$t/tmp" "$cli" scan_start)"
fi

# Cleaning on fresh copies of the smallest tree: the Trash clean, the delete clean, gio trash
# and rm -rf of the same files, side by side in one run.
if has clean; then
n="${sizes[0]}"
t="$work/t$n"
[ -d "$t" ] || python3 "$here/bench/cleaner/make_tree.py" "$t" "$n" >/dev/null
c="$work/copy"
echo "## clean, $n files (fresh copy each run), load $(cut -d' ' -f1-3 /proc/loadavg)"
hyperfine -N -r "$clean_runs" --export-markdown "$work/clean.md" --export-json "$work/clean.json" \
  --prepare "bash -c 'rm -rf $c && cp -a $t $c'" \
  -n klarix-trash "env HOME=$c/home XDG_CACHE_HOME=$c/cache XDG_CONFIG_HOME=$c/config XDG_DATA_HOME=$c/data TMPDIR=$c/tmp $cli clean_categories '$trash_ids'" \
  -n klarix-delete "env HOME=$c/home XDG_CACHE_HOME=$c/cache XDG_CONFIG_HOME=$c/config XDG_DATA_HOME=$c/data TMPDIR=$c/tmp $cli clean_categories '$ids'" \
  -n gio-trash "env HOME=$c/home XDG_DATA_HOME=$c/data bash -c 'find $(roots "$c") -type f -print0 | xargs -0 gio trash'" \
  -n rm-rf "rm -rf $(roots "$c")" >/dev/null
cat "$work/clean.md"
# Processor time beside the wall time: a shared machine's load disturbs it far less.
echo "| command | wall mean | user + sys mean |"
echo "|---|---:|---:|"
python3 -c '
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print("| %s | %.3f s | %.3f s |" % (r["command"], r["mean"], r["user"] + r["system"]))
' "$work/clean.json"
echo "# load after: $(cut -d' ' -f1-3 /proc/loadavg)"
fi

# Peak memory of the clean on the two extreme trees: one folder of a million files, and a chain
# of 10 000 nested folders (far past the path limit) with a file in each; delete and Trash.
# WIDE and DEEP set the sizes.
wide="${WIDE:-1000000}"
deep="${DEEP:-10000}"
has memory && for shape in "wide $wide" "deep $deep"; do
  set -- $shape
  for trash in false true; do
    t="$work/$1"
    rm -rf "$t"
    python3 "$here/bench/cleaner/make_wide_deep.py" "$t" "$1" "$2" >/dev/null
    args="{\"ids\":[\"temp\"],\"useTrash\":$trash}"
    kib=$(peak env HOME="$t/home" XDG_CACHE_HOME="$t/cache" XDG_CONFIG_HOME="$t/config" \
      XDG_DATA_HOME="$t/data" TMPDIR="$t/tmp" "$cli" clean_categories "$args")
    left=$(find "$t/tmp" -type f | wc -l)
    echo "## clean peak memory, $1 tree of $2, useTrash $trash: $kib KiB ($left files left; $(last_times); load $(cut -d' ' -f1 /proc/loadavg))"
    rm -rf "$t"
  done
done
exit 0
