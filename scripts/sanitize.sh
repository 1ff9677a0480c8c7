#!/usr/bin/env bash
# Sanitizer runs, each in a build folder of its own:
#   bash scripts/sanitize.sh address   AddressSanitizer + UndefinedBehaviorSanitizer, whole suite (by hand)
#   bash scripts/sanitize.sh thread    ThreadSanitizer, the concurrency tests (command 2 and CI run it)
set -euo pipefail
cd "$(dirname "$0")/.."

kind=${1:-address}
bash scripts/install-deps.sh

case "$kind" in
    address)
        build_dir=build-asan
        sanitizers="address,undefined"
        export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
        export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
        filter=""
        ;;
    thread)
        build_dir=build-tsan
        sanitizers="thread"
        export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp${TSAN_EXTRA:+:$TSAN_EXTRA}"
        filter="${TSAN_TESTS:-Stress|Album|ProcessorCore|HostAbuse|VornClientCancel|StateHost|StateRestoreInPlace|VornBrowser|BrowserWindow|Factory|VornBridge}"
        export VARIRAD_STRESS_SECONDS=${VARIRAD_STRESS_SECONDS:-120}
        ;;
    *)
        echo "usage: $0 address|thread" >&2
        exit 2
        ;;
esac

export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVARIRAD_SANITIZE="$sanitizers" -DVARIRAD_BUILD_TESTS=ON -DVARIRAD_BUILD_BENCH=OFF
cmake --build "$build_dir" --parallel "$(nproc)"

cd "$build_dir"
args=(--output-on-failure --no-tests=error --parallel "$(nproc)" --timeout 1800)
[[ -n "$filter" ]] && args+=(-R "$filter")
xvfb-run -a -s "-screen 0 1280x1024x24" ctest "${args[@]}" </dev/null
