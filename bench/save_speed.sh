#!/bin/sh
# Save speed three times over, each run with the machine's load beside it
# (clip_writer_bench): the 60 s clip against ffmpeg's copy + AAC of the same
# packets and PCM (goal: at most 0.8 x ffmpeg's time) and the 600 s clip as
# a multiple of real time (goal: 60 x or better).
#
#   bench/save_speed.sh [build directory, default build]
set -e
build=${1:-build}
for run in 1 2 3; do
    echo "run $run: $(uptime)"
    "$build/bench/clip_writer_bench" 2>/dev/null | grep -E '^(60|600) s clip'
done
echo "after: $(uptime)"
