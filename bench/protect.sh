#!/usr/bin/env bash
# Real-time protection under a burst: writes 10,000 files (1% threats) into a protected tree of
# 1,000 folders as fast as it can, then 20 single threats 200 ms apart, and reports how many
# threats webward-protect quarantined, the time from each threat's close to the service's line
# that says it was moved (p50, p99, max, for the burst and for the single threats), the seconds
# from the last write to the last quarantine, and the service's peak memory.
#   bench/protect.sh [BUILD_DIR] [heuristic]   (heuristic: the analyser judges what no signature flags)
set -euo pipefail
build=${1:-build}
heuristic=()
[ "${2:-}" = heuristic ] && heuristic=(--heuristic)
bin=$(realpath "$build/bin")
work=$(mktemp -d)
trap 'kill "${pid:-0}" 2>/dev/null || true; rm -rf "$work"' EXIT

app=$work/app
site=$work/site
mkdir -p "$app" "$site"
cp "$bin/webward-protect" "$app/"
printf '2026-12-13\n1\n3危险文件-测试文件 {any page}=WEBWARD-STANDARD-TEST-FILE\n' > "$work/db.txt"
"$bin/webward-sig" encode -o "$app/scandata.dll" "$work/db.txt"
iconv -f UTF-8 -t GBK > "$app/Config.xml" <<XML
<?xml version="1.0" encoding="GBK"?>
<控制台>
    <实时防护>
        <自动防护>1</自动防护>
        <每分钟隔离上限>0</每分钟隔离上限>
        <路径>$site/</路径>
    </实时防护>
    <扫描文件后缀>
        <后缀集>PHP,ASP</后缀集>
    </扫描文件后缀>
</控制台>
XML

for ((d = 0; d < 1000; d++)); do mkdir -p "$site/d$((d / 100))/f$d"; done
# Each line of the service's output is stamped as it arrives.
mkfifo "$work/pipe"
while IFS= read -r line; do printf '%s\t%s\n' "$EPOCHREALTIME" "$line"; done < "$work/pipe" > "$work/out" &
"$app/webward-protect" "${heuristic[@]}" > "$work/pipe" 2> "$work/err" &
pid=$!
until grep -q watching "$work/err"; do sleep 0.05; done

wait_for() {  # until the service has told of $1 quarantines, at most two minutes
    local deadline=$(( $(date +%s) + 120 ))
    while (( $(wc -l < "$work/out") < $1 )) && (( $(date +%s) < deadline )); do sleep 0.01; done
}
# p50, p99 and max in ms from each threat's close (WRITTEN: stamp, path) to its line in the output.
latency() {
    awk -F '\t' 'NR == FNR { written[$2] = $1; next } ($2 in written) { printf "%.1f\n", ($1 - written[$2]) * 1000 }' \
        "$1" "$work/out" | sort -n |
        awk '{ v[NR] = $1 } END { if (!NR) { print "none"; exit }
                p50 = v[int((NR + 1) / 2)]; i = int(NR * 0.99 + 0.999); p99 = v[i > NR ? NR : i]
                printf "p50 %s ms, p99 %s ms, max %s ms (%d threats)\n", p50, p99, v[NR], NR }'
}

threats=0
for ((i = 0; i < 10000; i++)); do
    folder=$site/d$(((i % 1000) / 100))/f$((i % 1000))
    if ((i % 100 == 0)); then
        echo "WEBWARD-STANDARD-TEST-FILE $i" > "$folder/t$i.php"
        printf '%s\t%s\n' "$EPOCHREALTIME" "$folder/t$i.php" >> "$work/burst"
        threats=$((threats + 1))
    else
        echo "<?php echo $i; ?>" > "$folder/p$i.php"
    fi
done
last_write=$EPOCHREALTIME
wait_for "$threats"
last_quarantine=$(tail -n 1 "$work/out" | cut -f1)
quarantined=$(wc -l < "$work/out")

for ((i = 0; i < 20; i++)); do
    sleep 0.2
    echo "WEBWARD-STANDARD-TEST-FILE single $i" > "$site/d0/f0/s$i.php"
    printf '%s\t%s\n' "$EPOCHREALTIME" "$site/d0/f0/s$i.php" >> "$work/single"
done
wait_for $((threats + 20))
peak=$(awk '/VmHWM/ {print $2, $3}' "/proc/$pid/status")
kill -TERM "$pid"
wait "$pid" || true

echo "files written:          10000 (threats: $threats) in 1000 folders"
echo "threats quarantined:    $quarantined"
echo "close -> quarantined, burst:  $(latency "$work/burst")"
echo "close -> quarantined, single: $(latency "$work/single")"
echo "last write -> last quarantine: $(echo "$last_quarantine - $last_write" | bc -l | xargs printf '%.2f') s"
echo "service peak memory:    $peak"
# A run that moved fewer threats than it wrote measured nothing: it says so and fails.
if ((quarantined < threats)); then
    echo "bench/protect.sh: only $quarantined of $threats threats quarantined" >&2
    exit 1
fi
