#!/usr/bin/env bash
# The manual pages format without a warning, morvane-cli(1) documents every command and
# option that morvane-cli --help shows, down to the subcommands of schedule, and
# morvane(1) every option of morvane --help.
# usage: man_pages.sh MAN_DIR MORVANE_CLI [MORVANE]
set -euo pipefail
dir=$1 cli=$2 gui=${3:-}

failed=0
fail() { echo "FAIL: $*"; failed=1; }

for page in "$dir"/*.1; do
  # -k reads the UTF-8 of the Chinese names of the window's commands; -ww: all warnings.
  out=$(groff -k -man -Tutf8 -ww -z "$page" 2>&1)
  [ -z "$out" ] || fail "$page: $out"
done

# The page's text without roff's escapes, macro names and quotes; its bold lines, where
# the entries of the commands begin.
plain() { sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\c$//' -e 's/^\.[A-Z]* //' -e 's/"//g'; }
text=$(plain <"$dir/morvane-cli.1")
headings=$(grep -E '^\.B[IR]? ' "$dir/morvane-cli.1" | plain)

# A command given by its words ("schedule add"): its own heading in the page, its
# options somewhere in it, and the same for its subcommands.
check() {
  local help
  if ! help=$("$cli" "$@" --help 2>&1); then
    fail "morvane-cli $* --help failed: $help"
    return
  fi
  if [ $# -gt 0 ] && ! grep -qE "^$*( |$)" <<<"$headings"; then
    fail "morvane-cli(1) has no entry for the command '$*'"
  fi
  local opt
  # The options are the lines of the help that begin with one, indented.
  for opt in $(grep -oE '^ +(-[a-zA-Z],)?--[a-z][a-z-]*' <<<"$help" | grep -oE -- '--[a-z-]+' | sort -u); do
    grep -qE -- "(^|[^a-z-])$opt([^a-z-]|$)" <<<"$text" || fail "morvane-cli(1) does not mention $opt of '$*'"
  done
  local sub
  for sub in $(sed -n '/^Subcommands:/,/^$/p' <<<"$help" | awk 'NR > 1 && NF {print $1}'); do
    check "$@" "$sub"
  done
}
check

if [ -n "$gui" ]; then
  help=$("$gui" --help 2>&1) || fail "morvane --help failed: $help"
  text=$(plain <"$dir/morvane.1")
  for opt in $(grep -oE '^ +(-[a-zA-Z], )?--[a-z][a-z-]*' <<<"$help" | grep -oE -- '--[a-z-]+' | sort -u); do
    grep -qE -- "(^|[^a-z-])$opt([^a-z-]|$)" <<<"$text" || fail "morvane(1) does not mention $opt"
  done
fi

exit $failed
