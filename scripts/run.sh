#!/usr/bin/env bash
# Installs what is missing, builds, and checks the example files against the built database.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh -DCMAKE_BUILD_TYPE=Release
status=0
build/bin/webward-sig check build/bin/scandata.dll examples/samples/* || status=$?
# 1 means a threat was found, which is what the example shows; only 2 is a failure.
[ "$status" -le 1 ]
