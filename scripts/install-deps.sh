#!/bin/sh
# Installs what building, running and testing Vistamorph needs on Debian.
# Usage: scripts/install-deps.sh [run|test]
set -e
want="$1"
pkgs="cmake g++ make pkg-config libsdl2-dev libpng-dev zlib1g-dev console-setup-linux gzip"
if [ "$want" = "test" ]; then
  pkgs="$pkgs libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev \
    libtiff-tools libjpeg-turbo-progs giflib-tools imagemagick python3-pil python3-numpy xvfb xauth x11-utils libxtst6 \
    ghostscript cups cups-client libsane1 sane-utils"
fi
missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends $missing
