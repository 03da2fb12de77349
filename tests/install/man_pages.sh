#!/usr/bin/env bash
# The manual pages format without a warning.
# usage: man_pages.sh MAN_DIR MORVANE_CLI
set -euo pipefail
dir=$1

failed=0
for page in "$dir"/*.1; do
  # -k reads the UTF-8 of the Chinese names of the window's commands; -ww: all warnings.
  out=$(groff -k -man -Tutf8 -ww -z "$page" 2>&1)
  if [ -n "$out" ]; then
    echo "FAIL: $page: $out"
    failed=1
  fi
done
exit $failed
