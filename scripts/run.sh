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

# Without a display, play the instrument the only way that can be heard later: render the
# demo song through the whole signal chain to a WAV file.
mkdir -p out
"$build_dir/tools/varirad-render/varirad-render" --demo --out "out/Neon Transit-Mix.wav"
echo "No display here, so the app was not started; the demo song above is in $PWD/out."
echo "On a desktop, run the app with: \"$PWD/$app\""
