#!/usr/bin/env bash
# Downloads Debian packages of web applications and PHP, Java and .NET libraries and unpacks them
# (never installs them) into OUT_DIR/tree/<package>, the benign corpus of bench/detection.sh.
# Packages already downloaded are kept, so a second run is quick.
#   bench/benign_corpus.sh OUT_DIR
set -euo pipefail
out=${1:?usage: bench/benign_corpus.sh OUT_DIR}
apps=(wordpress mediawiki phpmyadmin roundcube roundcube-core dokuwiki adminer cacti
      zabbix-frontend-php icingaweb2 tt-rss postfixadmin horde php-horde-imp nextcloud gosa
      phppgadmin phpldapadmin openemr smarty3 smarty4 php-getid3 php-htmlpurifier
      libphp-phpmailer php-tcpdf php-phpseclib php-guzzlehttp-psr7 php-monolog nagios4-cgi
      tomcat10-examples tomcat10-admin tomcat10-docs mono-xsp4 asp.net-examples libjs-jquery-ui)
# Library families, each package named once (virtual and transitional names are skipped).
mapfile -t libs < <(apt-cache pkgnames php- | grep -E \
    '^php-(symfony|laravel|illuminate|phpseclib|guzzlehttp|horde|doctrine|twig|league|sabre|nikic|zend|laminas|composer|psr|ramsey|egulias|dragonmantank|masterminds|nesbot|erusev|robrichards|bacon|swiftmailer|phpmyadmin|dompdf|mpdf|pear|net|mail|slim|wikimedia|cas|google|parsedown|text|xml|nette|mockery|react|phpstan)' \
    | grep -v -- '-dev$' | sort)

mkdir -p "$out/debs" "$out/tree"
cd "$out/debs"
for p in "${apps[@]}" "${libs[@]}"; do
    ls "$p"_*.deb >/dev/null 2>&1 || apt-get download "$p" >/dev/null 2>&1 || true
done
for deb in *.deb; do
    dest="$out/tree/${deb%%_*}"
    [ -d "$dest" ] || dpkg-deb -x "$deb" "$dest"
done
echo "$(ls "$out/tree" | wc -l) packages, $(find "$out/tree" -type f | wc -l) files in $out/tree"
