#!/usr/bin/env bash
# Configures and builds into build/ (or $WEBWARD_BUILD_DIR); extra arguments go to CMake.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${WEBWARD_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja "$@"
cmake --build "$build" -j2
