#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR and runs the installed programs, checks the systemd
# units and the menu entry, then builds the Debian packages (webward, and webward-desktop with the
# desktop program), inspects them, and purges data folders with the package's postrm.
#   tests/install_test.sh BUILD_DIR PREFIX SOURCE_DIR GUI(ON|OFF)
set -euo pipefail
build=$1 prefix=$2 source=$3 gui=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
root=$tmp/root
opt=$root$prefix
fail() { echo "FAIL: $*" >&2; exit 1; }
expect_status() {  # expect_status STATUS COMMAND...: runs COMMAND, output in $tmp/out
    local want=$1 status=0
    shift
    "$@" >"$tmp/out" 2>"$tmp/err" || status=$?
    [ "$status" -eq "$want" ] || { cat "$tmp/out" "$tmp/err" >&2; fail "$* exited $status, not $want"; }
}

echo "== cmake --install into $root"
DESTDIR=$root cmake --install "$build" >/dev/null
programs=(webward-scan webward-sig webward-protect webward-update)
[ "$gui" = ON ] && programs+=(webward)
for program in "${programs[@]}"; do
    [ -x "$opt/$program" ] || fail "$prefix/$program missing"
    [ "$(readlink "$root/usr/bin/$program")" = "$prefix/$program" ] || fail "/usr/bin/$program is no link to $prefix"
done
for file in scandata.dll webward.installed; do [ -f "$opt/$file" ] || fail "$prefix/$file missing"; done
for page in "${programs[@]}"; do
    zcat "$root/usr/share/man/man1/$page.1.gz" | head -1 | grep -q '^\.TH' || fail "man page $page missing"
done
[ "$gui" = ON ] || [ ! -e "$root/usr/share/man/man1/webward.1.gz" ] || fail "webward(1) is installed without its program"
if [ "$gui" = ON ]; then
    desktop=$root/usr/share/applications/webward.desktop
    grep -qx "Exec=$prefix/webward" "$desktop" || fail "the menu entry does not start $prefix/webward"
    if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$desktop"; fi
    for side in 16 24 32 48 64 128 256; do
        icon=$root/usr/share/icons/hicolor/${side}x${side}/apps/webward.png
        file "$icon" | grep -q "PNG image data, $side x $side" || fail "icon $side missing or of another size"
    done
fi

echo "== the installed programs"
export WEBWARD_HOME=$tmp/data
expect_status 0 "$opt/webward-scan" --version
grep -q "^webward-scan [0-9]" "$tmp/out" || fail "no version"
grep -q "signatures in $opt/scandata.dll" "$tmp/out" || fail "--version names no packaged database"
grep -qx "data folder: $tmp/data" "$tmp/out" || fail "--version names no data folder"
if [ "$gui" = ON ]; then  # answered before any window is made, so without a display too
    expect_status 0 env -u DISPLAY -u WAYLAND_DISPLAY "$opt/webward" --version
    grep -q "^webward [0-9]" "$tmp/out" || fail "the desktop program gives no version"
fi
expect_status 1 "$opt/webward-scan" --quiet "$source/examples/samples"
grep -q "^$source/examples/samples/standard-test-file.php	" "$tmp/out" || fail "the test file was not found"
expect_status 1 "$opt/webward-sig" check "$opt/scandata.dll" "$source/examples/samples/standard-test-file.php"
expect_status 0 "$opt/webward-sig" check "$opt/scandata.dll" "$source/examples/samples/index.php"
# A program that keeps data makes the data folder and puts the packaged database there.
expect_status 0 "$opt/webward-protect" --list-quarantine
cmp -s "$opt/scandata.dll" "$tmp/data/scandata.dll" || fail "the data folder was not seeded"
expect_status 2 "$opt/webward-protect"
grep -q "nothing to watch" "$tmp/err" || fail "webward-protect did not say that it has nothing to watch"
unset WEBWARD_HOME
if [ "$(id -u)" -eq 0 ]; then
    # Root may write anywhere, yet an installed copy keeps its data out of the program folder
    # (--version only names the folder, it makes nothing).
    expect_status 0 "$opt/webward-scan" --version
    grep -qx "data folder: /var/lib/webward" "$tmp/out" || fail "root's data folder is not /var/lib/webward"
