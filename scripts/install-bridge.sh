#!/usr/bin/env bash
# Builds and installs the Vorn bridge and the factory sample library for this user:
#   "$prefix/bin/vorn-bridge" and "$prefix/Factory Library/"
# with prefix ~/.local/share/Cobbleway/VAR Irad unless VORN_PREFIX says otherwise.
# Needs a configured build folder: command 1's (build-app/), else command 2's (build/).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${BUILD_DIR:-build-app}
[[ -n "${BUILD_DIR:-}" || -f "$build_dir/CMakeCache.txt" ]] || build_dir=build
prefix=${VORN_PREFIX:-"$HOME/.local/share/Cobbleway/VAR Irad"}

cmake --build "$build_dir" --target vorn-bridge --parallel "$(nproc)"
cmake --install "$build_dir" --component VornBridge --prefix "$prefix" >/dev/null
echo "Installed the Vorn bridge: $prefix/bin/vorn-bridge"
echo "Installed the factory library: $prefix/Factory Library"
