#!/usr/bin/env bash
# Command 2: install what is missing, build, and run the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/build.sh

cd "${BUILD_DIR:-build}"
# Window tests need an X server; xvfb-run gives every run its own virtual one.
xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --output-on-failure --parallel "$(nproc)" --timeout 600 </dev/null
