#!/usr/bin/env bash
# Start time, by hand (not part of the test run): from starting the program to its first painted
# frame and to its settled first screen, for the Klarix window (build/linux/klarix) beside Baobab,
# a GTK application of about the same size, on the same X server in one run. Also the whole
# window's memory once settled: the proportional set size (PSS) of the program and every process
# it started (WebKit's web and network processes), from /proc/<pid>/smaps_rollup.
#
#   cmake --build --preset linux --target klarix
#   bench/start/run.sh                                   # RUNS=5 SETTLE=6 [BEFORE=dir]
#
# How a frame is judged: the X server's root window is read with xwd as fast as it answers
# (every 15–40 ms here) from just before the start; after SETTLE seconds the last frame is the
# settled screen. "First paint" is the first frame that differs from the empty screen; "shell" is
# the first frame whose top strip (the window's top 80 rows, 980 wide: Klarix's top bar, Baobab's
# header bar) is within 0.5 % of the settled one's; "painted" is the first frame within 0.5 % of
# the settled screen's pixels (ImageMagick compare, fuzz 8 %).
# Both programs start with an empty home and a fresh X server each round, so nothing is cached
# between runs but the page cache.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
build="${KLARIX_BUILD:-$repo/build/linux}"
runs="${RUNS:-5}"
settle="${SETTLE:-6}"
out="${OUT:-$repo/build/start-bench}"
for tool in "$build/klarix" baobab Xvfb xwd compare; do
  command -v "$tool" > /dev/null || { echo "missing $tool" >&2; exit 1; }
done
rm -rf "$out"
mkdir -p "$out"
echo "== $(nproc) logical processors, load before $(cut -d' ' -f1-3 /proc/loadavg)" | tee "$out/machine.txt"

# The PSS and the private memory (pages no other process maps), in KiB, of a process and all its
# descendants. PSS splits each shared page among every process on the machine that maps it, so it
# falls while other WebKit or GTK programs run beside the bench; the private figure does not.
tree_pss() {
  local pids=("$1") i=0 total=0 private=0 kids
  while [ "$i" -lt "${#pids[@]}" ]; do
    kids=$(pgrep -P "${pids[$i]}" || true)
    for k in $kids; do pids+=("$k"); done
    i=$((i + 1))
  done
  for p in "${pids[@]}"; do
    local kb own
    read -r kb own < <(awk '/^Pss:/ {p = $2} /^Private_(Clean|Dirty):/ {o += $2}
      END {print p + 0, o + 0}' "/proc/$p/smaps_rollup" 2>/dev/null || echo "0 0")
    total=$((total + ${kb:-0}))
    private=$((private + ${own:-0}))
  done
  echo "$total $private ${#pids[@]}"
}

# One round: starts "$@" on a fresh X server, records frames, prints
# "first shell painted pss private procs".
round() {
  local name="$1" n="$2"
  shift 2
  local dir="$out/$name-$n" display=":$((70 + n))"
  mkdir -p "$dir/home"
  Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp > /dev/null 2>&1 &
  local xvfb=$!
  for _ in $(seq 50); do DISPLAY=$display xwd -root -silent > /dev/null 2>&1 && break; sleep 0.1; done
  DISPLAY=$display xwd -root -silent > "$dir/empty.xwd"
  local start
  start=$(date +%s%N)
  env -i PATH="$PATH" HOME="$dir/home" DISPLAY="$display" \
    NO_AT_BRIDGE=1 dbus-run-session -- "$@" > "$dir/program.log" 2>&1 &
  local program=$!
  local deadline=$((start + settle * 1000000000)) now
  while now=$(date +%s%N); [ "$now" -lt "$deadline" ]; do
    DISPLAY=$display xwd -root -silent > "$dir/f-$(((now - start) / 1000000)).xwd" 2>/dev/null || true
  done
  # The program itself, not the session bus it was given (both programs get one alike).
  local target
  target=$(for p in $(pgrep -P "$program"); do
    [ "$(cat "/proc/$p/comm" 2>/dev/null)" = dbus-daemon ] || echo "$p"; done | head -1)
  read -r pss private procs < <(tree_pss "${target:-$program}")
  kill -- "$program" 2>/dev/null || true
  pkill -P "$program" 2>/dev/null || true
  wait "$program" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true

  local frames settled first="" shell="" painted=""
  frames=$(ls "$dir" | sed -n 's/^f-\([0-9]*\)\.xwd$/\1/p' | sort -n)
  settled="$dir/f-$(echo "$frames" | tail -1).xwd"
  local limit=$((1280 * 1024 / 200)) strip="980x80+0+0" strip_limit=$((980 * 80 / 200))
  for ms in $frames; do
    local f="$dir/f-$ms.xwd" diff
    if [ -z "$first" ]; then
      diff=$(compare -metric AE "$f" "$dir/empty.xwd" null: 2>&1 || true)
      [ "${diff%%.*}" -gt 0 ] 2>/dev/null && first=$ms
    fi
    if [ -n "$first" ] && [ -z "$shell" ]; then
      diff=$(compare -metric AE -fuzz 8% "$f[$strip]" "$settled[$strip]" null: 2>&1 || true)
      [ "${diff%%.*}" -le "$strip_limit" ] 2>/dev/null && shell=$ms
    fi
    if [ -n "$shell" ]; then
      diff=$(compare -metric AE -fuzz 8% "$f" "$settled" null: 2>&1 || true)
      if [ "${diff%%.*}" -le "$limit" ] 2>/dev/null; then painted=$ms; break; fi
    fi
  done
  convert "$settled" "$out/$name-$n-settled.png"
  rm -f "$dir"/f-*.xwd "$dir/empty.xwd"
  echo "${first:-none} ${shell:-none} ${painted:-none} $pss $private $procs"
}

# BEFORE=<build dir> adds a third program each round: an earlier Klarix build, for a before and
# after taken under the same conditions.
line() { printf '%-8s %5s %10s %10s %12s %10s %12s %6s\n' "$@"; }
line program round "first ms" "shell ms" "painted ms" "PSS KiB" "private KiB" procs | tee "$out/rounds.txt"
for n in $(seq "$runs"); do
  if [ -n "${BEFORE:-}" ]; then
    read -r f s p m u c < <(round before "$n" "$BEFORE/klarix")
    line before "$n" "$f" "$s" "$p" "$m" "$u" "$c" | tee -a "$out/rounds.txt"
  fi
  read -r f s p m u c < <(round klarix "$n" "$build/klarix")
  line klarix "$n" "$f" "$s" "$p" "$m" "$u" "$c" | tee -a "$out/rounds.txt"
  read -r f s p m u c < <(round baobab "$n" baobab)
  line baobab "$n" "$f" "$s" "$p" "$m" "$u" "$c" | tee -a "$out/rounds.txt"
done
echo "== load after $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$out/machine.txt"
echo "settled screens: $out/*-settled.png"
