#!/bin/sh
# The runtime package list (scripts/deps.sh list run, which the README
# repeats) is complete: every shared library the built program and the Qt
# plugins it loads (the X11 platform, its GL integrations, the printer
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

# The package a file belongs to (merged /usr: either spelling of the path).
owner() {
  for path in "$1" "$(readlink -f "$1")" "/usr$1" "${1#/usr}"; do
    out=$(dpkg-query -S "$path" 2>/dev/null | head -n1) && [ -n "$out" ] && { echo "${out%%:*}"; return 0; }
  done
  return 1
}

files="$program"
for f in "$plugins"/platforms/libqxcb.so "$plugins"/xcbglintegrations/*.so "$plugins"/printsupport/*.so; do
  [ -e "$f" ] || fail "the Qt plugin $f is missing"
  files="$files $f"
done
checked=0
for f in $files; do
  for lib in $(ldd "$f" | awk '/=> \// { print $3 }'); do
    pkg=$(owner "$lib") || fail "$lib (needed by $f) belongs to no package"
    in_closure "$pkg" || fail "$lib (needed by $f) comes with $pkg, which the runtime package list does not bring"
    checked=$((checked + 1))
  done
  pkg=$(owner "$f" || true)
  [ "$f" = "$program" ] || in_closure "$pkg" || fail "the plugin $f comes with $pkg, which the list does not bring"
done
viewer=$(command -v xdg-open) || fail "xdg-open is not installed"
in_closure "$(owner "$viewer")" || fail "xdg-open comes with a package the list does not bring"
echo "PASS: $checked libraries of $(echo $files | wc -w) files and xdg-open come with: $listed"
