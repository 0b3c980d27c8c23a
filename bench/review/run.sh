#!/usr/bin/env bash
# Review benchmark: the first page of category_files against scan_start on a tree where one
# category holds every file, and the peak memory of both at two sizes. Runnable by hand; not
# part of the test run.
#
# usage: bench/review/run.sh [BUILD_DIR]      (default: build/linux)
# Trees are made under build/review-bench and removed at the end (KEEP_TREES=1 keeps them).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cli="$(realpath "${1:-$here/build/linux}")/klarix-cli"
work="$here/build/review-bench"
sizes=(${SIZES:-30000 300000})
runs="${RUNS:-10}"
mkdir -p "$work"
cleanup() { [ "${KEEP_TREES:-0}" = 1 ] || rm -rf "$work"; }
trap cleanup EXIT

peak() {
  /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null 2>&1
  sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt"
}
page='{"id":"chrome","folder":"","offset":0,"limit":100}'
echo "# machine: $(nproc) logical processors, load $(cut -d' ' -f1-3 /proc/loadavg)"
for n in "${sizes[@]}"; do
  t="$work/t$n"
  # Every file in the Chrome cache: one category of n files.
  [ -d "$t" ] || python3 "$here/bench/cleaner/make_tree.py" "$t" "$n" 1.0 >/dev/null
  env_of="env HOME=$t/home XDG_CACHE_HOME=$t/cache XDG_CONFIG_HOME=$t/config XDG_DATA_HOME=$t/data TMPDIR=$t/tmp"
  inner="$t/cache/google-chrome/Default/Cache/Cache_Data"
  inner_page="{\"id\":\"chrome\",\"folder\":\"$inner\",\"offset\":0,\"limit\":100}"
  echo "## one category of $n files: scan against the first page"
  hyperfine -N -w 2 -r "$runs" --export-markdown "$work/page-$n.md" \
    -n scan_start "$env_of $cli scan_start" \
    -n category_files-roots "$env_of $cli category_files '$page'" \
    -n category_files-inner "$env_of $cli category_files '$inner_page'" >/dev/null
  cat "$work/page-$n.md"
  echo "## peak memory, $n files (maximum resident set, KiB)"
  echo "scan_start: $(peak $env_of "$cli" scan_start)"
  echo "category_files roots: $(peak $env_of "$cli" category_files "$page")"
  echo "category_files inner: $(peak $env_of "$cli" category_files "$inner_page")"
done
