#!/usr/bin/env bash
# Makes the README's picture of the window (docs/screenshot.png): a copy of the demo
# workspace with a third engine that answers every query with "not found" (HTTP 404), five
# collection runs by morvane-cli, then the window on a virtual display showing the rank
# chart of www.example.com's keyword 足球. Nothing of the user's is touched.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${MORVANE_BUILD_DIR:-$root/build}
out=${1:-$root/docs/screenshot.png}

bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target morvane morvane-cli morvane-demo-engine morvane-mdb-reader

tmp=$(mktemp -d)
engine=""
cleanup() {
  if [ -n "$engine" ]; then kill "$engine" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# The demo engine on a free port; the copied catalogue is pointed at it.
"$build/bin/morvane-demo-engine" --port 0 >"$tmp/engine.out" &
engine=$!
for _ in $(seq 1 50); do
  if grep -q "listening on" "$tmp/engine.out"; then break; fi
  sleep 0.1
done
port=$(sed -n 's/.*listening on 127.0.0.1:\([0-9]*\).*/\1/p' "$tmp/engine.out")
[ -n "$port" ] || { echo "screenshot.sh: the demo engine did not start" >&2; exit 1; }

ws="$tmp/workspace"
cp -r "$root/demo/workspace" "$ws"
# A third engine whose pages are gone: every one of its queries fails.
offline=$(printf '\t<Serach Target="http://127.0.0.1:18480/offline/">\n\t\t<name>离线引擎</name>\n\t\t<charset>GB2312</charset>\n\t\t<site>\n\t\t\t<url>http://127.0.0.1:18480/offline/s?wd=site%%3A{$SITE}</url>\n\t\t\t<regexpr>x</regexpr>\n\t\t</site>\n\t\t<link>\n\t\t\t<url>http://127.0.0.1:18480/offline/s?wd=link%%3A{$SITE}</url>\n\t\t\t<regexpr>x</regexpr>\n\t\t</link>\n\t\t<keyword>\n\t\t\t<url>http://127.0.0.1:18480/offline/s?wd={$KEYWORD}&amp;pn={$COUNT}</url>\n\t\t\t<regexpr>x</regexpr>\n\t\t\t<page>1</page>\n\t\t</keyword>\n\t</Serach>\n' | iconv -f utf-8 -t gbk)
{
  sed '/<\/SearchEngines>/d' "$ws/se.xml"
  printf '%s\n</SearchEngines>\n' "$offline"
} >"$ws/se.xml.new"
mv "$ws/se.xml.new" "$ws/se.xml"
sed -i "s/127\.0\.0\.1:18480/127.0.0.1:$port/g" "$ws/se.xml"

export MORVANE_ASSUME_ONLINE=1
for run in 1 2 3 4 5; do
  echo "== run $run"
  "$build/bin/morvane-cli" --workspace "$ws" collect --all-engines --all-sites --all-keywords | tail -2 || true
  sleep 1.2 # runs are told apart by their time stamps, in seconds
done

if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
rm -f "$tmp/shot.png"
xvfb-run -a -s "-screen 0 1280x800x24" "$build/bin/morvane" --workspace "$ws" \
  --select "www.example.com|足球" --screenshot "$tmp/shot.png" &
window=$!
for _ in $(seq 1 300); do
  if [ -s "$tmp/shot.png" ]; then break; fi
  sleep 0.1
done
sleep 0.5
pkill -P "$window" 2>/dev/null || true
kill "$window" 2>/dev/null || true
wait "$window" 2>/dev/null || true
[ -s "$tmp/shot.png" ] || { echo "screenshot.sh: the window saved no picture" >&2; exit 1; }
cp "$tmp/shot.png" "$out"
echo "saved $out"
