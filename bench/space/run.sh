#!/usr/bin/env bash
# The disk map's figures, on Linux, by hand (not part of the test run): the walk that builds the
# tree (klarix-cli space_scan_start) beside du -sb, gdu and ncdu on one tree of FILES files
# (bench/cleaner/make_tree.py), all in one run on a warm page cache; peak memory of each (GNU
# time's maximum resident set); and the first space_children on the root straight after the
# walk, timed inside one process (klarix-space-bench); the map exported for ncdu and opened again
# (space_export, space_import) beside ncdu's own export (-o) and import (-f) of the same tree.
#
#   cmake --build --preset linux --target klarix-cli klarix-space-bench
#   bench/space/run.sh                       # FILES=300000 RUNS=5
#
# The tree lives under $BENCH_ROOT and is deleted at the end; results go to $OUT.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
build="${KLARIX_BUILD:-$repo/build/linux}"
cli="$build/klarix-cli"
timer="$build/klarix-space-bench"
root="${BENCH_ROOT:-$repo/build/space-bench}"
out="${OUT:-$repo/build/space-bench-results}"
files="${FILES:-300000}"
runs="${RUNS:-5}"
for tool in "$cli" "$timer"; do [ -x "$tool" ] || { echo "missing $tool" >&2; exit 1; }; done
for tool in du gdu ncdu /usr/bin/time; do command -v "$tool" > /dev/null || { echo "missing $tool" >&2; exit 1; }; done
mkdir -p "$root" "$out"
# Every map leaves its summary in the application's folder: a scratch one, not the user's.
export XDG_CONFIG_HOME="$root/config"
# KEEP=1 keeps the tree for the next run (making it takes minutes).
[ -n "${KEEP:-}" ] || trap 'rm -rf "$root"' EXIT

tree="$root/tree"
[ -d "$tree" ] || python3 "$repo/bench/cleaner/make_tree.py" "$tree" "$files"
count=$(find "$tree" | wc -l)
echo "== $(nproc) logical processors, load before $(cut -d' ' -f1-3 /proc/loadavg), $count entries" | tee "$out/machine.txt"

timing="$root/time.txt"
declare -A cmd
cmd[klarix]="$cli space_scan_start {\"path\":\"$tree\"}"
cmd[du]="du -sb $tree"
cmd[gdu]="gdu -n -p -s $tree"
tools=(klarix du gdu)

# Every tool once to warm the page cache alike, then the rounds interleaved so that a change of
# load on the shared machine falls on all of them.
for t in "${tools[@]}"; do ${cmd[$t]} > /dev/null 2>&1; done
python3 "$here/ncdu_peak.py" "$tree" > /dev/null
declare -A best peak cpu
for _ in $(seq "$runs"); do
  for t in "${tools[@]}"; do
    /usr/bin/time -o "$timing" -f '%e %M %U %S' ${cmd[$t]} > /dev/null 2>&1
    read -r s m u k < <(tail -1 "$timing")
    c=$(awk "BEGIN{print $u + $k}")
    if [ -z "${cpu[$t]:-}" ] || awk "BEGIN{exit !($c < ${cpu[$t]})}"; then cpu[$t]=$c; fi
    if [ -z "${best[$t]:-}" ] || awk "BEGIN{exit !($s < ${best[$t]})}"; then best[$t]=$s; fi
    if [ -z "${peak[$t]:-}" ] || [ "$m" -gt "${peak[$t]}" ]; then peak[$t]=$m; fi
  done
  read -r s m < <(python3 "$here/ncdu_peak.py" "$tree")
  if [ -z "${best[ncdu]:-}" ] || awk "BEGIN{exit !($s < ${best[ncdu]})}"; then best[ncdu]=$s; fi
  if [ -z "${peak[ncdu]:-}" ] || [ "$m" -gt "${peak[ncdu]}" ]; then peak[ncdu]=$m; fi
done
tools+=(ncdu)

# The totals agree.
k_bytes=$("$cli" space_scan_start "{\"path\":\"$tree\"}" 2>/dev/null | python3 -c 'import json,sys; print(json.load(sys.stdin)["bytes"])')
d_bytes=$(du -sb "$tree" | cut -f1)

list_ms=()
for _ in $(seq "$runs"); do
  list_ms+=("$("$timer" "$tree" | python3 -c 'import json,sys; print("%.3f" % json.load(sys.stdin)["children_ms"])')")
done

# The map for ncdu and back, once each (the walk's figures above are the ones to compare runs by).
read -r k_export k_export_bytes k_import < <("$timer" "$tree" "$root/klarix-export.json" |
  python3 -c 'import json,sys; j=json.load(sys.stdin); print("%.3f %d %.3f" % (j["export_s"], j["export_bytes"], j["import_s"]))')
/usr/bin/time -o "$timing" -f '%e' ncdu -0 -x -o "$root/ncdu-export.json" "$tree"
n_export=$(tail -1 "$timing")
/usr/bin/time -o "$timing" -f '%e' ncdu -0 -f "$root/ncdu-export.json" -o /dev/null
n_import=$(tail -1 "$timing")
n_export_bytes=$(stat -c %s "$root/ncdu-export.json")

{
  echo "load after $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "totals: klarix $k_bytes bytes, du -sb $d_bytes bytes"
  printf '%-8s %10s %12s %12s\n' tool best_s peak_KiB cpu_s
  for t in "${tools[@]}"; do printf '%-8s %10s %12s %12s\n' "$t" "${best[$t]}" "${peak[$t]}" "${cpu[$t]:--}"; done
  awk -v k="${best[klarix]}" -v d="${best[du]}" -v g="${best[gdu]}" \
    'BEGIN{ if (k > 0) printf "speed: %.2fx du -sb, %.2fx gdu\n", d / k, g / k }'
  awk -v k="${peak[klarix]}" -v g="${peak[gdu]}" -v n="${peak[ncdu]}" \
    'BEGIN{ printf "memory: %.2f of gdu, %.2f of ncdu\n", k / g, k / n }'
  echo "first space_children on the root after the walk (ms, each run): ${list_ms[*]}"
  echo "export for ncdu: klarix ${k_export} s (${k_export_bytes} bytes, after the walk), ncdu -o ${n_export} s (${n_export_bytes} bytes, walk included)"
  echo "import: klarix ${k_import} s, ncdu -f (re-exported to /dev/null) ${n_import} s"
} | tee "$out/results.txt"
