#!/usr/bin/env bash
# The system files scan (klarix-system scan, the tests' build on a prefix) against du -sb over
# exactly the same folders, at two tree sizes. Runnable by hand; not part of the test run.
#
# usage: bench/system/run.sh [BUILD_DIR]      (default: build/linux)
# Trees are made under build/system-bench and removed at the end (KEEP_TREES=1 keeps them).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
program="$(realpath "${1:-$here/build/linux}")/klarix-system-fixture"
work="$here/build/system-bench"
sizes=(${SIZES:-30000 300000})
runs="${RUNS:-10}"
mkdir -p "$work"
cleanup() { [ "${KEEP_TREES:-0}" = 1 ] || rm -rf "$work"; }
trap cleanup EXIT

echo "# machine: $(nproc) logical processors, load $(cut -d' ' -f1-3 /proc/loadavg)"
for n in "${sizes[@]}"; do
  t="$work/t$n"
  [ -d "$t" ] || python3 "$here/bench/system/make_tree.py" "$t" "$n" >/dev/null
  roots=("$t/var/cache/apt/archives" "$t/var/log/journal" "$t/var/lib/systemd/coredump" "$t/var/tmp" "$t/var/crash")
  answer="$(KLARIX_SYSTEM_PREFIX="$t" "$program" scan)"
  echo "## system scan, $n files"
  echo "klarix-system counts $(echo "$answer" | python3 -c 'import json,sys; s=json.load(sys.stdin); print(sum(i["files"] for i in s), "files,", sum(i["bytes"] for i in s), "bytes")'); du -sb: $(du -sbc "${roots[@]}" | tail -1)"
  hyperfine -N -w 2 -r "$runs" --export-markdown "$work/scan-$n.md" \
    -n klarix-system-scan "env KLARIX_SYSTEM_PREFIX=$t $program scan" \
    -n du-sb "du -sb ${roots[*]}" >/dev/null
  cat "$work/scan-$n.md"
done
