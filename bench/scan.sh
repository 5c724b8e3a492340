#!/usr/bin/env bash
# Scan speed side by side on one corpus (warm cache, best of 3 runs): the read-only pass (one
# thread walks and reads every file), webward-scan with one and two jobs on each engine, the
# plain per-signature reference, and YARA 4 (yara -r -p 2) with rules that give the same
# verdicts; for generated sets of 100, 500 and 2,000 signatures and for the shipped database,
# the last also with the heuristic analyser on (the other rows run without it). Then the shipped
# database's rows again on the webshell training corpus, when bench/detection.sh has built it.
# Each row gives the time, its ratio to the read-only pass, the peak memory and the threats found;
# each corpus also gets the normaliser's throughput for every kind this processor runs. Last, one
# small file scanned start to exit, with the database compiled and with its kept compiled form.
#   bench/scan.sh [BUILD_DIR] [FOLDER]     (FOLDER: default the benign corpus of bench/detection.sh)
# Environment: WEBWARD_SHELLS (default /tmp/webward-shells), the webshell corpus folder.
# Needs: yara and time (Debian packages of those names).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-build}")
corpus=${2:-${WEBWARD_BENIGN:-/tmp/webward-benign}/tree}
[ -d "$corpus" ] || "$here/benign_corpus.sh" "$(dirname "$corpus")" > /dev/null
for tool in yara /usr/bin/time; do
    command -v "$tool" > /dev/null || { echo "bench/scan.sh: $tool is missing (apt-get install yara time)" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
find "$corpus" -type f -print0 | xargs -0 cat > /dev/null  # warm the cache

# The read-only pass of a folder, and the normaliser's throughput on its script files.
read_pass() {
    read_s=$("$build/bin/scan_bench" --read "$1" | cut -d' ' -f1)
    printf '%s: %s files, %s MB; read-only pass %.2f s\n' "$1" "$(find "$1" -type f | wc -l)" \
        "$(du -sm "$1" | cut -f1)" "$read_s"
    "$build/bin/scan_bench" --normalise "$1" | tail -n +2
    printf '\n%-12s %-42s %8s %8s %8s %9s\n' signatures run seconds x-read 'peak MB' threats
}
read_pass "$corpus"

row() {  # set, label, seconds, peak KiB, threats
    awk -v set="$1" -v label="$2" -v t="$3" -v m="$4" -v n="$5" -v r="$read_s" \
        'BEGIN { printf "%-12s %-42s %8.2f %8.2f %8.1f %9s\n", set, label, t, t / r, m / 1024, n }'
}

# Runs a command three times; prints the best time, the largest peak memory and what `count`
# makes of the last run's output.
measure() {
    local label=$1 set=$2 count=$3; shift 3
    local best=999999 peak=0 t m
    for _ in 1 2 3; do
        /usr/bin/time -f '%e %M' -o "$work/time" "$@" > "$work/out" 2> /dev/null || true
        read -r t m < <(tail -n 1 "$work/time")  # after "Command exited with non-zero status"
        best=$(awk -v a="$t" -v b="$best" 'BEGIN { print (a < b ? a : b) }')
        [ "$m" -gt "$peak" ] && peak=$m
    done
    row "$set" "$label" "$best" "$peak" "$($count < "$work/out")"
}
lines() { wc -l | tr -d ' '; }
yara_files() { cut -d' ' -f2- | sort -u | wc -l | tr -d ' '; }

scan_rows() {
    local set=$1 database=$2 engine jobs
    for engine in hyperscan automaton; do
        for jobs in 1 2; do
            measure "webward-scan --jobs $jobs --engine $engine" "$set" lines \
                "$build/bin/webward-scan" --quiet --no-cache --low-risk --no-heuristic --suffixes '*.*' --jobs "$jobs" \
                --engine "$engine" --signatures "$database" "$corpus"
        done
    done
}

for count in 100 500 2000; do
    "$build/bin/scan_bench" --write "$count" "$work/set$count"
    "$build/bin/webward-sig" assemble -o "$work/set$count.dll" "$work/set$count.txt"
    scan_rows "$count" "$work/set$count.dll"
    measure "yara -r -N -p 2" "$count" yara_files yara -w -r -N -p 2 "$work/set$count.yar" "$corpus"
    if [ "$count" -le 500 ]; then
        # One pass: the reference takes minutes.
        /usr/bin/time -f '%e %M' -o "$work/time" "$build/bin/scan_bench" --reference "$corpus" "$work/set$count.dll" > "$work/out"
        read -r t m < <(tail -n 1 "$work/time")
        row "$count" "reference (one run)" "$t" "$m" "$(cut -d' ' -f3 < "$work/out")"
    fi
done
shipped_rows() {
    scan_rows shipped "$build/bin/scandata.dll"
    # The heuristic analyser on top of the shipped database (what webward-scan does by default).
    for jobs in 1 2; do
        measure "webward-scan --jobs $jobs, heuristics on" shipped lines \
            "$build/bin/webward-scan" --quiet --no-cache --low-risk --suffixes '*.*' --jobs "$jobs" \
            --signatures "$build/bin/scandata.dll" "$corpus"
    done
    # A rescan of the unchanged corpus with the verdict cache the first run filled (files younger
    # than two seconds are never kept, so the corpus is settled by now).
    mkdir -p "$work/data"
    WEBWARD_HOME=$work/data "$build/bin/webward-scan" --quiet --low-risk --suffixes '*.*' --jobs 2 \
        --signatures "$build/bin/scandata.dll" "$corpus" > /dev/null 2>&1 || true
    WEBWARD_HOME=$work/data measure "webward-scan --jobs 2, heuristics on, verdict cache warm" shipped lines \
        "$build/bin/webward-scan" --quiet --low-risk --suffixes '*.*' --jobs 2 --signatures "$build/bin/scandata.dll" "$corpus"
    rm -rf "$work/data"
}
shipped_rows

# One small file, start to exit, the mean of 20 runs: compiling the database, and reading the
# compiled form a first run kept in the data folder.
one_file() {
    local start end
    start=$(date +%s%N)
    for _ in $(seq 20); do "$@" > /dev/null 2>&1 || true; done
    end=$(date +%s%N)
    awk -v ns=$((end - start)) 'BEGIN { printf "%.1f ms", ns / 20 / 1e6 }'
}
mkdir -p "$work/one"
printf '<?php echo 1; ?>\n' > "$work/one/page.php"
WEBWARD_HOME=$work/one "$build/bin/webward-scan" --quiet "$work/one/page.php" > /dev/null 2>&1 || true
scan_one=(env WEBWARD_HOME="$work/one" "$build/bin/webward-scan" --quiet)
echo "one file, start to exit: $(one_file "${scan_one[@]}" --no-cache "$work/one/page.php") compiled," \
    "$(one_file "${scan_one[@]}" "$work/one/page.php") with the kept compiled database"

shells=${WEBWARD_SHELLS:-/tmp/webward-shells}/train
if [ -d "$shells" ]; then
    corpus=$shells
    find "$corpus" -type f -print0 | xargs -0 cat > /dev/null
    echo
    read_pass "$corpus"
    shipped_rows
fi
