#!/usr/bin/env bash
# Real-time protection over time: webward-protect watches a site while about 200 file operations
# a second (writes, renames, deletes of ordinary files, and a threat every second) go on for
# SECONDS (default 600), with the day's log already 400,000 lines long. Prints the service's
# memory and open descriptors at the start and end and their largest values, the threats
# quarantined, and the latency of 20 single threats after the soak (p50, p99, max).
#   bench/protect_soak.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
build=${1:-build}
duration=${2:-600}
bin=$(realpath "$build/bin")
work=$(mktemp -d)
trap 'kill "${pid:-0}" 2>/dev/null || true; rm -rf "$work"' EXIT

app=$work/app
site=$work/site
mkdir -p "$app/log" "$site/up"
cp "$bin/webward-protect" "$app/"
printf '2026-12-13\n1\n3危险文件-测试文件 {any page}=WEBWARD-STANDARD-TEST-FILE\n' > "$work/db.txt"
"$bin/webward-sig" encode -o "$app/scandata.dll" "$work/db.txt"
# Today's log, 400,000 lines long before the first quarantine.
log=$app/log/自动保护日志$(date +%Y%m%d).txt  # names on disk are UTF-8; the lines are GBK
line=$(printf '隔离文件: /srv/www/old/shell.php  时间:2026-01-01 00:00:00\r' | iconv -f UTF-8 -t GBK)
LOG_LINE=$line awk 'BEGIN { text = ENVIRON["LOG_LINE"]; for (i = 0; i < 400000; i++) print text }' > "$log"

mkfifo "$work/pipe"
while IFS= read -r line; do printf '%s\t%s\n' "$EPOCHREALTIME" "$line"; done < "$work/pipe" > "$work/out" &
"$app/webward-protect" --watch "$site" --suffixes PHP --max-quarantine-burst 0 > "$work/pipe" 2> "$work/err" &
pid=$!
until grep -q watching "$work/err"; do sleep 0.05; done

sample() { # memory in kB and open descriptors of the service
    echo "$(awk '/VmRSS/ {print $2}' "/proc/$pid/status") $(ls "/proc/$pid/fd" | wc -l)"
}
read -r rss0 fds0 <<< "$(sample)"
maxrss=$rss0 maxfds=$fds0
threats=0
start=$SECONDS
end=$((SECONDS + duration))
next_sample=$((SECONDS + 10))
i=0
while ((SECONDS < end)); do
    for ((k = 0; k < 20; k++)); do
        i=$((i + 1))
        f=$site/up/p$((i % 500)).php
        case $((i % 4)) in
            0) echo "<?php echo $i; ?>" > "$f" ;;
            1) echo "<?php echo $i; ?>" > "$f.tmp" && mv "$f.tmp" "$f" ;;
            2) rm -f "$f" ;;
            3) echo "<?php // $i" >> "$f" ;;
        esac
    done
    if ((i % 200 == 0)); then
        echo "WEBWARD-STANDARD-TEST-FILE $i" > "$site/up/t$i.php"
        threats=$((threats + 1))
    fi
    sleep 0.05
    if ((SECONDS >= next_sample)); then
        read -r rss fds <<< "$(sample)"
        ((rss > maxrss)) && maxrss=$rss
        ((fds > maxfds)) && maxfds=$fds
        # After the first minute the service has seen every kind of operation: from then on
        # its memory must stay where it is.
        [[ -z ${rss60:-} ]] && ((SECONDS >= start + 60)) && rss60=$rss
        next_sample=$((SECONDS + 10))
    fi
done
sleep 1
read -r rss1 fds1 <<< "$(sample)"
quarantined=$(grep -c "/up/t" "$work/out" || true)

for ((s = 0; s < 20; s++)); do
    sleep 0.2
    echo "WEBWARD-STANDARD-TEST-FILE single $s" > "$site/s$s.php"
    printf '%s\t%s\n' "$EPOCHREALTIME" "$site/s$s.php" >> "$work/single"
done
deadline=$(($(date +%s) + 60))
until (($(grep -c "/s[0-9]*\.php" "$work/out" || true) >= 20)) || (($(date +%s) > deadline)); do sleep 0.05; done
kill -TERM "$pid"
wait "$pid" || true
single=$(awk -F '\t' 'NR == FNR { w[$2] = $1; next } ($2 in w) { printf "%.1f\n", ($1 - w[$2]) * 1000 }' \
    "$work/single" "$work/out" | sort -n |
    awk '{ v[NR] = $1 } END { i = int(NR * 0.99 + 0.999); p99 = v[i > NR ? NR : i]
        printf "p50 %s ms, p99 %s ms, max %s ms (%d threats)", v[int((NR + 1) / 2)], p99, v[NR], NR }')

echo "soak:                   ${duration} s, about $((i / duration)) file operations a second, log of 400,000 lines"
echo "threats quarantined:    $quarantined of $threats"
echo "memory (VmRSS):         start ${rss0} kB, after a minute ${rss60:-?} kB, end ${rss1} kB, largest ${maxrss} kB"
echo "open descriptors:       start $fds0, end $fds1, largest $maxfds"
echo "after the soak, single: $single"
echo "log lines:              $(cat "$app"/log/* | wc -l) in $(ls "$app/log" | wc -l) file(s)"