fi

# Another user, who cannot write the program's folder, keeps data in ~/.local/share/webward.
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null && id nobody >/dev/null 2>&1; then
    chmod 755 "$tmp"
    mkdir "$tmp/home"
    chown nobody "$tmp/home"
    expect_status 0 setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups \
        env -u XDG_DATA_HOME HOME="$tmp/home" "$opt/webward-protect" --list-quarantine
    data=$tmp/home/.local/share/webward
    [ "$(stat -c %a "$data")" = 700 ] || fail "$data is not private"
    cmp -s "$opt/scandata.dll" "$data/scandata.dll" || fail "$data was not seeded"
    [ ! -e "$opt/隔离区" ] && [ ! -e "$opt/log" ] || fail "data was written into the program folder"
fi

echo "== systemd units"
units=$root/lib/systemd/system
for unit in webward-protect.service webward-update.service webward-update.timer webward-scan@.service webward-scan@.timer; do
    [ -f "$units/$unit" ] || fail "$unit missing"
done
grep -q '^RandomizedDelaySec=' "$units/webward-update.timer" || fail "the update timer has no random delay"
grep -q '^Nice=19' "$units/webward-scan@.service" || fail "the daily scan does not run at a low priority"
for unit in webward-protect.service webward-update.service; do
    for setting in NoNewPrivileges=yes CapabilityBoundingSet= ProtectKernelModules=yes SystemCallFilter=@system-service; do
        grep -q "^$setting" "$units/$unit" || fail "$unit lacks $setting"
    done
done
grep -q '^ProtectSystem=strict' "$units/webward-update.service" || fail "the update may write outside the data folder"
grep -q '^User=webward-update$' "$units/webward-update.service" || fail "the update runs as root"
grep -q '^StateDirectory=webward$' "$units/webward-update.service" && fail "the update's user would own the data folder"
if command -v systemd-analyze >/dev/null && systemd-analyze security --help 2>/dev/null | grep -q -- '--offline'; then
    for unit in webward-protect.service webward-update.service; do
        sed "s|$prefix/|$opt/|g" "$units/$unit" >"$tmp/$unit"
        systemd-analyze security --offline=yes "$tmp/$unit" 2>/dev/null | tail -1
    done
