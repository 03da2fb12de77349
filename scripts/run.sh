#!/usr/bin/env bash
# Installs what is missing, builds Morvane and runs it on the demo workspace.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${MORVANE_BUILD_DIR:-$root/build}

bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build"

# The demo runs on its own copy, made once, so the user's trials survive between runs.
ws="$build/demo-workspace"
if [ ! -d "$ws" ]; then
  cp -r "$root/demo/workspace" "$ws"
fi

cli="$build/bin/morvane-cli"
echo "== search engines ($ws/se.xml)"
"$cli" --workspace "$ws" engines
echo "== sites ($ws/site.xml)"
"$cli" --workspace "$ws" sites
