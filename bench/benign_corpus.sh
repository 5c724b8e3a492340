#!/usr/bin/env bash
# The benign corpus of bench/detection.sh, built under OUT_DIR and never committed:
#   OUT_DIR/tree/<package>  every Debian package whose files include a server-side script (found
#                           in the archive's file lists, Contents-*.gz, not from a chosen list),
#                           downloaded and unpacked, never installed;
#   OUT_DIR/apps/<name>     the public web applications and frameworks of bench/benign_apps.txt:
#                           the newest commit of each one's git snapshot in WEBWARD_MIRRORS;
#   OUT_DIR/heldback/<name> the same for the applications of bench/benign_heldback.txt, a benign
#                           validation set that signatures are never tuned on;
#   OUT_DIR/bydesign/       the files of bench/benign_by_design.txt, moved out of their part.
# An application of those lists that is not fetched is skipped, with one line on stderr. What is
# already there is kept, so a second run is quick; applications no longer listed are removed.
#   bench/benign_corpus.sh OUT_DIR
# Environment: WEBWARD_MIRRORS (default /work/.mirror), WEBWARD_SUITE (default: the system's),
#              WEBWARD_ARCHIVE (default http://deb.debian.org/debian).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:?usage: bench/benign_corpus.sh OUT_DIR}
mirrors=${WEBWARD_MIRRORS:-/work/.mirror}
suite=${WEBWARD_SUITE:-$(. /etc/os-release && echo "$VERSION_CODENAME")}
archive=${WEBWARD_ARCHIVE:-http://deb.debian.org/debian}
suffixes='php[3-8]?|phtml|pht|phps|inc|asp|asa|cer|cdx|aspx|ashx|asmx|ascx|asax|svc|cshtml|jsp|jspx|jspf'
mkdir -p "$out/debs" "$out/tree" "$out/apps" "$out/heldback"

if [ ! -s "$out/packages.txt" ]; then
    for list in Contents-all Contents-"$(dpkg --print-architecture)"; do
        curl -sSf "$archive/dists/$suite/main/$list.gz" | zcat
    done | grep -E "\.($suffixes)[[:space:]]" | awk '{ print $NF }' | tr ',' '\n' | sed 's|.*/||' |
        sort -u > "$out/packages.txt.part"
    mv "$out/packages.txt.part" "$out/packages.txt"
fi
cd "$out/debs"
xargs -a "$out/packages.txt" -n 1 -P 4 sh -c 'ls "$1"_*.deb >/dev/null 2>&1 || apt-get download "$1" >/dev/null 2>&1 || true' _
for deb in *.deb; do
    dest="$out/tree/${deb%%_*}"
    [ -d "$dest" ] || dpkg-deb -x "$deb" "$dest"
done

# The applications come from the lists, not from whatever the mirror folder holds: other helpers
# fetch webshell collections there too, and a list makes the corpus the same on every machine.
apps=$(awk '!/^#/ && NF { print $1 }' "$here/benign_apps.txt" "$here/benign_heldback.txt" | sort -u)
heldback=" $(awk '!/^#/ && NF { printf "%s ", $1 }' "$here/benign_heldback.txt") "
# A webshell collection listed by mistake is still not benign.
collections=" $(awk '!/^#/ { printf "%s ", $2 }' "$here/collections.txt") "
for part in apps heldback; do
    for dest in "$out/$part"/*; do
        [ -d "$dest" ] || continue
        printf '%s\n' "$apps" | grep -qxF "$(basename "$dest")" || rm -rf "$dest"
    done
done
for name in $apps; do
    case "$collections" in
        *" $name "*) echo "benign_corpus.sh: $name is a webshell collection, skipped" >&2; continue ;;
    esac
    git=$mirrors/$name/repo
    [ -d "$git/.git" ] && git=$git/.git
    [ -d "$git" ] || { echo "benign_corpus.sh: $name is not fetched, skipped" >&2; continue; }
    part=apps
    case "$heldback" in *" $name "*) part=heldback ;; esac
    other=$([ $part = apps ] && echo heldback || echo apps)
    [ -d "$out/$other/$name" ] && mv "$out/$other/$name" "$out/$part/$name"
    dest=$out/$part/$name
    [ -d "$dest" ] || { python3 "$here/snapshot_export.py" "$git" "$dest.part" && mv "$dest.part" "$dest"; } ||
        rm -rf "$dest.part"
done
# Back doors by design are kept apart (bench/benign_by_design.txt).
grep -v '^#' "$here/benign_by_design.txt" | while read -r file; do
    [ -f "$out/$file" ] || continue
    mkdir -p "$(dirname "$out/bydesign/$file")"
    mv "$out/$file" "$out/bydesign/$file"
done
for part in tree apps heldback; do
    echo "$part: $(ls "$out/$part" | wc -l) packages or applications, $(find "$out/$part" -type f | wc -l) files"
done
