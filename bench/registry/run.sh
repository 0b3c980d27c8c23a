#!/usr/bin/env bash
# Times the registry-area commands through klarix-cli on Linux: the startup list and the
# reference scan over a generated desktop-session tree, and the installed-application list over
# this machine's real package database (read only). Needs hyperfine.
#   bench/registry/run.sh [BUILD_DIR] [ENTRIES]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${1:-$here/../../build/linux}"
entries="${2:-2000}"
cli="$build/klarix-cli"
work="$(mktemp -d /tmp/klarix-registry-bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT

python3 "$here/make_fixture.py" "$work" "$entries"
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CONFIG_DIRS="$work/xdg"

echo "issues found: $("$cli" scan_registry | python3 -c 'import json,sys; print(len(json.load(sys.stdin)))')"
echo "startup items: $("$cli" startup_items | python3 -c 'import json,sys; print(len(json.load(sys.stdin)))')"
echo "installed apps: $("$cli" fetch_apps | python3 -c 'import json,sys; print(len(json.load(sys.stdin)))')"
echo "dpkg packages: $(grep -c '^Package:' /var/lib/dpkg/status)"

hyperfine --warmup 2 --runs 15 --export-json "$work/times.json" \
  -n "scan_registry ($entries + $entries entries)" "$cli scan_registry" \
  -n "startup_items ($entries + $((entries / 10)) entries)" "$cli startup_items" \
  -n "fetch_apps (real dpkg database)" "$cli fetch_apps" \
  -n "dpkg-query -W (reference: list all packages)" "dpkg-query -W >/dev/null"
python3 - "$work/times.json" <<'PY'
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print(f"| {r['command']} | {r['median'] * 1000:.1f} ms | {r['min'] * 1000:.1f} ms |")
PY
for command in scan_registry startup_items fetch_apps; do
  /usr/bin/time -f "$command peak RSS: %M KiB" "$cli" "$command" >/dev/null
done
