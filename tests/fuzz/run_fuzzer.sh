#!/bin/sh
# Runs one fuzz target for a while on its corpus and fails on any finding.
#
#   run_fuzzer.sh FUZZER CORPUS WORKDIR SECONDS
#
# New inputs go to WORKDIR/new, never into the source corpus (fold them in
# with merge_corpus.sh); crashes, leaks, timeouts and out-of-memory inputs
# land in WORKDIR as crash-*, leak-*, timeout-*, oom-*. libFuzzer's final
# statistics (executions, coverage) are printed at the end.
set -eu
if [ $# -ne 4 ]; then
  echo "usage: $0 FUZZER CORPUS WORKDIR SECONDS" >&2
  exit 2
fi
fuzzer=$1 corpus=$2 work=$3 seconds=$4
mkdir -p "$work/new"
rm -f "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*
# A single input that takes over 10 s is a hang; over 2 GB, a runaway.
status=0
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/" "$work/new" "$corpus" || status=$?
found=$(ls "$work" | grep -E '^(crash|leak|timeout|oom)-' || true)
if [ "$status" -ne 0 ] || [ -n "$found" ]; then
  echo "$(basename "$fuzzer"): FAILED (status $status) - reproduce with: $fuzzer $work/<artifact>" >&2
  [ -n "$found" ] && echo "$found" >&2
  exit 1
fi
