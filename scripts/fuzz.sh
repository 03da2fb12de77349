#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang and runs them.
#
#   scripts/fuzz.sh [SECONDS] [JOBS]  every target for SECONDS (60), JOBS targets at once
#                                     (half the cores); new inputs go to the build
#                                     directory's corpus, findings to fuzz/crashes/
#   scripts/fuzz.sh --smoke           every target once over its committed corpus only: no
#                                     new inputs, so a target that no longer builds or
#                                     fails on a known input is caught
#
# MORVANE_FUZZ_BUILD_DIR chooses the build directory (default build-fuzz).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${MORVANE_FUZZ_BUILD_DIR:-$root/build-fuzz}
crashes=$root/fuzz/crashes

smoke=0
if [ "${1:-}" = "--smoke" ]; then
  smoke=1
  shift
fi
seconds=${1:-60}
cores=$(nproc)
jobs=${2:-$(( cores / 2 > 0 ? cores / 2 : 1 ))}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMORVANE_FUZZ=ON -DMORVANE_BUILD_GUI=OFF -DMORVANE_BUILD_TESTS=OFF -DMORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_all

targets=()
for bin in "$build"/fuzz/fuzz_*; do
  [ -x "$bin" ] && [ -f "$bin" ] && targets+=("$(basename "$bin" | sed 's/^fuzz_//')")
done
if [ "${#targets[@]}" -eq 0 ]; then
  echo "fuzz: no targets were built" >&2
  exit 1
fi

mkdir -p "$crashes"
logs=$build/fuzz-logs
rm -rf "$logs"
mkdir -p "$logs"
# The targets' scratch workspaces, removed however a run ends.
# In memory where there is room: every save of the loaders is flushed to its disk.
scratch_base=${TMPDIR:-/tmp}
if [ -d /dev/shm ] && [ -w /dev/shm ]; then scratch_base=/dev/shm; fi
scratch=$(mktemp -d "$scratch_base/morvane-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export MORVANE_FUZZ_SCRATCH=$scratch
# A finding must stop the target with the stack trace in its log.
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# The committed seeds, and for the Access reader the databases of the tests, which are
# too big to keep twice.
seed_dirs() {
  local t=$1
  echo "$root/fuzz/corpus/$t"
  if [ "$t" = accessdb ]; then
    local mdb=$build/fuzz-seeds/accessdb
    mkdir -p "$mdb"
    cp "$root"/tests/data/*.mdb "$mdb"/
    echo "$mdb"
  fi
}

# How long one input may take: the Access reader runs its child three times per input.
input_timeout() { if [ "$1" = accessdb ]; then echo 60; else echo 25; fi; }

run_target() {
  local t=$1 log=$logs/$1.log
  local -a seeds
  mapfile -t seeds < <(seed_dirs "$t")
  local -a args=(-timeout="$(input_timeout "$t")" -rss_limit_mb=2048 -print_final_stats=1
                 -artifact_prefix="$crashes/$t-")
  if [ "$smoke" -eq 1 ]; then
    "$build/fuzz/fuzz_$t" "${args[@]}" -runs=0 "${seeds[@]}" >"$log" 2>&1
  else
    local work=$build/fuzz-corpus/$t
    mkdir -p "$work"
    "$build/fuzz/fuzz_$t" "${args[@]}" -max_total_time="$seconds" "$work" "${seeds[@]}" >"$log" 2>&1
  fi
}

start_marker=$logs/.start
touch "$start_marker"
if [ "$smoke" -eq 1 ]; then
  echo "fuzz: smoke run of ${#targets[@]} targets over their committed corpora, $jobs at once"
else
  echo "fuzz: ${#targets[@]} targets, $seconds s each, $jobs at once"
fi

declare -A status
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  ( rc=0; run_target "$t" || rc=$?; echo "$rc" >"$logs/$t.rc" ) &
  running=$((running + 1))
done
wait

failed=0
printf '%-12s %12s %8s  %s\n' target executions findings result
for t in "${targets[@]}"; do
  rc=$(cat "$logs/$t.rc" 2>/dev/null || echo 1)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$logs/$t.log" | tail -1)
  found=$(find "$crashes" -maxdepth 1 -name "$t-*" -newer "$start_marker" | wc -l)
  if [ "$rc" -eq 0 ] && [ "$found" -eq 0 ]; then
    result=ok
  else
    result="FAILED (exit $rc, log $logs/$t.log)"
    failed=1
  fi
  printf '%-12s %12s %8s  %s\n' "$t" "${execs:-?}" "$found" "$result"
done
if [ "$failed" -ne 0 ]; then
  for t in "${targets[@]}"; do
    if [ "$(cat "$logs/$t.rc" 2>/dev/null || echo 1)" -ne 0 ]; then
      echo "---- $t"
      grep -E -A25 '^==[0-9]+==(ERROR|WARNING)|runtime error|fuzz invariant|deadly signal|Timeout|out-of-memory' \
        "$logs/$t.log" | head -60 || tail -30 "$logs/$t.log"
    fi
  done
  echo "fuzz: findings are kept in $crashes" >&2
  exit 1
fi
