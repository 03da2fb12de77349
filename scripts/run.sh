#!/usr/bin/env bash
# Installs what is missing, builds the programs the demo needs, starts the local demo
# search engine and opens the window on a copy of the demo workspace. Tests and
# benchmarks are built by scripts/test.sh, not here.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${MORVANE_BUILD_DIR:-$root/build}
port=18480

bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --target morvane morvane-cli morvane-demo-engine morvane-mdb-reader

# The demo runs on its own copy, made once, so what you do in it survives between runs.
ws="$build/demo-workspace"
if [ ! -d "$ws" ]; then
  cp -r "$root/demo/workspace" "$ws"
fi

# The demo catalogue points at 127.0.0.1:$port: the window must not collect from whatever
# else holds that port. A demo engine already running there (another run.sh) is used as it is.
engine=""
window=""
# Whatever ends this script (the window closed, Ctrl+C, a kill) ends what it started.
stop() {
  if [ -n "$window" ]; then kill "$window" 2>/dev/null || true; fi
  if [ -n "$engine" ]; then kill "$engine" 2>/dev/null || true; fi
}
trap stop EXIT
trap 'exit 130' INT TERM
set +e
"$build/bin/morvane-demo-engine" --probe --port "$port"
probe=$?
set -e
case $probe in
  0) echo "Using the demo engine already running on 127.0.0.1:$port." ;;
  1)
    "$build/bin/morvane-demo-engine" --port "$port" &
    engine=$!
    for _ in $(seq 1 50); do
      if "$build/bin/morvane-demo-engine" --probe --port "$port" >/dev/null; then break; fi
      if ! kill -0 "$engine" 2>/dev/null; then
        echo "run.sh: the demo engine could not start on 127.0.0.1:$port (see above)." >&2
        exit 1
      fi
      sleep 0.1
    done
    if ! "$build/bin/morvane-demo-engine" --probe --port "$port" >/dev/null; then
      echo "run.sh: the demo engine does not answer on 127.0.0.1:$port." >&2
      exit 1
    fi
    ;;
  *)
    echo "run.sh: port $port is taken by another program, so the demo engine cannot run there" >&2
    echo "and the demo catalogue would query that program. Stop it and run run.sh again." >&2
    if command -v ss >/dev/null; then ss -ltnp "sport = :$port" >&2 || true; fi
    exit 1
    ;;
esac

cli="$build/bin/morvane-cli"
echo "== search engines ($ws/se.xml)"
"$cli" --workspace "$ws" engines
echo "== sites ($ws/site.xml)"
"$cli" --workspace "$ws" sites

# The demo engine is on this machine: the window may collect without a network.
export MORVANE_ASSUME_ONLINE=1
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
shot="$build/morvane-screenshot.png"
# The window runs in the background so that a signal to this script is acted on at once.
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$build/bin/morvane" --workspace "$ws" --screenshot "$shot" &
else
  echo "No display found: running the window on a virtual display (xvfb-run)."
  echo "A picture of it is saved to $shot; stop it with Ctrl+C."
  xvfb-run -a -s "-screen 0 1280x800x24" "$build/bin/morvane" --workspace "$ws" --screenshot "$shot" &
fi
window=$!
wait "$window"
