#!/usr/bin/env bash
# Fuzzes audio import (the decoder behind TapeProcessor::readAudio) for the given number of minutes
# (default 20). Builds a clang + AddressSanitizer + libFuzzer tree in build-fuzz, copies the seed
# corpus kept in tools/audio-fuzz/seeds on the first run, and keeps the corpus and any crash files
# in build-fuzz/audio-fuzz/. FUZZ_RUNS=N stops after N executions instead.
set -euo pipefail
cd "$(dirname "$0")/../.."

minutes=${1:-20}
build_dir=${FUZZ_BUILD_DIR:-build-fuzz}
jobs=${FUZZ_JOBS:-1}
build_jobs=${FUZZ_BUILD_JOBS:-3}
seeds="$PWD/tools/audio-fuzz/seeds"
dict="$PWD/tools/audio-fuzz/chunks.dict"

export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DVARIRAD_SANITIZE="address,undefined,fuzzer-no-link" \
    -DVARIRAD_BUILD_TESTS=OFF -DVARIRAD_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" --target audio-fuzz --parallel "$build_jobs"

work="$(cd "$build_dir" && pwd)/audio-fuzz"
binary="$(cd "$build_dir" && pwd)/tools/audio-fuzz/audio-fuzz"
mkdir -p "$work/corpus" "$work/artifacts"
if [[ -z "$(ls -A "$work/corpus")" ]]; then
    cp "$seeds"/*.wav "$seeds"/*.aiff "$seeds"/*.aifc "$work/corpus/"
fi

export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

cd "$work"
extra=()
((jobs > 1)) && extra+=(-jobs="$jobs" -workers="$jobs")
[[ -n "${FUZZ_RUNS:-}" ]] && extra+=(-runs="$FUZZ_RUNS")

exec "$binary" "$work/corpus" \
    -artifact_prefix="$work/artifacts/" \
    -max_total_time=$((minutes * 60)) \
    -max_len=65536 -rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=10 \
    -dict="$dict" \
    "${extra[@]}" -print_final_stats=1
