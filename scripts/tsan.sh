#!/usr/bin/env bash
# The core tests under ThreadSanitizer, then one collection of 4,000 queries by the
# instrumented morvane-cli against the collection benchmark's engines: any report of the
# sanitizer (a data race, in a run or at the program's exit), or a collection that does
# not write all its lines, fails the script.
#
# MORVANE_TSAN_BUILD_DIR chooses the instrumented build (build-tsan); the engines, which
# need no instrumentation, come from MORVANE_BUILD_DIR (build), built there if missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tsan=${MORVANE_TSAN_BUILD_DIR:-$root/build-tsan}
plain=${MORVANE_BUILD_DIR:-$root/build}
started=$(date +%s)

cmake -S "$root" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMORVANE_SANITIZE=thread -DMORVANE_BUILD_GUI=OFF -DMORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build "$tsan"
if [ ! -f "$plain/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$plain" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$plain" --target morvane-bench-engine

# A report fails the process that has it; the system's uninstrumented libraries are
# left out (scripts/tsan.supp).
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp}
# Every core test runs, but for a few whose checks the instrumentation itself changes:
# the import's crash tests (the sanitizer catches the reader child's signals and ends it
# its own way) and two time-outs tuned for the ordinary build (a server dripping a byte
# every 50 ms against a 400 ms silence limit misses it here every time). A failing test
# or a report of the sanitizer (a race, or an error such as a crash) fails the script.
skip='CliImportTest\.DamagedDatabases|IsolatedTest\.DamagedFiles|GetURLTextTest\.AServerThatTrickles|FetchTest\.ReadTimeOutCountsSilence'
(
  cd "$tsan"
  set +e
  # A test that measures time against a server may miss under the instrumentation's
  # slowness: it gets a second try. A report in any try still fails the script.
  ctest -j "$(nproc)" -E "$skip" --repeat until-pass:2 >"$tsan/tsan-ctest.log" 2>&1
  status=$?
  set -e
  reports=$(grep -c -E "(WARNING|ERROR): ThreadSanitizer" Testing/Temporary/LastTest.log || true)
  sed -n '/tests passed/,$p' "$tsan/tsan-ctest.log"
  if [ "$reports" -ne 0 ]; then
    echo "tsan: $reports report(s) in the core tests:" >&2
    grep -B2 -A40 -E "(WARNING|ERROR): ThreadSanitizer" Testing/Temporary/LastTest.log | head -n 400 >&2
    exit 1
  fi
  if [ "$status" -ne 0 ]; then
    echo "tsan: core tests failed" >&2
    exit 1
  fi
)

work=$(mktemp -d)
engine_pid=
cleanup() {
  if [ -n "$engine_pid" ]; then
    kill "$engine_pid" 2>/dev/null || true
    wait "$engine_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# A port nothing listens on.
port=18591
while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do
  port=$((port + 1))
done
"$plain/bin/morvane-bench-engine" --port "$port" --latency 20 --page-bytes 8192 >"$work/engine.log" 2>&1 &
engine_pid=$!
for _ in $(seq 100); do
  grep -q "^listening" "$work/engine.log" && break
  sleep 0.1
done
grep -q "^listening" "$work/engine.log" || { cat "$work/engine.log"; exit 1; }

# Two engines (GB2312 and UTF-8 pages), 1,000 sites: their site and link counts are
# 4,000 queries.
ws=$work/workspace
mkdir -p "$ws"
gbk() { printf '%s' "$1" | iconv -f UTF-8 -t GBK; }
host=http://127.0.0.1:$port
{
  printf '<?xml version="1.0" encoding="gb2312"?>\n<SearchEngines>\n'
  printf '<Serach Target="%s/gb/s"><name>GB</name><charset>GB2312</charset>' "$host"
  printf '<site><url>%s/gb/s?wd=site%%3A{$SITE}</url><regexpr>%s</regexpr></site>' "$host" "$(gbk '找到相关网页约+[\d\,\.]+篇')"
  printf '<link><url>%s/gb/s?wd=link%%3A{$SITE}</url><regexpr>%s</regexpr></link>' "$host" "$(gbk '找到相关网页约+[\d\,\.]+篇')"
  printf '<keyword><url>%s/gb/s?wd={$KEYWORD}&amp;pn={$COUNT}</url><regexpr>x</regexpr><page>1</page></keyword></Serach>\n' "$host"
  printf '<Serach Target="%s/utf8/search"><name>U8</name><charset>UTF-8</charset>' "$host"
  printf '<site><url>%s/utf8/search?q=site%%3A{$SITE}</url><regexpr>%s</regexpr></site>' "$host" "$(gbk '约+[\d\,\.]+个结果')"
  printf '<link><url>%s/utf8/search?q=link%%3A{$SITE}</url><regexpr>%s</regexpr></link>' "$host" "$(gbk '约+[\d\,\.]+个结果')"
  printf '<keyword><url>%s/utf8/search?q={$KEYWORD}&amp;page={$INDEX}</url><regexpr>x</regexpr><page>1</page></keyword></Serach>\n' "$host"
  printf '</SearchEngines>\n'
} >"$ws/se.xml"
{
  printf '<?xml version="1.0" encoding="gb2312"?>\n<WebSites>\n'
  for i in $(seq 1000); do
    printf '<Site Target="www.tsan%d.com"/>\n' "$i"
  done
  printf '</WebSites>\n'
} >"$ws/site.xml"

set +e
MORVANE_ASSUME_ONLINE=1 timeout -s KILL 1200 "$tsan/bin/morvane-cli" --workspace "$ws" collect --all-engines --all-sites \
  >"$work/collect.out" 2>"$work/collect.err"
status=$?
set -e
summary=$(grep "^queries started" "$work/collect.out" || true)
if [ "$status" -ne 0 ] || grep -q "ThreadSanitizer" "$work/collect.err" ||
  [ "$summary" != "queries started: 4000, lines written: 4000, queries failed: 0, queries skipped: 0" ]; then
  echo "tsan: the 4,000-query collection failed (status $status): ${summary:-no summary}" >&2
  tail -n 200 "$work/collect.err" >&2
  grep "^failed:" "$work/collect.out" | head -n 20 >&2
  exit 1
fi
echo "tsan: core tests and a collection of 4,000 queries without a report ($(($(date +%s) - started)) s)"
