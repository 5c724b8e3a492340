#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR and runs the installed programs, checks the systemd
# units and the menu entry, then builds the Debian package and inspects it.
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
for page in webward webward-scan webward-sig webward-protect webward-update; do
    zcat "$root/usr/share/man/man1/$page.1.gz" | head -1 | grep -q '^\.TH' || fail "man page $page missing"
    [ -x "$opt/$page" ] || [ "$page" = webward ] || fail "man page $page has no program"
done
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

echo "== the Debian package"
cpack -G DEB -B "$tmp/packages" --config "$build/CPackConfig.cmake" >/dev/null 2>"$tmp/err" || { cat "$tmp/err" >&2; fail cpack; }
deb=$(echo "$tmp"/packages/webward_*_"$(dpkg --print-architecture)".deb)
[ -f "$deb" ] || fail "no webward_<version>_<arch>.deb"
dpkg-deb -I "$deb" >"$tmp/info"
grep -q '^ Package: webward$' "$tmp/info" || fail "package name"
grep -q '^ Depends: .*libc6' "$tmp/info" || fail "no library dependencies"
[ "$gui" = OFF ] || grep -q '^ Depends: .*libqt6widgets6' "$tmp/info" || fail "no Qt dependency"
dpkg-deb -c "$deb" >"$tmp/contents"
for path in ".$prefix/webward-scan" ".$prefix/scandata.dll" "./usr/bin/webward-scan -> $prefix/webward-scan" \
    ./lib/systemd/system/webward-protect.service ./usr/share/man/man1/webward-scan.1.gz \
    ./usr/share/doc/webward/copyright; do
    grep -qF " $path" "$tmp/contents" || fail "the package holds no $path"
done
awk '{ print $2 }' "$tmp/contents" | grep -vqx 'root/root' && fail "a file in the package is not root's"
# Installing never enables nor starts a service.
dpkg-deb -e "$deb" "$tmp/control"
grep -v '^#' "$tmp/control/postinst" | grep -Eq 'enable|deb-systemd-invoke (start|restart)|systemctl (start|enable)' &&
    fail "postinst enables or starts a service"
status=0
lintian --fail-on error,warning "$deb" >"$tmp/lintian" 2>&1 || status=$?
grep -v 'running with root privileges' "$tmp/lintian" >&2 || true
[ "$status" -eq 0 ] || fail "lintian found errors or warnings"
echo "install and package: ok"
