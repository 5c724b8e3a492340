#!/usr/bin/env bash
# False positives of the shipped database on popular web applications, and its verdicts on our
# own minimal samples. The applications come from Debian's packages, downloaded and unpacked into
# a temporary folder (never installed). Prints files examined and flagged, low risk off and on.
#   bench/detection.sh [BUILD_DIR]
set -euo pipefail
build=$(realpath "${1:-build}")
work=${WEBWARD_CORPUS_DIR:-$(mktemp -d)}
packages=(wordpress phpmyadmin roundcube-core dokuwiki adminer mediawiki libphp-phpmailer
          php-guzzlehttp-psr7 tomcat10-examples tomcat10-admin mono-xsp4)

mkdir -p "$work/debs" "$work/tree"
(cd "$work/debs" && for p in "${packages[@]}"; do ls "$p"_*.deb >/dev/null 2>&1 || apt-get download "$p" >/dev/null; done)
for deb in "$work"/debs/*.deb; do
    dpkg-deb -x "$deb" "$work/tree/$(basename "$deb" .deb)"
done

scan() {
    local flagged status=0
    flagged=$("$build/bin/webward-scan" --quiet --suffixes '*.*' "$@" "$work/tree" 2> "$work/summary") || status=$?
    [ "$status" -le 1 ] || { cat "$work/summary" >&2; exit 2; }
    echo "$(sed -n 's/.*: \([0-9]*\) files examined.*/\1/p' "$work/summary") files examined, $(printf '%s' "$flagged" | grep -c . || true) flagged"
    printf '%s\n' "$flagged" | grep . | head -n 20 | sed 's/^/    /' || true
}

echo "benign corpus: ${packages[*]}"
echo "low risk off: $(scan)"
echo "low risk on:  $(scan --low-risk)"
echo "own samples:"
"$build/bin/webward-scan" --quiet --suffixes '*.*' "$(dirname "$0")/../tests/samples" | cut -f1,2 | sed "s|$(realpath "$(dirname "$0")/..")/||; s/^/    /"
