#!/usr/bin/env bash
# Fuzzes the bridge client's reading of answers for the given number of minutes (default 60) on
# one core, at low priority. Shares the clang + AddressSanitizer + libFuzzer tree in build-fuzz
# with the state fuzzer; new inputs and crash files go to build-fuzz/bridge-fuzz/, while the
# seeds kept in the repository (tools/bridge-fuzz/corpus) are only read.
set -euo pipefail
cd "$(dirname "$0")/../.."

minutes=${1:-60}
build_dir=${FUZZ_BUILD_DIR:-build-fuzz}
seeds="$PWD/tools/bridge-fuzz/corpus"
dict="$PWD/tools/bridge-fuzz/http.dict"

export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DVARIRAD_SANITIZE="address,undefined,fuzzer-no-link" \
    -DVARIRAD_BUILD_TESTS=OFF -DVARIRAD_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" --parallel "${FUZZ_BUILD_JOBS:-3}" --target bridge-fuzz

work="$(cd "$build_dir" && pwd)/bridge-fuzz"
binary="$(cd "$build_dir" && pwd)/tools/bridge-fuzz/bridge-fuzz"
mkdir -p "$work/corpus" "$work/artifacts"

export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

cd "$work"
exec nice "$binary" "$work/corpus" "$seeds" \
    -dict="$dict" \
    -artifact_prefix="$work/artifacts/" \
    -max_total_time=$((minutes * 60)) \
    -max_len=65536 -rss_limit_mb=2048 -timeout=10 \
    -print_final_stats=1
