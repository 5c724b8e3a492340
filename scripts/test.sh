#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, and runs every test.
#   scripts/test.sh            ordinary build in build/
#   scripts/test.sh address    AddressSanitizer + UndefinedBehaviorSanitizer in build-address/
#   scripts/test.sh thread     ThreadSanitizer in build-thread/
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-}
case "$mode" in
    "") build=build ;;
    address | thread) build=build-$mode ;;
    *) echo "usage: scripts/test.sh [address|thread]" >&2; exit 2 ;;
esac
scripts/deps.sh test
# Libraries that come uninstrumented from Debian are left out of ThreadSanitizer's reports.
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp ${TSAN_OPTIONS:-}"
WEBWARD_BUILD_DIR=$build scripts/build.sh -DWEBWARD_WERROR=ON -DWEBWARD_SANITIZE="$mode"
ctest --test-dir "$build" -j2 --output-on-failure --timeout 300
