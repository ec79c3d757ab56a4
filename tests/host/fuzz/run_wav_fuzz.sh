#!/bin/sh
# Runs the WAV reader's fuzz target: first every input kept in regressions/ (each once made the
# reader fail), then a fuzzing run of a bounded time from the seeds and the corpus it has grown.
# By hand, for longer:  sh tests/host/fuzz/run_wav_fuzz.sh build/fuzz/wav_reader_fuzz \
#                          tests/host/fuzz build/fuzz 1800
set -eu
fuzzer=$1
inputs=$2
work=$3
seconds=${4:-20}
mkdir -p "$work/corpus" "$work/artifacts"

for input in "$inputs"/regressions/*; do
  [ -f "$input" ] || continue
  "$fuzzer" "$input" >"$work/regression.log" 2>&1 || {
    cat "$work/regression.log"
    echo "wav_reader_fuzz: regression input $input fails again" >&2
    exit 1
  }
done

if ! "$fuzzer" -max_total_time="$seconds" -max_len=4096 -timeout=5 -rss_limit_mb=1024 \
    -dict="$inputs/wav.dict" -artifact_prefix="$work/artifacts/" -print_final_stats=1 \
    "$work/corpus" "$inputs/seeds"; then
  echo "wav_reader_fuzz: found a failing input in $work/artifacts/;" \
       "mend the reader and keep the input in $inputs/regressions/" >&2
  exit 1
fi
