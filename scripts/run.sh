#!/usr/bin/env bash
# Installs what is missing, builds Morvane, starts the local demo search engine and opens
# the window on a copy of the demo workspace.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${MORVANE_BUILD_DIR:-$root/build}

bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build"

# The demo runs on its own copy, made once, so what you do in it survives between runs.
ws="$build/demo-workspace"
if [ ! -d "$ws" ]; then
  cp -r "$root/demo/workspace" "$ws"
fi

"$build/bin/morvane-demo-engine" --port 18480 &
engine=$!
trap 'kill "$engine" 2>/dev/null || true' EXIT

cli="$build/bin/morvane-cli"
echo "== search engines ($ws/se.xml)"
"$cli" --workspace "$ws" engines
echo "== sites ($ws/site.xml)"
"$cli" --workspace "$ws" sites

# The demo engine is on this machine: the window may collect without a network.
export MORVANE_ASSUME_ONLINE=1
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
shot="$build/morvane-screenshot.png"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$build/bin/morvane" --workspace "$ws" --screenshot "$shot"
else
  echo "No display found: running the window on a virtual display (xvfb-run)."
  echo "A picture of it is saved to $shot; stop it with Ctrl+C."
  xvfb-run -a -s "-screen 0 1280x800x24" "$build/bin/morvane" --workspace "$ws" --screenshot "$shot"
fi
