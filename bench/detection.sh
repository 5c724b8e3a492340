#!/usr/bin/env bash
# Detection of the shipped database and the heuristic analyser: webshells found per language by
# the signatures alone, the analyser alone and both (low risk off and on), on a training set and a
# validation set of public collections, and the benign files flagged on each part of the benign
# corpus, with the analyser's findings counted by rule: Debian's packages (tree/), web
# applications (apps/) and the web applications held back as a benign validation set (heldback/).
#   bench/detection.sh [BUILD_DIR]
# Environment:
#   WEBWARD_MIRRORS  folder of fetched git snapshots, one folder per collection named OWNER+NAME
#                    (default /work/.mirror); read only to build the shell corpus
#   WEBWARD_SHELLS   the shell corpus folder, built from WEBWARD_MIRRORS when missing
#                    (default /tmp/webward-shells); never commit it, never serve it
#   WEBWARD_BENIGN   the benign corpus folder, built by bench/benign_corpus.sh when missing
#                    (default /tmp/webward-benign)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-build}")
mirrors=${WEBWARD_MIRRORS:-/work/.mirror}
shells=${WEBWARD_SHELLS:-/tmp/webward-shells}
benign=${WEBWARD_BENIGN:-/tmp/webward-benign}
scan=("$build/bin/webward-scan" --quiet --no-cache --jobs 2 --suffixes '*.*')

# The collections, training and validation (bench/collections.txt).
mapfile -t training < <(awk '$1 == "train" { print $2 }' "$here/collections.txt")
mapfile -t validation < <(awk '$1 == "valid" { print $2 }' "$here/collections.txt")

snapshots() {
    for name in "$@"; do
        if [ -d "$mirrors/$name/repo" ]; then echo "$mirrors/$name/repo"; else echo "missing: $name" >&2; fi
    done
}
if [ ! -d "$shells/train" ]; then
    mapfile -t repos < <(snapshots "${training[@]}")
    python3 "$here/shell_corpus.py" "$shells/train" "${repos[@]}" 2>/dev/null
    mapfile -t repos < <(snapshots "${validation[@]}")
    python3 "$here/shell_corpus.py" --besides "$shells/train" "$shells/valid" "${repos[@]}" 2>/dev/null
fi
[ -d "$benign/tree" ] || "$here/benign_corpus.sh" "$benign" >/dev/null

# Prints how many files below a folder the scan flags; with WORD set, how many at that level
# ("危险文件": what protection moves).
flagged() {
    local status=0 out
    out=$("${scan[@]}" "$@" 2>/dev/null) || status=$?
    [ "$status" -le 1 ] || { echo "webward-scan failed on $*" >&2; exit 2; }
    printf '%s' "$out" | grep -c $'\t'"${WORD:-}" || true
}
percent() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%5.1f%%", b ? 100 * a / b : 0 }'; }

# Files the analyser alone finds at a level a scan counts (危险 or 危险文件), one process per file.
heuristic_only() {
    local count=0 file verdict
    while IFS= read -r -d '' file; do
        verdict=$("$build/bin/webward-scan" --explain "$file" 2>/dev/null | grep '^analyser: ' || true)
        [[ $verdict == "analyser: 危险"* ]] && count=$((count + 1))
    done < <(find "$1" -type f -print0)
    echo "$count"
}

echo "webshells flagged: signatures alone, the heuristic analyser alone, both (low risk off / on),"
echo "and both at 危险文件, the level protection quarantines"
printf '%-6s %-5s %6s %16s %16s %16s %16s %16s\n' set lang files signatures heuristics both "both, low risk" "危险文件"
for set in train valid; do
    total=0 totalSig=0 totalHeur=0 totalOff=0 totalOn=0 totalCertain=0
    for lang in php asp aspx jsp; do
        dir=$shells/$set/$lang
        files=$(find "$dir" -type f | wc -l)
        sig=$(flagged --no-heuristic "$dir")
        heur=$(heuristic_only "$dir")
        off=$(flagged "$dir")
        on=$(flagged --low-risk "$dir")
        certain=$(WORD=危险文件 flagged "$dir")
        total=$((total + files)) totalSig=$((totalSig + sig)) totalHeur=$((totalHeur + heur))
        totalOff=$((totalOff + off)) totalOn=$((totalOn + on)) totalCertain=$((totalCertain + certain))
        printf '%-6s %-5s %6d %8d %s %8d %s %8d %s %8d %s %8d %s\n' "$set" "$lang" "$files" "$sig" "$(percent "$sig" "$files")" \
            "$heur" "$(percent "$heur" "$files")" "$off" "$(percent "$off" "$files")" "$on" "$(percent "$on" "$files")" \
            "$certain" "$(percent "$certain" "$files")"
    done
    printf '%-6s %-5s %6d %8d %s %8d %s %8d %s %8d %s %8d %s\n' "$set" all "$total" "$totalSig" "$(percent "$totalSig" "$total")" \
        "$totalHeur" "$(percent "$totalHeur" "$total")" "$totalOff" "$(percent "$totalOff" "$total")" \
        "$totalOn" "$(percent "$totalOn" "$total")" "$totalCertain" "$(percent "$totalCertain" "$total")"
done

# Benign files are examined as a site holds them: every server-side script type. Files that run
# request input as code by design are not in the parts (bench/benign_by_design.txt).
scripts=("$build/bin/webward-scan" --quiet --no-cache --jobs 2)
for part in tree apps heldback; do
    [ -d "$benign/$part" ] || continue
    folders=$(find "$benign/$part" -mindepth 1 -maxdepth 1 -type d | wc -l)
    echo
    echo "benign files flagged in $part/ ($folders packages or applications):"
    for mode in off on; do
        args=()
        [ "$mode" = on ] && args=(--low-risk)
        status=0
        out=$("${scripts[@]}" "${args[@]}" "$benign/$part" 2>"$benign/scan-summary") || status=$?
        [ "$status" -le 1 ] || { echo "webward-scan failed on the benign corpus" >&2; exit 2; }
        out=$(printf '%s\n' "$out" | { grep . || true; })
        files=$(sed -n 's/.*: \([0-9]*\) files examined.*/\1/p' "$benign/scan-summary")
        count=$(printf '%s' "$out" | grep -c . || true)
        dangerous=$(printf '%s' "$out" | grep -c $'\t危险' || true)
        certain=$(printf '%s' "$out" | grep -c $'\t危险文件' || true)
        echo "low risk $mode: $count of $files scripts ($(percent "$count" "$files" | tr -d ' ')), 危险 $dangerous, 危险文件 $certain"
        printf '%s\n' "$out" | grep . | sed "s|$benign/$part/||; s/^/    /" | head -n 40 || true
        echo "  heuristic findings by rule (low risk $mode):"
        printf '%s\n' "$out" | { grep $'\t[^\t]*启发式' || true; } | cut -f2 | sort | uniq -c | sort -rn | sed 's/^/    /'
    done
done

# The publishing gate, on each part of the benign corpus.
echo
for part in tree apps heldback; do
    [ -d "$benign/$part" ] || continue
    echo "publishing gate on $part/:"
    "$build/bin/webward-sig" stats --check "$build/bin/scandata.dll" "$shells/train" "$benign/$part" |
        sed -n '/^faults/,$p' || true
done