fi
grep -q '^StandardOutput=truncate:/var/lib/webward/scan-%i.json' "$units/webward-scan@.service" || fail "the daily scan keeps no report"
if command -v systemd-analyze >/dev/null; then
    # Verified as installed: the programs they start and the man pages they name, under DESTDIR.
    mkdir "$tmp/units"
    for unit in "$units"/webward-*; do sed "s|$prefix/|$opt/|g" "$unit" >"$tmp/units/${unit##*/}"; done
    MANPATH=$root/usr/share/man systemd-analyze verify "$tmp/units"/*
else
    echo "systemd-analyze is not available: the units are not verified"
fi

echo "== the Debian packages"
cpack -G DEB -B "$tmp/packages" --config "$build/CPackConfig.cmake" >/dev/null 2>"$tmp/err" || { cat "$tmp/err" >&2; fail cpack; }
architecture=$(dpkg --print-architecture)
packages=(webward)
[ "$gui" = ON ] && packages+=(webward-desktop)
version=$(dpkg-deb -f "$tmp/packages/webward_"*"_$architecture.deb" Version) || fail "no webward_<version>_<arch>.deb"
debs=()
for package in "${packages[@]}"; do
    deb=$tmp/packages/${package}_${version}_$architecture.deb
    [ -f "$deb" ] || fail "no ${package}_<version>_<arch>.deb"
    debs+=("$deb")
    [ "$(dpkg-deb -f "$deb" Package)" = "$package" ] || fail "$deb: package name"
    dpkg-deb -f "$deb" Depends >"$tmp/$package.depends"
    grep -q 'libc6' "$tmp/$package.depends" || fail "$package has no library dependencies"
    dpkg-deb -c "$deb" >"$tmp/$package.contents"
    awk '{ print $2 }' "$tmp/$package.contents" | grep -vqx 'root/root' && fail "a file in $package is not root's"
    # The paths alone, a link's without its target.
    awk '{ print $6 }' "$tmp/$package.contents" >"$tmp/$package.paths"
    dpkg-deb -e "$deb" "$tmp/$package.control"
done
ls "$tmp/packages"/*.deb >"$tmp/made"
[ "$(wc -l <"$tmp/made")" -eq "${#packages[@]}" ] || { cat "$tmp/made" >&2; fail "not the packages ${packages[*]} alone"; }
# Every file installed is in one package, and in one only.
(cd "$root" && find . ! -type d) | LC_ALL=C sort >"$tmp/installed"
for package in "${packages[@]}"; do grep -v '/$' "$tmp/$package.paths"; done | LC_ALL=C sort >"$tmp/packaged"
diff "$tmp/installed" "$tmp/packaged" >&2 || fail "the packages do not hold each installed file once"
holds() {  # holds PACKAGE PATH: the package's file list has PATH
    grep -qx -- "$2" "$tmp/$1.paths"
}

# The tools' package: what a server needs, no Qt (neither linked nor depended on), no desktop.
grep -q 'libqt\|libQt' "$tmp/webward.depends" && fail "webward depends on Qt: $(cat "$tmp/webward.depends")"
for tool in webward-scan webward-sig webward-protect webward-update; do
    grep -q libQt <(ldd "$opt/$tool") && fail "$tool links Qt"
done
grep -qF " ./usr/bin/webward-scan -> $prefix/webward-scan" "$tmp/webward.contents" || fail "webward holds no link /usr/bin/webward-scan"
for path in ".$prefix/webward-scan" ".$prefix/scandata.dll" ".$prefix/webward.installed" \
    ./lib/systemd/system/webward-protect.service ./usr/share/man/man1/webward-scan.1.gz \
    ./usr/share/doc/webward/copyright ./usr/share/doc/webward/changelog.gz ./usr/share/lintian/overrides/webward; do
    holds webward "$path" || fail "webward holds no $path"
done
for path in ".$prefix/webward" ./usr/bin/webward ./usr/share/applications/webward.desktop ./usr/share/man/man1/webward.1.gz; do
    holds webward "$path" && fail "webward holds $path"
done
grep -q '^\./usr/share/icons/' "$tmp/webward.paths" && fail "webward holds icons"
for script in postinst prerm postrm; do
    [ -f "$tmp/webward.control/$script" ] || fail "webward has no $script"
done
# The update's own user and folder: made with adduser, and the database moved there from the
# program folder the package installs.
sh -n "$tmp/webward.control/postinst" || fail "postinst is not a shell script"
grep -q "adduser --system" "$tmp/webward.control/postinst" || fail "postinst makes no user for the update"
grep -q "$prefix/scandata.dll" "$tmp/webward.control/postinst" || fail "postinst does not name the packaged database"
[[ ", $(cat "$tmp/webward.depends")," == *", adduser"[\ ,]* ]] || fail "webward does not depend on adduser"
# Installing never enables nor starts a service.
grep -v '^#' "$tmp/webward.control/postinst" | grep -Eq 'enable|deb-systemd-invoke (start|restart)|systemctl (start|enable)' &&
    fail "postinst enables or starts a service"

# The desktop package: the program, its menu entry, icons and manual, on the tools' package of its
# version, Qt and a CJK font.
if [ "$gui" = ON ]; then
    depends=$(cat "$tmp/webward-desktop.depends")
    [[ "$depends" == "webward (= $version), "* ]] || fail "webward-desktop does not depend on webward (= $version): $depends"
    for dependency in fonts-noto-cjk libqt6widgets6; do
        [[ ", $depends," == *", $dependency"[\ ,]* ]] || fail "webward-desktop does not depend on $dependency: $depends"
    done
    grep -qF " ./usr/bin/webward -> $prefix/webward" "$tmp/webward-desktop.contents" || fail "webward-desktop holds no link /usr/bin/webward"
    for path in ".$prefix/webward" ./usr/share/applications/webward.desktop ./usr/share/man/man1/webward.1.gz \
        ./usr/share/icons/hicolor/16x16/apps/webward.png ./usr/share/icons/hicolor/256x256/apps/webward.png \
        ./usr/share/doc/webward-desktop/copyright ./usr/share/doc/webward-desktop/changelog.gz \
        ./usr/share/lintian/overrides/webward-desktop; do
        holds webward-desktop "$path" || fail "webward-desktop holds no $path"
    done
    grep -E 'webward-(scan|sig|protect|update)|scandata\.dll|webward\.installed|systemd|/doc/webward/' \
        "$tmp/webward-desktop.paths" >&2 && fail "webward-desktop holds the tools' package's files"
    for script in preinst postinst prerm postrm; do
        [ ! -e "$tmp/webward-desktop.control/$script" ] || fail "webward-desktop has a $script"
    done
fi

status=0
lintian --fail-on error,warning "${debs[@]}" >"$tmp/lintian" 2>&1 || status=$?
grep -v 'running with root privileges' "$tmp/lintian" >&2 || true
[ "$status" -eq 0 ] || fail "lintian found errors or warnings"

echo "== purge"
# The package's postrm against data folders under DPKG_ROOT (deb-systemd-helper, not called by
# dpkg, does nothing). The first is as the programs leave it: a quarantined copy with its record
# and key made by webward-scan --quarantine, the files beside it, and links planted to a folder
# outside that must survive.
purge_root=$tmp/purge
data=$purge_root/var/lib/webward
purge() {  # purge: runs postrm purge, output in $tmp/out
    expect_status 0 env DPKG_ROOT="$purge_root" sh "$tmp/webward.control/postrm" purge
}
listing() {  # listing FOLDER: the names in FOLDER, one line
    find -P "$1" -mindepth 1 -maxdepth 1 -printf '%f\n' | LC_ALL=C sort | tr '\n' ' '
}
mkdir -p "$tmp/site" "$tmp/outside"
echo precious >"$tmp/outside/precious"
cp "$source/examples/samples/standard-test-file.php" "$tmp/site/"
expect_status 1 env WEBWARD_HOME="$data" "$opt/webward-scan" --quiet --quarantine "$tmp/site"
quarantine=$data/隔离区
[ "$(find "$quarantine" -name '*.record' | wc -l)" -eq 1 ] && [ -f "$data/quarantine.key" ] || fail "webward-scan quarantined nothing"
mkdir "$data/trusted-keys"
echo key >"$data/trusted-keys/mirror.pub"
ln -s "$tmp/outside" "$data/trusted-keys/elsewhere"
ln -s "$tmp/outside" "$data/log"
ln -s "$tmp/outside/precious" "$data/baogao.html"
for file in Config.xml allowlist.txt scandata.dll.Ab12Cd scan-srv-www.json; do echo x >"$data/$file"; done
purge
grep -qx "kept $quarantine: it still holds 1 quarantined copies; remove it by hand once nothing in it is needed" "$tmp/out" ||
    { cat "$tmp/out" >&2; fail "the purge did not say that it kept the quarantine"; }
[ "$(listing "$data")" = "quarantine.key 隔离区 " ] || fail "the purge left $(listing "$data")"
[ "$(find "$quarantine" -type f | wc -l)" -eq 2 ] || fail "the purge touched the quarantine"
[ "$(listing "$tmp/outside")" = "precious " ] || fail "the purge followed a link"
# A quarantine with no copy left (a record alone counts for none) goes with the whole folder.
find "$quarantine" -type f ! -name '*.record' -delete
ln -s "$tmp/outside" "$data/elsewhere"
purge
grep -q kept "$tmp/out" && fail "the purge kept something: $(cat "$tmp/out")"
[ ! -e "$data" ] && [ -d "$purge_root/var/lib" ] || fail "the purge did not remove $data alone"
[ "$(listing "$tmp/outside")" = "precious " ] || fail "the purge followed a link"
# No data folder is nothing to do, and a data folder that is a link is left as it is.
purge
ln -s "$tmp/outside" "$data"
purge
[ -L "$data" ] && [ "$(listing "$tmp/outside")" = "precious " ] || fail "the purge touched a linked data folder"
echo "install and package: ok"
