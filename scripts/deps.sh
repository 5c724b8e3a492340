#!/usr/bin/env bash
# Installs the Debian packages that building Webward needs, when any is missing; with "test",
# those that only its tests use as well.
#   scripts/deps.sh [test]
set -euo pipefail

PACKAGES=(
    cmake ninja-build g++ pkg-config   # build
    libxml2-dev                        # Config.xml
    libcurl4-openssl-dev zlib1g-dev    # signature updates over HTTP, gzip
    libsodium-dev                      # signed signature updates (Ed25519)
    nettle-dev                         # MD5 of packaged files, as dpkg records them
    libcpp-httplib-dev                 # loopback mirrors in the update tests
    libcli11-dev                       # the command lines of the tools
    libsystemd-dev                     # structured journal entries of the services
    qt6-base-dev                       # the desktop program (Widgets, DBus, Test)
    fonts-noto-cjk                     # Chinese glyphs on screen
    libgtest-dev                       # tests
    dpkg-dev file                      # the Debian package: dpkg-shlibdeps finds its dependencies
    lintian desktop-file-utils         # checks of the package and its menu entry
)
# The fast content matcher; Debian builds Hyperscan for x86-64 only, elsewhere our own automaton
# does the work (Vectorscan, the port for other processors, is not used: see CMakeLists.txt).
[ "$(dpkg --print-architecture)" = amd64 ] && PACKAGES+=(libhyperscan-dev)
# promtool checks the metrics files; the package brings the Prometheus server too, installed
# but not started.
[ "${1:-}" = test ] && PACKAGES+=(prometheus)
# openssl serves an https:// mirror of the tests' own, with a certificate it makes.
[ "${1:-}" = test ] && PACKAGES+=(openssl)

missing=()
for package in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
        missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"${sudo[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
