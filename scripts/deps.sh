#!/usr/bin/env bash
# Installs the Debian packages a task needs when they are missing.
#   scripts/deps.sh build   what building and running the program needs
#   scripts/deps.sh test    that, plus what the whole test suite needs
set -eu
build_pkgs="cmake ninja-build g++ qt6-base-dev qt6-multimedia-dev qt6-qpa-plugins libgl-dev libcups2-dev
  libqt6multimedia6 gstreamer1.0-plugins-base"
test_pkgs="libbenchmark-dev clang libclang-rt-14-dev xvfb xauth openbox x11-utils xdotool xclip python3
  poppler-utils desktop-file-utils appstream fonts-dejavu-core
  cups-daemon cups-client printer-driver-cups-pdf"
case "${1:-build}" in
  build) want="$build_pkgs" ;;
  test) want="$build_pkgs $test_pkgs" ;;
  *) echo "usage: $0 build|test" >&2; exit 2 ;;
esac
missing=""
for p in $want; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
sudo=""
[ "$(id -u)" = 0 ] || sudo=sudo
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
