#!/usr/bin/env bash
# Installs what is missing, builds, and starts the desktop program. Without a display it shows the
# headless scan on the example files instead.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh -DCMAKE_BUILD_TYPE=Release
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    exec build/bin/webward
fi
echo "No display: running the headless scan on examples/samples instead of the window." >&2
status=0
build/bin/webward-scan examples/samples || status=$?
# 1 means a threat was found, which is what the example shows; only 2 is a failure.
[ "$status" -le 1 ]
