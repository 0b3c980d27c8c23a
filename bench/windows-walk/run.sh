#!/usr/bin/env bash
# The Windows walks under Wine, by hand (not part of the test run), before and after in one run:
# klarix-cli.exe built from $BASE (default a4d8789, main before the walk by listings: the
# "before", in a worktree of its own below build/) and from this checkout (the "after",
# build/windows), timed on one tree of FILES files (bench/cleaner/make_tree.py) kept in the Wine
# user's temp folder:
#   disk map       space_scan_start {"path": tree}
#   scan           scan_start (the temp folder is the tree; the prefix's other folders are empty)
#   review list    category_files {"id": "temp", "folder": "", "offset": 0, "limit": 100}
#   duplicates     find_duplicates {"dir": distinct}: a copy of the tree's shape whose files all
#                  differ in length (make_distinct.py, sparse), outside the temp folder, so that
#                  nothing is read and the time is the finder's walk
# beside the Linux build's disk map of the same tree (build/linux/klarix-cli), Wine's start
# alone, and the floor: list_floor.exe, every folder of the tree listed the way the walk lists it
# with nothing done but counting (what Wine's listing costs by itself). Both Windows builds are
# timed stripped, as the package ships them: with their debug information, a build whose debug
# sections do not start on a page boundary is read whole by Wine's loader (100 MiB and 70 ms more
# at every start, by the chance of the layout). Every timed command runs pinned to CORES (the wineserver too), RUNS rounds with the
# commands interleaved, each timed by GNU time (wall time and the maximum resident set of the
# process; the persistent wineserver's memory is not in it); min and median are reported, with
# the load average before, between rounds and after.
#
#   cmake --build --preset windows --target klarix-cli
#   cmake --build --preset linux --target klarix-cli
#   bench/windows-walk/run.sh            # FILES=300000 RUNS=3 CORES=12-14 BASE=a4d8789
#
# Everything generated lives under $BENCH_ROOT and is deleted at the end (KEEP=1 keeps the trees
# and the "before" build); results go to $OUT.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
after="${KLARIX_WINDOWS_BUILD:-$repo/build/windows}/klarix-cli.exe"
linux="${KLARIX_BUILD:-$repo/build/linux}/klarix-cli"
base="${BASE:-a4d8789}"
files="${FILES:-300000}"
runs="${RUNS:-3}"
cores="${CORES:-12-14}"
root="${BENCH_ROOT:-$repo/build/windows-walk-bench}"
out="${OUT:-$repo/build/windows-walk-bench-results}"
before_tree="$repo/build/windows-walk-before"
[ -f "$after" ] || { echo "missing $after" >&2; exit 1; }
# Without a Linux build the comparison with Linux is left out (said in the results).
[ -x "$linux" ] || { echo "no Linux build at $linux: the Linux figure is left out" >&2; linux=""; }
for tool in /usr/bin/time taskset wine wineserver python3 x86_64-w64-mingw32-strip x86_64-w64-mingw32-g++-posix; do
  command -v "$tool" > /dev/null || { echo "missing $tool" >&2; exit 1; }
done
mkdir -p "$root" "$out"
export KLARIX_WINE_ROOT="$root/wine"
export WINEPREFIX="$KLARIX_WINE_ROOT/prefix"
# Only what this run made is removed: trees or a "before" build kept by an earlier run stay.
made_root=""; made_before=""
[ -d "$root/wine" ] || made_root=1
[ -d "$before_tree" ] || made_before=1
cleanup() {
  wineserver -k > /dev/null 2>&1 || true
  [ -n "${KEEP:-}" ] && return
  [ -z "$made_root" ] || rm -rf "$root"
  [ -z "$made_before" ] || git -C "$repo" worktree remove --force "$before_tree" > /dev/null 2>&1 || true
}
trap cleanup EXIT

