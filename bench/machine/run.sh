#!/usr/bin/env bash
# Duplicate finder and shredder against the usual command-line tools, on one generated tree and
# one 256 MiB file, warm page cache, on Linux. Runs by hand; not part of the test run.
#
#   bench/machine/run.sh            # uses build/machine-linux/klarix-cli (an optimised build)
#   KLARIX_CLI=... RUNS=10 bench/machine/run.sh
#
# Needs hyperfine, jdupes, rmlint, fdupes, duff, jq, python3, GNU time and coreutils' shred
# (scripts/setup installs them). Everything generated lives under $BENCH_ROOT and is deleted at
# the end. Results go to $OUT (default: build/machine-bench-results).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
cli="${KLARIX_CLI:-$repo/build/machine-linux/klarix-cli}"
root="${BENCH_ROOT:-$repo/build/machine-bench}"
runs="${RUNS:-5}"
slow_runs="${SLOW_RUNS:-2}"   # fdupes, rmlint and duff take tens of seconds a run
out="${OUT:-$repo/build/machine-bench-results}"
tree="$root/tree"
mkdir -p "$root" "$out"
trap 'rm -rf "$root"' EXIT

[ -x "$cli" ] || { echo "no klarix-cli at $cli" >&2; exit 1; }
args="{\"dir\":\"$tree\"}"

echo "== machine: $(nproc) logical processors, load $(cut -d' ' -f1-3 /proc/loadavg)" | tee "$out/machine.txt"
if [ ! -d "$tree" ]; then
  python3 "$here/make_tree.py" "$tree" 2>&1 | tee -a "$out/machine.txt"
fi
du -sh --apparent-size "$tree" | tee -a "$out/machine.txt"

# --- same answer ----------------------------------------------------------------------------
# Each tool's sets as sorted lists of sorted paths, so that they can be compared exactly.
"$cli" find_duplicates "$args" > "$out/klarix.json"
# (Progress meters go to the error stream; they are dropped.)
jdupes -r "$tree" > "$out/jdupes.txt" 2>/dev/null
fdupes -r -n "$tree" > "$out/fdupes.txt" 2>/dev/null
duff -r -a -z "$tree" > "$out/duff.txt" 2>/dev/null
rmlint --hidden -F -o summary "$tree" > "$out/rmlint.txt" 2>/dev/null
python3 - "$out" <<'EOF' | tee "$out/groups.txt"
import json, re, sys
out = sys.argv[1]
def blocks(path):
    text = open(path).read().strip()
    return sorted(tuple(sorted(l for l in b.split("\n") if l)) for b in text.split("\n\n") if b)
def duff(path):
    groups, current = [], None
    for line in open(path):
        line = line.rstrip("\n")
        if re.match(r"^\d+ files in cluster", line):
            current = []
            groups.append(current)
        elif line:
            current.append(line)
    return sorted(tuple(sorted(g)) for g in groups)
klarix = sorted(tuple(sorted(g["files"])) for g in json.load(open(f"{out}/klarix.json")))
sets = {"jdupes -r": blocks(f"{out}/jdupes.txt"), "fdupes -r -n": blocks(f"{out}/fdupes.txt"),
        "duff -r -a -z": duff(f"{out}/duff.txt")}
print(f"klarix-cli find_duplicates: {len(klarix)} groups")
for name, groups in sets.items():
    print(f"{name}: {len(groups)} groups, same sets as klarix: {groups == klarix}")
summary = open(f"{out}/rmlint.txt").read()
m = re.search(r"duplicates in (\d+) groups", summary)
print(f"rmlint --hidden -F: {m.group(1) if m else '?'} groups (count only: summary output)")
EOF

# --- speed ----------------------------------------------------------------------------------
# Warm cache for all: the tree was just read by every tool.
hyperfine --warmup 1 --runs "$runs" --export-markdown "$out/duplicates.md" \
  --export-json "$out/duplicates.json" \
  -n klarix "'$cli' find_duplicates '$args' > /dev/null" \
  -n jdupes "jdupes -r '$tree' > /dev/null"
hyperfine --runs "$slow_runs" --export-markdown "$out/duplicates-slow.md" \
  --export-json "$out/duplicates-slow.json" \
  -n fdupes "fdupes -r -n '$tree' > /dev/null" \
  -n rmlint "rmlint --hidden -F -o summary '$tree' > /dev/null" \
  -n duff "duff -r -a -z '$tree' > /dev/null"

# Peak resident memory of one run each; GNU time writes to a file of its own, away from the
# tools' progress meters.
peak() {  # NAME COMMAND...
  local name="$1"; shift
  /usr/bin/time -f "%M" -o "$root/peak.txt" "$@" > /dev/null 2>&1 || true
  echo "$name $(tail -1 "$root/peak.txt") KiB"
}
{
  echo "peak resident memory, one run each:"
  peak klarix "$cli" find_duplicates "$args"
  peak jdupes jdupes -r "$tree"
  peak fdupes fdupes -r -n "$tree"
  peak rmlint rmlint --hidden -F -o summary "$tree"
  peak duff duff -r -a -z "$tree"
} | tee "$out/memory.txt"
rm -rf "$tree"

# --- shredder -------------------------------------------------------------------------------
# Each run gets a fresh copy of one random 256 MiB file, written out before the clock starts.
seed="$root/seed.bin"
target="$root/target.bin"
head -c $((256 << 20)) /dev/urandom > "$seed"
prepare="cp '$seed' '$target' && sync '$target'"
hyperfine --runs "$runs" --prepare "$prepare" --export-markdown "$out/shred.md" \
  --export-json "$out/shred.json" \
  -n klarix "'$cli' shred_file '{\"path\":\"$target\"}' > /dev/null" \
  -n shred "shred -n 3 -u '$target'"
{
  eval "$prepare"; peak klarix "$cli" shred_file "{\"path\":\"$target\"}"
  eval "$prepare"; peak shred shred -n 3 -u "$target"
} | tee -a "$out/memory.txt"
echo "results in $out"
