#!/usr/bin/env bash
# Command 1: install what is missing, build Release, install the VST3 bundle, start the app.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/build.sh -DVARIRAD_BUILD_TESTS=OFF -DVARIRAD_BUILD_BENCH=OFF

build_dir=${BUILD_DIR:-build}
bundle="$build_dir/VarIrad_artefacts/Release/VST3/VAR Irad.vst3"
app="$build_dir/VarIrad_artefacts/Release/Standalone/VAR Irad"

mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/VAR Irad.vst3"
cp -r "$bundle" "$HOME/.vst3/"
echo "Installed the VST3 bundle: $HOME/.vst3/VAR Irad.vst3"

if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
    echo "Starting the standalone app: $app"
    exec "$app"
fi

echo "No display here, so the app was not started."
echo "On a desktop, run it with: \"$PWD/$app\""
