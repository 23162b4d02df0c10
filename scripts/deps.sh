#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages a task needs when they are missing.
#   scripts/deps.sh run      what the built program needs to run
#   scripts/deps.sh build    what building it needs, and running it
#   scripts/deps.sh test     that, plus what the whole test suite needs
#   scripts/deps.sh list run|build|test   prints the list, installs nothing
set -eu
# Running: the Qt libraries (the X11 platform plugin comes with libqt6gui6,
# the printer plugin with libqt6printsupport6, the sound through PulseAudio
# with libqt6multimedia6), the CUPS library the printing uses, libxxhash
# for the library file's content hash, and xdg-open for Help > Content. The
# README lists the same packages.
run_pkgs="libqt6core6 libqt6gui6 libqt6widgets6 libqt6printsupport6 libqt6multimedia6 libcups2 libxxhash0
  xdg-utils"
# libxcb1-dev: the window placement talks to the X server; libxkbcommon-dev:
# Qt's CMake files look for it (and warn without it). qt6-l10n-tools:
# lrelease builds the English forms of texts with a count into the program,
# through qt_add_translations from qt6-tools-dev.
# libcups2-dev: printing hands its jobs to CUPS through the CUPS API.
# libxxhash-dev: the library file's content hash (XXH3). libdtl-dev: the
# diff (headers only) by which two libraries that went apart are merged.
build_pkgs="cmake ninja-build g++ qt6-base-dev qt6-multimedia-dev libgl-dev libcups2-dev libxcb1-dev
  libxkbcommon-dev libxxhash-dev libdtl-dev qt6-l10n-tools qt6-tools-dev $run_pkgs"
# dbus, at-spi2-core, python3-pyatspi: the end-to-end runs read what a
# screen reader hears over AT-SPI.
# qt6-wayland: the end-to-end runs check that a Wayland session does not
# make the program try Wayland first. (The build's qt6-l10n-tools also
# brings lupdate, which a test runs over the sources.) libxtst-dev: the
# search latency benchmark presses keys through XTest. syncthing: the
# end-to-end runs keep a program folder on two machines (two nodes).
# exfatprogs, exfat-fuse, dosfstools, fusefat, ntfs-3g: the file system
# tests make and mount exFAT, FAT32 and NTFS images (fuse3 comes with them);
# mount (losetup) and util-linux (setpriv, findmnt) put them on loop devices
# and run the tests as an ordinary user.
test_pkgs="libbenchmark-dev libx11-dev libxdamage-dev libxtst-dev clang libclang-rt-14-dev xvfb xauth openbox x11-utils xdotool xclip python3
  poppler-utils desktop-file-utils appstream fonts-dejavu-core
  cups-daemon cups-client printer-driver-cups-pdf qt6-wayland
  dbus at-spi2-core python3-pyatspi syncthing exfatprogs exfat-fuse dosfstools fusefat ntfs-3g mount util-linux"
list=false
if [ "${1:-}" = list ]; then
  list=true
  shift
fi
case "${1:-build}" in
  run) want="$run_pkgs" ;;
  build) want="$build_pkgs" ;;
  test) want="$build_pkgs $test_pkgs" ;;
  *) echo "usage: $0 [list] run|build|test" >&2; exit 2 ;;
esac
if $list; then
  echo $want
  exit 0
fi
missing=""
for p in $want; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
sudo=""
[ "$(id -u)" = 0 ] || sudo=sudo
# Another apt (an unattended upgrade, a second build) may hold the dpkg lock:
# wait for it rather than fail at once.
lock_wait="-o DPkg::Lock::Timeout=600"
$sudo apt-get $lock_wait update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get $lock_wait install -y -qq --no-install-recommends $missing
