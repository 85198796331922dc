#!/bin/sh
# Folds what a long run found into a target's corpus: libFuzzer's -merge=1
# adds only the inputs that reach coverage the corpus does not have yet, so
# the corpus stays small and the hand-written seeds stay as they are.
#
#   merge_corpus.sh FUZZER CORPUS NEWDIR...
set -eu
if [ $# -lt 3 ]; then
  echo "usage: $0 FUZZER CORPUS NEWDIR..." >&2
  exit 2
fi
fuzzer=$1 corpus=$2
shift 2
"$fuzzer" -merge=1 "$corpus" "$@"
ls "$corpus" | wc -l
