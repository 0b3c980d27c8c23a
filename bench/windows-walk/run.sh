#!/usr/bin/env bash
# The Windows walks under Wine, by hand (not part of the test run), before and after in one run:
# klarix-cli.exe built from $BASE (default main: the "before", in a worktree of its own below
# build/, built with ccache so it shares objects with the other builds) and from this checkout
# (the "after", build/windows), timed on one tree of FILES files (bench/cleaner/make_tree.py)
# kept in the Wine user's temp folder:
#   disk map       space_scan_start {"path": tree}
#   scan           scan_start (the temp folder is the tree; the prefix's other folders are empty)
#   review list    category_files {"id": "temp", "folder": "", "offset": 0, "limit": 100}
#   duplicates     find_duplicates {"dir": tree}
# beside the Linux build's disk map of the same tree (build/linux/klarix-cli). Best of RUNS wall
# times (hyperfine), peak memory (GNU time's maximum resident set of the Wine process) and the
# machine's load before and after.
#
#   cmake --build --preset windows --target klarix-cli
#   cmake --build --preset linux --target klarix-cli
#   bench/windows-walk/run.sh            # FILES=300000 RUNS=3 WARMUP=1 BASE=main
#
# Everything generated lives under $BENCH_ROOT and is deleted at the end (KEEP=1 keeps the tree
# and the "before" build); results go to $OUT.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
after="${KLARIX_WINDOWS_BUILD:-$repo/build/windows}/klarix-cli.exe"
linux="${KLARIX_BUILD:-$repo/build/linux}/klarix-cli"
base="${BASE:-main}"
files="${FILES:-300000}"
runs="${RUNS:-3}"
warmup="${WARMUP:-1}"
root="${BENCH_ROOT:-$repo/build/windows-walk-bench}"
out="${OUT:-$repo/build/windows-walk-bench-results}"
# The "before" checkout sits as deep below /work as this one, so that with CCACHE_BASEDIR its
# objects are the ones the other builds left in the cache.
before_tree="$repo/build/windows-walk-before"
[ -f "$after" ] || { echo "missing $after" >&2; exit 1; }
# Without a Linux build the comparison with Linux is left out (said in the results).
[ -x "$linux" ] || { echo "no Linux build at $linux: the Linux figure is left out" >&2; linux=""; }
for tool in hyperfine /usr/bin/time ccache wine; do command -v "$tool" > /dev/null || { echo "missing $tool" >&2; exit 1; }; done
mkdir -p "$root" "$out"
export KLARIX_WINE_ROOT="$root/wine"
export WINEPREFIX="$KLARIX_WINE_ROOT/prefix"
# Only what this run made is removed: a tree or "before" build kept by an earlier run stays.
made_root=""; made_before=""
[ -d "$root/wine" ] || made_root=1
[ -d "$before_tree" ] || made_before=1
cleanup() {
  WINEPREFIX="$WINEPREFIX" wineserver -k > /dev/null 2>&1 || true
  [ -n "${KEEP:-}" ] && return
  [ -z "$made_root" ] || rm -rf "$root"
  [ -z "$made_before" ] || git -C "$repo" worktree remove --force "$before_tree" > /dev/null 2>&1 || true
}
trap cleanup EXIT

# --- the "before" build --------------------------------------------------------------------------
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-/work}" CCACHE_NOHASHDIR=1 CCACHE_DIR="${CCACHE_DIR:-/work/.ccache}"
if [ ! -d "$before_tree" ]; then
  git -C "$repo" worktree add --detach "$before_tree" "$base" > /dev/null
fi
base_commit=$(git -C "$before_tree" rev-parse --short HEAD)
(cd "$before_tree" &&
  cmake --preset windows -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache > /dev/null &&
  cmake --build --preset windows --target klarix-cli > "$root/before-build.log" 2>&1)
before="$before_tree/build/windows/klarix-cli.exe"

# --- the tree, in the Wine user's temp folder -----------------------------------------------------
"$repo/scripts/wine-run" cmd /c exit 0 > /dev/null 2>&1 || true
wineserver -p > /dev/null 2>&1 < /dev/null || true   # one server for every run: Wine starts in ~0.5 s
user_dir="$WINEPREFIX/drive_c/users/$(id -un)"
temp="$user_dir/Temp"
tree="$temp/tree"
win_tree="C:\\users\\$(id -un)\\Temp\\tree"
[ -d "$tree" ] || python3 "$repo/bench/cleaner/make_tree.py" "$tree" "$files"
count=$(find "$tree" -type f | wc -l)
find "$tree" -type f -size +0 -exec cat {} + > /dev/null   # the page cache warm for all alike
{
  echo "== $(nproc) logical processors, $count files, before = $base ($base_commit), after = $(git -C "$repo" rev-parse --short HEAD)"
  echo "load before: $(uptime)"
} | tee "$out/machine.txt"

