#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The runtime package list (scripts/deps.sh list run, which the README
# repeats) is complete: every shared library the built program, its
# modules and the Qt plugins it loads (the X11 platform, its GL integrations, the printer
# support) need, and the help viewer xdg-open, belong to those packages or
# to what they depend on; and the README names the same packages.
#   test_runtime_packages.sh PROGRAM QT_PLUGIN_DIR SOURCE_DIR
# 77 (skipped) where there is no Debian package database.
set -eu
[ $# -eq 3 ] || { echo "usage: $0 PROGRAM QT_PLUGIN_DIR SOURCE_DIR" >&2; exit 2; }
program=$1 plugins=$2 src=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in dpkg-query apt-cache ldd; do
  command -v "$tool" >/dev/null || { echo "no $tool: not a Debian system"; exit 77; }
done
[ -x "$program" ] || fail "$program is not built"

listed=$("$src/scripts/deps.sh" list run)
for p in $listed; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    fail "the runtime package $p is not installed (scripts/deps.sh run)"
done
# The README gives the same list.
for p in $listed; do
  grep -q "\`$p\`" "$src/README.md" || fail "README.md does not name the runtime package $p"
done

# Everything the listed packages bring, by their dependencies.
closure=$(apt-cache depends --recurse --installed --no-recommends --no-suggests --no-conflicts \
  --no-breaks --no-replaces --no-enhances $listed | grep -v '^ ' | sed 's/:.*//' | sort -u)
in_closure() { printf '%s\n' "$closure" | grep -qx "$1"; }

tmp_needs=$(mktemp) tmp_owners=$(mktemp)
trap 'rm -f -- "$tmp_needs" "$tmp_owners"' EXIT

# The printer and the sound come from the module beside the program.
modules=""
for m in libsnipwarden-devices.so; do
  [ -e "$(dirname "$program")/$m" ] || fail "the module $m is not built beside $program"
  modules="$modules $(dirname "$program")/$m"
done
files="$program$modules"
for f in "$plugins"/platforms/libqxcb.so "$plugins"/xcbglintegrations/*.so "$plugins"/printsupport/*.so; do
  [ -e "$f" ] || fail "the Qt plugin $f is missing"
  files="$files $f"
done
viewer=$(command -v xdg-open) || fail "xdg-open is not installed"

# Each library once, with what needs it; then one look into the package
# database for all of them, under either spelling of the path (merged /usr).
needs="$tmp_needs"
for f in $files; do
  ldd "$f" | awk -v by="$f" '/=> \// { print $3, by }'
done | sort -u -k1,1 >"$needs"
for f in $files; do
  case " $program$modules " in *" $f "*) ;; *) echo "$f (plugin)" ;; esac
done >>"$needs"
echo "$viewer (help viewer)" >>"$needs"
spellings() { printf '%s\n%s\n%s\n%s\n' "$1" "$(readlink -f "$1")" "/usr$1" "${1#/usr}"; }
awk '{ print $1 }' "$needs" | while read -r path; do spellings "$path"; done | sort -u |
  xargs dpkg-query -S 2>/dev/null |
  awk '{ i = index($0, ": "); pkg = substr($0, 1, i - 1); sub(/,.*/, "", pkg); sub(/:.*/, "", pkg);
         print pkg "\t" substr($0, i + 2) }' >"$tmp_owners" || true
checked=0
while read -r path by; do
  pkg=""
  for spelling in $(spellings "$path"); do
    pkg=$(awk -F'\t' -v p="$spelling" '$2 == p { print $1; exit }' "$tmp_owners")
    [ -n "$pkg" ] && break
  done
  [ -n "$pkg" ] || fail "$path (needed by $by) belongs to no package"
  in_closure "$pkg" || fail "$path (needed by $by) comes with $pkg, which the runtime package list does not bring"
  checked=$((checked + 1))
done <"$needs"
echo "PASS: $checked files needed by the program, its Qt plugins and Help > Content come with: $listed"
