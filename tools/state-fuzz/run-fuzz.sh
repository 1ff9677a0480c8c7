#!/usr/bin/env bash
# Fuzzes TapeProcessor::restore and validSlot for the given number of minutes (default 20).
# Builds a clang + AddressSanitizer + libFuzzer tree in build-fuzz, writes the seed corpus on the
# first run, and keeps the corpus and any crash files in build-fuzz/state-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/../.."

minutes=${1:-20}
build_dir=${FUZZ_BUILD_DIR:-build-fuzz}
jobs=${FUZZ_JOBS:-1}

export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DVARIRAD_SANITIZE="address,undefined,fuzzer-no-link" \
    -DVARIRAD_BUILD_TESTS=OFF -DVARIRAD_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" --target state-fuzz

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

exec "$binary" "$work/corpus" \
    -artifact_prefix="$work/artifacts/" \
    -max_total_time=$((minutes * 60)) \
    -max_len=262144 -rss_limit_mb=4096 -malloc_limit_mb=256 -timeout=20 \
    "${parallel[@]}" -print_final_stats=1