# --- the "before" build (ccache shares objects with other builds when it is there) ---------------
launcher=()
if command -v ccache > /dev/null; then
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-/work}" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
[ -d "$before_tree" ] || git -C "$repo" worktree add --detach "$before_tree" "$base" > /dev/null
base_commit=$(git -C "$before_tree" rev-parse --short HEAD)
before="$before_tree/build/windows/klarix-cli.exe"
if [ ! -f "$before" ]; then
  (cd "$before_tree" && cmake --preset windows "${launcher[@]}" > /dev/null &&
    cmake --build --preset windows --target klarix-cli > "$root/before-build.log" 2>&1)
fi

stripped="$root/exe"
mkdir -p "$stripped"
x86_64-w64-mingw32-strip -o "$stripped/before.exe" "$before"
x86_64-w64-mingw32-strip -o "$stripped/after.exe" "$after"
before="$stripped/before.exe"
after="$stripped/after.exe"
floor="$stripped/list_floor.exe"
x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -municode -static -o "$floor" "$here/list_floor.cpp"

# --- the prefix, one pinned server for every run, the trees ---------------------------------------
"$repo/scripts/wine-run" cmd /c exit 0 > /dev/null 2>&1 || true
wineserver -k > /dev/null 2>&1 || true
wineserver -w > /dev/null 2>&1 || true
taskset -c "$cores" wineserver -p < /dev/null > /dev/null 2>&1
user_dir="$WINEPREFIX/drive_c/users/$(id -un)"
tree="$user_dir/Temp/tree"
distinct="$WINEPREFIX/drive_c/distinct"
win_tree="C:\\users\\$(id -un)\\Temp\\tree"
win_distinct="C:\\distinct"
[ -d "$tree" ] || python3 "$repo/bench/cleaner/make_tree.py" "$tree" "$files" > /dev/null
[ -d "$distinct" ] || python3 "$here/make_distinct.py" "$tree" "$distinct" > /dev/null
count=$(find "$tree" -type f | wc -l)
folders=$(find "$tree" -type d | wc -l)
find "$tree" -type f -size +0 -exec cat {} + > /dev/null   # the page cache warm for all alike
find "$distinct" > /dev/null

json() { printf '%s' "$1" | sed 's/\\/\\\\/g'; }
map_args="{\"path\":\"$(json "$win_tree")\"}"
dup_args="{\"dir\":\"$(json "$win_distinct")\"}"
review_args='{"id":"temp","folder":"","offset":0,"limit":100}'
linux_map_args="{\"path\":\"$tree\"}"
wine_run() { "$repo/scripts/wine-run" "$@"; }

{
  echo "== $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc --all) logical processors, timed on $cores"
  echo "tree: $count files, $folders folders; before = $base ($base_commit), after = $(git -C "$repo" rev-parse --short HEAD)"
  echo "workers: Windows build $(taskset -c "$cores" "$repo/scripts/wine-run" cmd /c 'echo %NUMBER_OF_PROCESSORS%' 2> /dev/null | tr -d '\r') processors named, pool sized by the affinity;" \
    "Linux $(taskset -c "$cores" nproc) usable"
  echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
} | tee "$out/machine.txt"

