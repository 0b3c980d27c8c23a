#!/usr/bin/env bash
# The duplicate finder's remembered digests: a second search of an unchanged 300,000-file tree,
# and a search after 1 % of the files changed, beside jdupes and rmlint on the same tree in the
# same run. Warm page cache, Linux. Runs by hand; not part of the test run.
#
#   bench/duplicates/run.sh              # uses build/linux/klarix-cli
#   KLARIX_CLI=... RUNS=5 bench/duplicates/run.sh
#
# The timed commands run on cores 12-14 (CORES), apart from other work on the machine. Needs
# hyperfine, jdupes, rmlint, jq, python3 (scripts/setup installs them). Everything generated lives
# under $BENCH_ROOT and is deleted at the end. Results go to $OUT.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
cli="${KLARIX_CLI:-$repo/build/linux/klarix-cli}"
root="${BENCH_ROOT:-$repo/build/duplicates-bench}"
runs="${RUNS:-5}"
cores="${CORES:-12-14}"
out="${OUT:-$repo/build/duplicates-bench-results}"
tree="$root/tree"
mkdir -p "$root" "$out"
trap 'rm -rf "$root"' EXIT
[ -x "$cli" ] || { echo "no klarix-cli at $cli" >&2; exit 1; }
pin=(taskset -c "$cores")
args="{\"dir\":\"$tree\"}"
# Klarix keeps its digests in its own folder: one of the bench's, not the user's.
export XDG_CONFIG_HOME="$root/config" HOME="$root"
mkdir -p "$XDG_CONFIG_HOME"
cache="$XDG_CONFIG_HOME/klarix/duplicate-hashes.bin"

echo "== machine: $(nproc) logical processors, load $(cut -d' ' -f1-3 /proc/loadavg), timed on cores $cores" | tee "$out/machine.txt"
python3 "$here/make_tree.py" "$tree" | tee -a "$out/machine.txt"
du -sh --apparent-size "$tree" | tee -a "$out/machine.txt"
# Files written within two seconds of a search are not remembered (their times could not show
# a change made in the same tick); the tree is older than that by the first search.
sleep 3

# Each tool's sets as sorted lists of sorted paths, so that they can be compared exactly.
compare() {
  python3 - "$1" "$2" "$3" <<'PY'
import json, re, sys
klarix_file, jdupes_file, rmlint_file = sys.argv[1:]
klarix = sorted(sorted(g["files"]) for g in json.load(open(klarix_file)))
jd, cur = [], []
for line in open(jdupes_file):
    line = line.rstrip("\n")
    if line:
        cur.append(line)
    elif cur:
        jd.append(sorted(cur)); cur = []
if cur: jd.append(sorted(cur))
jd.sort()
summary = re.sub(r"\x1b\[[0-9;]*m", "", open(rmlint_file).read())
m = re.search(r"duplicates in (\d+) groups", summary)
print(f"klarix {len(klarix)} groups, jdupes {len(jd)} groups (same sets: {klarix == jd}), rmlint {m.group(1) if m else '?'} groups")
PY
}

# --- the first search fills the cache; the second must agree with it and with jdupes --------
rm -f "$cache"
"${pin[@]}" "$cli" find_duplicates "$args" > "$out/klarix-first.json" 2> "$out/klarix-first.events"
"${pin[@]}" "$cli" find_duplicates "$args" > "$out/klarix-second.json" 2> "$out/klarix-second.events"
tail -1 "$out/klarix-second.events" | tee -a "$out/machine.txt"
jdupes -r "$tree" > "$out/jdupes.txt" 2>/dev/null
cmp -s "$out/klarix-first.json" "$out/klarix-second.json" && echo "second search: same answer as the first" | tee -a "$out/machine.txt"
ls -l "$cache" | tee -a "$out/machine.txt"

# --- unchanged tree: the second search against the peers, in one run ------------------------
hyperfine --warmup 1 --runs "$runs" --export-markdown "$out/unchanged.md" --export-json "$out/unchanged.json" \
  -n "klarix, remembered" "${pin[*]} '$cli' find_duplicates '$args' > /dev/null 2>&1" \
  -n "jdupes -r" "${pin[*]} jdupes -r '$tree' > /dev/null 2>&1"
# The search with nothing remembered, for comparison; then the cache is filled again.
hyperfine --runs 3 --export-markdown "$out/unremembered.md" --export-json "$out/unremembered.json" \
  --prepare "rm -f '$cache'" \
  -n "klarix, nothing remembered" "${pin[*]} '$cli' find_duplicates '$args' > /dev/null 2>&1"
"$cli" find_duplicates "$args" > /dev/null 2>&1
# rmlint takes minutes on this tree: one run, whose summary is its answer.
hyperfine --runs 1 --export-markdown "$out/rmlint.md" --export-json "$out/rmlint.json" \
  -n "rmlint" "${pin[*]} rmlint --hidden -o summary:'$out/rmlint.txt' '$tree' > /dev/null 2>&1"
compare "$out/klarix-second.json" "$out/jdupes.txt" "$out/rmlint.txt" | tee "$out/groups.txt"

# --- 1 % of the files changed (same length and write time, new content) ---------------------
"$cli" find_duplicates "$args" > /dev/null 2>&1
python3 "$here/make_tree.py" "$tree" --change 1 | tee -a "$out/machine.txt"
sleep 3
cp "$cache" "$root/cache-before-change"
hyperfine --runs "$runs" --export-markdown "$out/changed.md" --export-json "$out/changed.json" \
  --prepare "cp '$root/cache-before-change' '$cache'" \
  -n "klarix, 1 % changed" "${pin[*]} '$cli' find_duplicates '$args' > /dev/null 2>&1"
cp "$root/cache-before-change" "$cache"
"${pin[@]}" "$cli" find_duplicates "$args" > "$out/klarix-changed.json" 2> "$out/klarix-changed.events"
tail -1 "$out/klarix-changed.events" | tee -a "$out/machine.txt"
rm -f "$cache"
"$cli" find_duplicates "$args" > "$out/klarix-fresh.json" 2>/dev/null
cmp -s "$out/klarix-changed.json" "$out/klarix-fresh.json" && echo "1 % changed: the same groups as a fresh search" | tee -a "$out/machine.txt"
jdupes -r "$tree" > "$out/jdupes-changed.txt" 2>/dev/null
hyperfine --runs "$runs" --export-markdown "$out/changed-jdupes.md" \
  -n "jdupes -r, 1 % changed" "${pin[*]} jdupes -r '$tree' > /dev/null 2>&1"
compare "$out/klarix-changed.json" "$out/jdupes-changed.txt" /dev/null | tee -a "$out/groups.txt"
cat "$out/unchanged.md" "$out/unremembered.md" "$out/rmlint.md" "$out/changed.md" "$out/changed-jdupes.md"