run() { "$repo/scripts/wine-run" "$@"; }
json() { printf '%s' "$1" | sed 's/\\/\\\\/g'; }
map_args="{\"path\":\"$(json "$win_tree")\"}"
dup_args="{\"dir\":\"$(json "$win_tree")\"}"
review_args='{"id":"temp","folder":"","offset":0,"limit":100}'

# Best wall time of $runs runs of one command, in seconds.
best() {
  hyperfine --warmup "$warmup" --runs "$runs" --export-json "$root/h.json" --style none "$1" > /dev/null 2>&1
  python3 -c 'import json,sys; print("%.2f" % min(json.load(open(sys.argv[1]))["results"][0]["times"]))' "$root/h.json"
}
# Peak resident set of one run, in MiB.
peak() {
  /usr/bin/time -o "$root/t.txt" -f '%M' "$@" > /dev/null 2>&1 || true
  tail -1 "$root/t.txt" | awk '{printf "%.0f", $1 / 1024}'
}
q() { printf '%q ' "$@"; }

declare -A line
for side in before after; do
  exe=${!side}
  w="$repo/scripts/wine-run $(q "$exe")"
  line[$side-map]="$(best "$w space_scan_start $(q "$map_args")")"
  line[$side-scan]="$(best "$w scan_start")"
  line[$side-review]="$(best "$w category_files $(q "$review_args")")"
  line[$side-dup]="$(best "$w find_duplicates $(q "$dup_args")")"
  line[$side-map-mem]="$(peak "$repo/scripts/wine-run" "$exe" space_scan_start "$map_args")"
  line[$side-dup-mem]="$(peak "$repo/scripts/wine-run" "$exe" find_duplicates "$dup_args")"
done
line[wine-start]="$(best "$repo/scripts/wine-run cmd /c exit 0")"
line[linux-map]="-"
line[linux-map-mem]="-"
if [ -n "$linux" ]; then
  line[linux-map]="$(best "$(q "$linux") space_scan_start $(q "{\"path\":\"$tree\"}")")"
  line[linux-map-mem]="$(peak "$linux" space_scan_start "{\"path\":\"$tree\"}")"
fi

# The figures agree: the same totals before and after, and on Linux.
totals() { python3 -c 'import json,sys; d=json.load(sys.stdin); print(d["files"], d["bytes"], d["allocated"])'; }
t_before=$(run "$before" space_scan_start "$map_args" 2> /dev/null | tr -d '\r' | totals)
t_after=$(run "$after" space_scan_start "$map_args" 2> /dev/null | tr -d '\r' | totals)
t_linux=-
[ -z "$linux" ] || t_linux=$("$linux" space_scan_start "{\"path\":\"$tree\"}" 2> /dev/null | totals)
# The hard-link id set: every file's 16-byte id in a table at most three quarters full.
id_set=$(python3 -c 'import sys; n=int(sys.argv[1]); c=1024
while (n + 1) * 4 > c * 3: c *= 2
print("%d ids: %d slots, %.1f MiB" % (n, c, c * 16 / 2**20))' "$count")

{
  echo "load after: $(uptime)"
  echo "map totals (files bytes allocated): before $t_before | after $t_after | linux $t_linux"
  printf '%-22s %10s %10s %8s\n' walk before_s after_s speedup
  for w in map scan review dup; do
    awk -v n="$w" -v b="${line[before-$w]}" -v a="${line[after-$w]}" \
      'BEGIN{ printf "%-22s %10s %10s %7.1fx\n", n, b, a, (a > 0 ? b / a : 0) }'
  done
  echo "Wine start (cmd /c exit 0): ${line[wine-start]} s"
  echo "Linux disk map: ${line[linux-map]} s"
  [ -z "$linux" ] || awk -v a="${line[after-map]}" -v l="${line[linux-map]}" -v s="${line[wine-start]}" \
    'BEGIN{ printf "after map / Linux map: %.1fx (%.1fx with Wine start taken off)\n", a / l, (a - s) / l }'
  echo "peak MiB: map before ${line[before-map-mem]} after ${line[after-map-mem]} linux ${line[linux-map-mem]}; duplicates before ${line[before-dup-mem]} after ${line[after-dup-mem]}"
  echo "id set: $id_set"
} | tee "$out/results.txt"
