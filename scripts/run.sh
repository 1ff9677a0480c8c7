#!/usr/bin/env bash
# Command 1: install what is missing, build Release in build-app/, install the VST3 and LV2 bundles
# for this user, start the app.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/build.sh app

build_dir=${BUILD_DIR:-build-app}
products="$build_dir/VarIrad_artefacts/Release"
app="$products/Standalone/VAR Irad"

# Copies a bundle next to its final place first, so a host scanning meanwhile never sees half of it.
install_bundle() {
    local bundle=$1 folder=$2
    local name
    name=$(basename "$bundle")
    mkdir -p "$folder"
    rm -rf "$folder/$name.new"
    cp -r "$bundle" "$folder/$name.new"
    rm -rf "${folder:?}/$name"
    mv "$folder/$name.new" "$folder/$name"
    echo "Installed $folder/$name"
}
install_bundle "$products/VST3/VAR Irad.vst3" "$HOME/.vst3"
install_bundle "$products/LV2/VAR Irad.lv2" "$HOME/.lv2"

# The Vorn bridge serves the factory sounds, the factory kit and the library browser; it keeps
# running after the app closes, for use in a DAW.
BUILD_DIR="$build_dir" bash scripts/install-bridge.sh
bash scripts/start-bridge.sh || echo "The Vorn bridge did not start; factory sounds stay unavailable until it does."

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
