#!/usr/bin/env bash
# A soak of on-access protection (root; a tmpfs of its own): for MINUTES (default 10) back doors
# are written and opened at once, clean files read, a 50 KB file changed and reopened, folders
# made, removed and moved in. Prints the service's resident memory and open descriptors every
# 30 s, then the back doors written, the opens of them that succeeded, the files quarantined, the
# back doors left in the site, and whether the service still answers.
#   bench/onaccess_soak.sh [BUILD_DIR] [MINUTES]
set -euo pipefail
build=$(realpath "${1:-build}")
minutes=${2:-10}
[ "$(id -u)" -eq 0 ] || { echo "bench/onaccess_soak.sh: needs root (fanotify, a tmpfs)" >&2; exit 2; }
work=$(mktemp -d)
mkdir -p "$work/app" "$work/disk"
mount -t tmpfs -o size=512m tmpfs "$work/disk"
trap 'kill "${pid:-0}" 2>/dev/null || true; wait 2>/dev/null || true; umount -l "$work/disk"; rm -rf "$work"' EXIT
cp "$build/bin/webward-protect" "$build/bin/scandata.dll" "$work/app/"
bench=$build/bin/onaccess_bench
site=$work/disk/site
mkdir -p "$site"
"$bench" prepare "$site"
"$work/app/webward-protect" --watch "$site" --max-quarantine-burst 0 > "$work/out" 2> "$work/err" &
pid=$!
until grep -q "mode fanotify" "$work/err"; do
    kill -0 "$pid" 2> /dev/null || { cat "$work/err" >&2; exit 2; }
    sleep 0.1
done
sample() {
    printf '%4d s  resident %s  descriptors %d\n' "$1" \
        "$(awk '/VmRSS/ { printf "%.1f MB", $2 / 1024 }' "/proc/$pid/status")" "$(ls "/proc/$pid/fd" | wc -l)"
}
sample 0
"$bench" churn "$site" $((minutes * 60)) > "$work/churn" &
churn=$!
for ((s = 30; s <= minutes * 60; s += 30)); do
    sleep 30
    sample "$s"
done
wait "$churn"
read -r written opened < "$work/churn"
# A back door still in the site cannot be opened (the gate refuses it) until it is quarantined.
refused() {
    local n=0 file
    while IFS= read -r -d '' file; do cat "$file" > /dev/null 2>&1 || n=$((n + 1)); done < <(find "$site" -type f -print0)
    echo "$n"
}
for ((wait = 0; wait < 30; wait++)); do
    left=$(refused)
    [ "$left" -eq 0 ] && break
    sleep 1
done
echo "back doors written: $written, opens of them that succeeded: $opened, quarantined: $(wc -l < "$work/out")"
echo "left in the site: $left, $wait s after the churn ended"
echo '<?php eval($_POST["k"]); ?>' > "$site/last.php"
if timeout 5 cat "$site/last.php" > /dev/null 2>&1; then echo "a last back door opened"; else echo "a last back door was refused: the service still answers"; fi