# One timed run: appends "seconds peak_KiB" to $out/$1.times.
timed() {
  local name=$1; shift
  /usr/bin/time -o "$root/t.txt" -f '%e %M' taskset -c "$cores" "$@" > /dev/null 2> "$root/err.txt" ||
    { echo "failed: $name" >&2; tail -3 "$root/err.txt" >&2; }
  tail -1 "$root/t.txt" >> "$out/$name.times"
}
rm -f "$out"/*.times
wine_run cmd /c exit 0 > /dev/null 2>&1   # the server and Wine's own files warm
for ((round = 1; round <= runs; round++)); do
  for side in before after; do
    exe=${!side}
    timed "$side-map" "$repo/scripts/wine-run" "$exe" space_scan_start "$map_args"
    timed "$side-scan" "$repo/scripts/wine-run" "$exe" scan_start
    timed "$side-review" "$repo/scripts/wine-run" "$exe" category_files "$review_args"
    timed "$side-dup" "$repo/scripts/wine-run" "$exe" find_duplicates "$dup_args"
  done
  timed wine-start "$repo/scripts/wine-run" cmd /c exit 0
  timed floor "$repo/scripts/wine-run" "$floor" "$win_tree"
  [ -z "$linux" ] || timed linux-map "$linux" space_scan_start "$linux_map_args"
  echo "load after round $round: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$out/machine.txt"
done

# The figures agree: the same totals before and after, and on Linux; no duplicates found.
totals() { tr -d '\r' | python3 -c 'import json,sys; d=json.load(sys.stdin); print(d["files"], d["bytes"], d["allocated"])'; }
t_before=$(wine_run "$before" space_scan_start "$map_args" 2> /dev/null | totals)
t_after=$(wine_run "$after" space_scan_start "$map_args" 2> /dev/null | totals)
t_linux=-
[ -z "$linux" ] || t_linux=$("$linux" space_scan_start "$linux_map_args" 2> /dev/null | totals)
groups() { tr -d '\r' | python3 -c 'import json,sys; print(len(json.load(sys.stdin)))'; }
g_before=$(wine_run "$before" find_duplicates "$dup_args" 2> /dev/null | groups)
g_after=$(wine_run "$after" find_duplicates "$dup_args" 2> /dev/null | groups)
# The hard-link id set: every file's 16-byte id in a table at most three quarters full.
id_set=$(python3 -c 'import sys; n=int(sys.argv[1]); c=1024
while (n + 1) * 4 > c * 3: c *= 2
print("%d ids: %d slots, %.1f MiB" % (n, c, c * 16 / 2**20))' "$count")

{
  echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "map totals (files bytes allocated): before $t_before | after $t_after | linux $t_linux"
  echo "duplicate sets in the distinct tree: before $g_before, after $g_after"
  echo "id set: $id_set"
  python3 - "$out" <<'EOF'
import statistics, sys
out = sys.argv[1]
def read(name):
    try:
        rows = [line.split() for line in open(f"{out}/{name}.times") if line.strip()]
    except FileNotFoundError:
        return None
    rows = [(float(s), int(k)) for s, k in rows if s.replace('.', '', 1).isdigit()]
    return rows or None
def stats(rows):
    t = [s for s, _ in rows]
    return min(t), statistics.median(t), max(k for _, k in rows) / 1024
print("%-14s %28s %28s %14s" % ("walk", "before min / median (peak)", "after min / median (peak)", "median ratio"))
for w in ("map", "scan", "review", "dup"):
    b, a = read("before-" + w), read("after-" + w)
    if not b or not a:
        continue
    (bm, bmed, bk), (am, amed, ak) = stats(b), stats(a)
    print("%-14s %12.2f / %6.2f s (%4.0f MiB) %12.2f / %6.2f s (%4.0f MiB) %13.2fx"
          % (w, bm, bmed, bk, am, amed, ak, bmed / amed))
s = read("wine-start")
l = read("linux-map")
a = read("after-map")
if s:
    sm, smed, _ = stats(s)
    print("Wine start (cmd /c exit 0, server running): %.2f / %.2f s" % (sm, smed))
f = read("floor")
if f:
    fm, fmed, fk = stats(f)
    print("Wine's listing floor (list_floor.exe, one thread): %.2f / %.2f s (%.0f MiB)" % (fm, fmed, fk))
if l and a and s:
    lm, lmed, lk = stats(l)
    am, amed, _ = stats(a)
    print("Linux disk map: %.2f / %.2f s (%.0f MiB)" % (lm, lmed, lk))
    print("after map / Linux map, medians: %.2fx; with Wine's start taken off: %.2fx"
          % (amed / lmed, (amed - smed) / lmed))
    print("                        minima: %.2fx; with Wine's start taken off: %.2fx"
          % (am / lm, (am - sm) / lm))
EOF
} | tee "$out/results.txt"
