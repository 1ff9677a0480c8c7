#!/usr/bin/env bash
# Fuzzes TapeProcessor::restore and validSlot for the given number of minutes (default 20), or
# for FUZZ_RUNS inputs when that is set.
# Builds a clang + AddressSanitizer + UndefinedBehaviorSanitizer + libFuzzer tree in
# build-fuzz-state (coverage feedback from the state code only), writes the seed corpus on the
# first run, and keeps the corpus and any crash files in build-fuzz-state/state-fuzz/.
# FUZZ_BUILD_JOBS limits the build's parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/../.."

minutes=${1:-20}
build_dir=${FUZZ_BUILD_DIR:-build-fuzz-state}
jobs=${FUZZ_JOBS:-1}
runs=${FUZZ_RUNS:--1}

export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DVARIRAD_SANITIZE="address,undefined" -DVARIRAD_STATE_FUZZ_COVERAGE=ON \
    -DVARIRAD_BUILD_TESTS=OFF -DVARIRAD_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" --target state-fuzz ${FUZZ_BUILD_JOBS:+--parallel "$FUZZ_BUILD_JOBS"}

work="$(cd "$build_dir" && pwd)/state-fuzz"
binary="$(cd "$build_dir" && pwd)/tools/state-fuzz/state-fuzz"
mkdir -p "$work/corpus" "$work/artifacts"

# The harness writes its seeds when the corpus is empty.
export VARIRAD_FUZZ_SEEDS="$work/corpus"
export XDG_CONFIG_HOME="$work/config"
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

# Parallel jobs write their logs (fuzz-N.log) into the working folder.
cd "$work"
parallel=()
((jobs > 1)) && parallel=(-jobs="$jobs" -workers="$jobs")

# Inputs are capped at 64 KiB: room for a whole project with slots, but not for long audio, which
# only makes each input slower without reaching new code.
exec "$binary" "$work/corpus" \
    -artifact_prefix="$work/artifacts/" \
    -max_total_time=$((minutes * 60)) -runs="$runs" \
    -max_len=65536 -rss_limit_mb=4096 -malloc_limit_mb=256 -timeout=20 \
    "${parallel[@]}" -print_final_stats=1
