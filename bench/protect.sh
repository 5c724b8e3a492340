#!/usr/bin/env bash
# Real-time protection under a burst: writes 10,000 files (1% threats) into a protected tree of
# 1,000 folders as fast as it can, then reports how many threats webward-protect quarantined, the
# seconds from the last write to the last quarantine, and the service's peak memory.
#   bench/protect.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
bin=$(realpath "$build/bin")
work=$(mktemp -d)
trap 'kill "${pid:-0}" 2>/dev/null || true; rm -rf "$work"' EXIT

app=$work/app
site=$work/site
mkdir -p "$app" "$site"
cp "$bin/webward-protect" "$app/"
printf '2026-12-13\n1\n3危险文件-测试文件=WEBWARD-STANDARD-TEST-FILE\n' > "$work/db.txt"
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
"$app/webward-protect" > "$work/out" 2> "$work/err" &
pid=$!
until grep -q watching "$work/err"; do sleep 0.05; done

threats=0
for ((i = 0; i < 10000; i++)); do
    folder=$site/d$(((i % 1000) / 100))/f$((i % 1000))
    if ((i % 100 == 0)); then
        echo "WEBWARD-STANDARD-TEST-FILE $i" > "$folder/t$i.php"
        threats=$((threats + 1))
    else
        echo "<?php echo $i; ?>" > "$folder/p$i.php"
    fi
done
last_write=$(date +%s.%N)

deadline=$(( $(date +%s) + 120 ))
while (( $(wc -l < "$work/out") < threats )) && (( $(date +%s) < deadline )); do sleep 0.01; done
last_quarantine=$(date +%s.%N)
peak=$(awk '/VmHWM/ {print $2, $3}' "/proc/$pid/status")
quarantined=$(wc -l < "$work/out")
kill -TERM "$pid"
wait "$pid" || true

echo "files written:          10000 (threats: $threats) in 1000 folders"
echo "threats quarantined:    $quarantined"
echo "last write -> last quarantine: $(echo "$last_quarantine - $last_write" | bc -l | xargs printf '%.2f') s"
echo "service peak memory:    $peak"
