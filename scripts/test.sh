#!/usr/bin/env bash
# Command 2: install what is missing, build everything in build/, run the whole test suite, then
# the concurrency tests again under ThreadSanitizer (build-tsan/). This is what CI runs.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/build.sh all

(
    cd "${BUILD_DIR:-build}"
    # Window tests need an X server; xvfb-run gives every run its own virtual one. A suite that
    # finds no test at all is a failure, not a pass.
    xvfb-run -a -s "-screen 0 1280x1024x24" \
        ctest --output-on-failure --no-tests=error --parallel "$(nproc)" --timeout 600 </dev/null
)

# The stress test's length under ThreadSanitizer; the full-length run is scripts/sanitize.sh thread.
VARIRAD_STRESS_SECONDS=${VARIRAD_STRESS_SECONDS:-30} bash scripts/sanitize.sh thread
