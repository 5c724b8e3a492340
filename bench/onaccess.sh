#!/usr/bin/env bash
# On-access protection's cost on a web server's access pattern (root: it mounts a tmpfs of its
# own, so that only its opens are held). Prints the seconds for 100,000 opens and reads of 1,000
# clean PHP files without protection and with webward-protect --mode fanotify (after a first round
# has judged them), the first open of a changed 50 KB file (p50, p99, max ms), and for 1,000
# back doors each opened right after it was written: the opens that succeeded and the files
# quarantined. Then the scale: the start and memory with a thousand and a million folders, and
# how soon a back door written during a burst is quarantined.
#   bench/onaccess.sh [BUILD_DIR]
set -euo pipefail
build=$(realpath "${1:-build}")
[ "$(id -u)" -eq 0 ] || { echo "bench/onaccess.sh: needs root (fanotify, a tmpfs)" >&2; exit 2; }
work=$(mktemp -d)
site=$work/site
mkdir -p "$work/app" "$site"
mount -t tmpfs -o size=256m tmpfs "$site"
trap 'kill "${pid:-0}" 2>/dev/null || true; wait 2>/dev/null || true; umount -l "$site"
      for tree in "$work"/tree*; do umount -l "$tree" 2>/dev/null || true; done; rm -rf "$work"' EXIT
cp "$build/bin/webward-protect" "$build/bin/scandata.dll" "$work/app/"
bench=$build/bin/onaccess_bench

"$bench" prepare "$site"
"$bench" read "$site" 10 > /dev/null
best() { local b=999; for _ in 1 2 3; do t=$("$@"); b=$(awk -v a="$t" -v b="$b" 'BEGIN { print (a < b ? a : b) }'); done; echo "$b"; }
off=$(best "$bench" read "$site" 100)
# The kernel's own share: a bare fanotify group marking the file system for opens (ignoring each
# file once allowed), then with a second group marking it for changes; best of 3 each.
floor_open=999 floor_both=999
for _ in 1 2 3; do
    { read -r a; read -r b; } < <("$bench" floor "$site" 100)
    floor_open=$(awk -v a="$a" -v b="$floor_open" 'BEGIN { print (a < b ? a : b) }')
    floor_both=$(awk -v a="$b" -v b="$floor_both" 'BEGIN { print (a < b ? a : b) }')
done

# Starts the service in a mode and waits until it watches. The files of the service before are
# removed first: a child that has not yet truncated them must not pass for one that started.
serve() {
    rm -f "$work/out" "$work/err"
    "$work/app/webward-protect" --watch "$site" --mode "$1" --max-quarantine-burst 0 > "$work/out" 2> "$work/err" &
    pid=$!
    until grep -qs "watching" "$work/err"; do
        kill -0 "$pid" 2> /dev/null || { cat "$work/err" >&2; exit 2; }
        sleep 0.1
    done
}
serve inotify
inotify=$(best "$bench" read "$site" 100)
kill "$pid"; wait "$pid" || true
serve fanotify
grep -q "mode fanotify" "$work/err" || { cat "$work/err" >&2; exit 2; }
"$bench" read "$site" 1 > /dev/null  # the first round judges every file
on=$(best "$bench" read "$site" 100)
awk -v off="$off" -v ino="$inotify" -v on="$on" 'BEGIN { printf "100,000 opens of 1,000 clean files: %.3f s off, %.3f s inotify (%+.1f%%), %.3f s fanotify (%+.1f%%)\n", off, ino, (ino / off - 1) * 100, on, (on / off - 1) * 100 }'
awk -v off="$off" -v a="$floor_open" -v b="$floor_both" 'BEGIN { printf "  the kernel alone, no service: %.3f s with a bare permission mark (%+.1f%%), %.3f s with a change mark beside it (%+.1f%%)\n", a, (a / off - 1) * 100, b, (b / off - 1) * 100 }'
read -r p50 p99 max < <("$bench" first "$site" 200)
echo "first open of a changed 50 KB file: p50 $p50 ms, p99 $p99 ms, max $max ms"
opened=$("$bench" race "$site" 1000)
# Counted once every back door is in, or after a minute: a busy machine must not cut it short.
for _ in $(seq 600); do
    [ "$(grep -c '/up' "$work/out")" -ge 1000 ] && break
    sleep 0.1
done
echo "1,000 back doors opened as soon as written: $opened opens succeeded, $(grep -c '/up' "$work/out") quarantined"

# Scale: a tree of a million folders (WEBWARD_BENCH_FOLDERS to change it) against one of a
# thousand. The start is timed to the line that says protection runs; memory is the service's
# resident set then and after the bursts of 10,000 files written into random folders, every
# hundredth a back door timed from its close to its removal: one burst during the first walk of
# the tree, five after it.
kill "$pid"; wait "$pid" || true
rss() { awk '/VmRSS/ { printf "%.1f MB", $2 / 1024 }' "/proc/$pid/status"; }
# Waits until the service has been idle for a second: the first walk of the tree is done.
settle() {
    local before=-1 now
    while :; do
        now=$(awk '{ print $14 + $15 }' "/proc/$pid/stat")
        [ "$now" = "$before" ] && break
        before=$now
        sleep 1
    done
}
scale() {
    local folders=$1 tree=$work/tree$1
    mkdir -p "$tree"
    mount -t tmpfs -o size=1g,nr_inodes=0 tmpfs "$tree"
    "$bench" tree "$tree" "$folders"
    rm -f "$work/out" "$work/err"
    local started=$(date +%s.%N)
    "$work/app/webward-protect" --watch "$tree" --max-quarantine-burst 0 > "$work/out" 2> "$work/err" &
    pid=$!
    until grep -qs "mode fanotify" "$work/err"; do
        kill -0 "$pid" 2> /dev/null || { cat "$work/err" >&2; exit 2; }
        sleep 0.005
    done
    local ready=$(date +%s.%N) atStart
    atStart=$(rss)
    read -r b50 b99 bmax bn < <("$bench" burst "$tree" "$folders" 10000)
    settle
    read -r a50 a99 amax an < <("$bench" burst "$tree" "$folders" 10000 5)
    awk -v s="$started" -v r="$ready" -v f="$folders" 'BEGIN { printf "%d folders: started in %.3f s", f, r - s }'
    echo ", resident $atStart at the start, $(rss) after the bursts"
    echo "  burst of 10,000 files during the first walk: close to quarantine p50 $b50 ms, p99 $b99 ms, max $bmax ms ($bn of 100 quarantined)"
    echo "  five bursts of 10,000 files after it: close to quarantine p50 $a50 ms, p99 $a99 ms, max $amax ms ($an of 500 quarantined)"
    kill "$pid"; wait "$pid" || true
    umount -l "$tree"
}
scale 1000
scale "${WEBWARD_BENCH_FOLDERS:-1000000}"
