#!/usr/bin/env bash
# On the desktop: copies the workspaces of the hosts that collect the shards (rsync over
# ssh, into a directory of copies) and merges their history into this workspace.
#   merge-shards.sh host1 host2 host3
# Environment: MORVANE_SHARD_COPIES (default ~/.cache/morvane-shards), where the copies
# are kept between runs, so rsync sends only what is new; MORVANE_SHARD_WORKSPACE (default
# /var/lib/morvane), the workspace on the hosts; MORVANE_WORKSPACE, as for morvane-cli,
# the workspace merged into.
# A line already here is never added twice: running it again merges only what is new.
set -euo pipefail
if [ "$#" -eq 0 ]; then
  echo "usage: merge-shards.sh HOST..." >&2
  exit 2
fi
copies=${MORVANE_SHARD_COPIES:-$HOME/.cache/morvane-shards}
remote=${MORVANE_SHARD_WORKSPACE:-/var/lib/morvane}
dirs=()
for host in "$@"; do
  mkdir -p "$copies/$host"
  # The history directory only: the files are read, never changed, on the host.
  rsync -a --delete --exclude '.history.lock' --exclude '.*.??????' "$host:$remote/data/" "$copies/$host/data/"
  dirs+=("$copies/$host")
done
exec morvane-cli merge-history "${dirs[@]}"
