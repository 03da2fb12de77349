#!/usr/bin/env bash
# Makes the README's picture of the chart that compares engines (docs/chart-engines.png):
# a copy of the demo workspace with the walk-through's third engine (演示GBK) added and
# seven weeks of daily history of www.example.com's keyword 足球 written for the three
# engines (the third from its first day on, a few days not found by Demo-UTF8), then the
# window rendered on the offscreen platform showing that keyword. Nothing is fetched and
# nothing of the user's is touched (the window's state goes to a temporary directory).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${MORVANE_BUILD_DIR:-$root/build}
out=${1:-$root/docs/chart-engines.png}

if [ ! -x "$build/bin/morvane" ]; then
  bash "$root/scripts/deps.sh"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target morvane
fi

tmp=$(mktemp -d)
window=""
cleanup() {
  if [ -n "$window" ]; then kill "$window" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

ws="$tmp/workspace"
cp -r "$root/demo/workspace" "$ws"
# 演示GBK as the walk-through's wizard saves it: 演示搜索's description on /gbk/.
iconv -f gbk -t utf-8 "$ws/se.xml" >"$tmp/se.utf8"
{
  sed '/<\/SearchEngines>/d' "$tmp/se.utf8"
  sed -n '/<Serach Target="http:\/\/127.0.0.1:18480\/gb\/">/,/<\/Serach>/p' "$tmp/se.utf8" |
    sed 's|18480/gb/|18480/gbk/|g; s|<name>演示搜索</name>|<name>演示GBK</name>|'
  echo '</SearchEngines>'
} | iconv -f utf-8 -t gbk >"$ws/se.xml"

# The history: one run a morning, its minutes and seconds varying; a small fixed
# pseudo-random walk for each engine, so every run of this script draws the same picture.
mkdir -p "$ws/data"
history="$tmp/history.txt"
: >"$history"
seed=7
r=0
next() { # r: the walk's next number from 0 to $1-1
  seed=$(((seed * 1103515245 + 12345) % 2147483648))
  r=$((seed / 65536 % $1))
}
line() { # stamp engine rank
  local page=0
  if [ "$3" -gt 0 ]; then page=$((($3 - 1) / 10 + 1)); fi
  printf '%s|%s|%d|%d\r\n' "$1" "$2" "$3" "$page" >>"$history"
}
a=19 b=11 c=8
for day in $(seq 0 48); do
  next 25; minute=$((5 + r)); next 60
  stamp="$(date -u -d "2026-11-02 +$day days" +%Y-%m-%d)_08:$(printf '%02d:%02d' "$minute" "$r")"
  # 演示搜索 climbs from about 19th to about 4th; Demo-UTF8 wanders round 11th and misses
  # the site on a few days; 演示GBK, added on the 30th day, holds about 7th.
  next 4; a=$((a - r / 2 - (day % 4 == 0 ? 1 : 0) + (r == 0 ? 1 : 0)))
  if [ "$a" -lt 4 ]; then a=4; fi
  line "$stamp" "演示搜索" "$a"
  next 5; b=$((b + r - 2))
  if [ "$b" -lt 8 ]; then b=8; fi
  if [ "$b" -gt 15 ]; then b=15; fi
  case $day in
  11 | 12 | 23) line "$stamp" "Demo-UTF8" 0 ;;
  *) line "$stamp" "Demo-UTF8" "$b" ;;
  esac
  if [ "$day" -ge 29 ]; then
    next 3; c=$((c + r - 1))
    if [ "$c" -lt 6 ]; then c=6; fi
    if [ "$c" -gt 9 ]; then c=9; fi
    line "$stamp" "演示GBK" "$c"
  fi
done
iconv -f utf-8 -t gbk "$history" >"$ws/data/K_www.example.com_足球.dat"

# The window on a 1280x800 offscreen screen, its state in a directory of its own.
printf '{"screens":[{"name":"s","x":0,"y":0,"width":1280,"height":800,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]}' \
  >"$tmp/screen.json"
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
mkdir -p "$tmp/config" "$tmp/runtime"
chmod 700 "$tmp/runtime"
XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/runtime" QT_QPA_PLATFORM="offscreen:configfile=$tmp/screen.json" \
  "$build/bin/morvane" --workspace "$ws" --select "www.example.com|足球" --screenshot "$tmp/shot.png" &
window=$!
for _ in $(seq 1 300); do
  if [ -s "$tmp/shot.png" ]; then break; fi
  sleep 0.1
done
sleep 0.5
kill "$window" 2>/dev/null || true
wait "$window" 2>/dev/null || true
window=""
[ -s "$tmp/shot.png" ] || { echo "chart-screenshot.sh: the window saved no picture" >&2; exit 1; }
cp "$tmp/shot.png" "$out"
echo "saved $out ($(stat -c %s "$out") bytes)"
