#!/usr/bin/env bash
# Configures and builds in Release. Each command keeps a build folder of its own and sets every
# switch that decides what is built, so that nothing an earlier run left in a folder's cache can
# change what this run builds:
#   bash scripts/build.sh             build/      everything, tests and benchmarks included
#   bash scripts/build.sh app         build-app/  the plug-ins, the app and the tools only
# Extra arguments go to CMake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."

kind=all
if [[ ${1:-} == app || ${1:-} == all ]]; then
    kind=$1
    shift
fi

case "$kind" in
    all) build_dir=${BUILD_DIR:-build};     switches=(-DVARIRAD_BUILD_TESTS=ON  -DVARIRAD_BUILD_BENCH=ON) ;;
    app) build_dir=${BUILD_DIR:-build-app}; switches=(-DVARIRAD_BUILD_TESTS=OFF -DVARIRAD_BUILD_BENCH=OFF) ;;
esac

export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARIRAD_SANITIZE= "${switches[@]}" "$@"
cmake --build "$build_dir" --parallel "${VARIRAD_JOBS:-$(nproc)}"
