#!/usr/bin/env bash
# Automatic cleaning benchmark: the unattended run (`klarix-cli auto run`) against a manual clean
# of the same categories (`klarix-cli clean IDS --delete --yes`) on the cleaner benchmark's
# realistic junk tree: wall time and peak memory, each on a fresh copy of the tree. The
# unattended run also expands the whole catalogue, takes the lock, writes the history and
# tries to notify; the clean does the first three too. Runnable by hand; not part of the tests.
#
# usage: bench/auto/run.sh [BUILD_DIR]      (default: build/linux)
# SIZES="30000 300000" RUNS=5; trees under build/auto-bench (WORK= elsewhere), removed at the end.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cli="$(realpath "${1:-$here/build/linux}")/klarix-cli"
work="${WORK:-$here/build/auto-bench}"
sizes=(${SIZES:-30000 300000})
runs="${RUNS:-5}"
mkdir -p "$work"
trap '[ "${KEEP_TREES:-0}" = 1 ] || rm -rf "$work"' EXIT

# The categories make_tree.py fills; all five are safe unattended.
ids="chrome temp dev_caches firefox app_caches"

# One run on a fresh copy of tree $1: prints "wall_seconds peak_kib exit_status".
measure() {
  local tree="$1"; shift
  rm -rf "$work/run" && cp -a "$tree" "$work/run"
  local t="$work/run" status=0
  /usr/bin/time -f '%e %M' -o "$work/time.txt" env HOME="$t/home" XDG_CACHE_HOME="$t/cache" \
    XDG_CONFIG_HOME="$t/config" XDG_DATA_HOME="$t/data" TMPDIR="$t/tmp" \
    DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/klarix-bench "$cli" "$@" >/dev/null 2>&1 || status=$?
  echo "$(cat "$work/time.txt") $status"
}

echo "# machine: $(nproc) logical processors, load $(cut -d' ' -f1-3 /proc/loadavg)"
for n in "${sizes[@]}"; do
  tree="$work/t$n"
  [ -d "$tree" ] || python3 "$here/bench/cleaner/make_tree.py" "$tree" "$n" >/dev/null
  sync
  echo "## $n files, $runs runs each (seconds, KiB of peak resident memory)"
  for which in auto clean; do
    walls=() peaks=()
    for ((i = 0; i < runs; i++)); do
      if [ "$which" = auto ]; then
        read -r wall kib status < <(measure "$tree" auto run)
      else
        read -r wall kib status < <(measure "$tree" clean $ids --delete --yes)
      fi
      [ "$status" = 0 ] || { echo "$which exited $status" >&2; exit 1; }
      walls+=("$wall") peaks+=("$kib")
    done
    python3 - "$which" "${walls[*]}" "${peaks[*]}" <<'PY'
import statistics, sys
name, walls, peaks = sys.argv[1], [float(x) for x in sys.argv[2].split()], [int(x) for x in sys.argv[3].split()]
print(f"{name:6} wall median {statistics.median(walls):.3f} s (min {min(walls):.3f}, max {max(walls):.3f}); "
      f"peak median {statistics.median(peaks)} KiB (max {max(peaks)})")
PY
  done
done
