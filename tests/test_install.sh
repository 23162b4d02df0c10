#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Puts the built program into a temporary folder the way a user would, starts
# that copy and checks that it keeps its library and finds its files beside
# itself; then adds its menu entry for a stand-in user, starts the program
# through that entry and takes the entry away again.
#
#   test_install.sh install CMAKE BUILD_DIR BUILT_PROGRAM SOURCE_DIR
#       cmake --install BUILD_DIR --prefix "TMP/My Programs/Snipwarden"
#   test_install.sh archive CPACK BUILD_DIR BUILT_PROGRAM SOURCE_DIR
#       packs the portable archive and unpacks it into a folder whose name
#       holds blanks, quotes, a dollar, a backslash and a backquote
set -eu

if [ $# -ne 5 ]; then
    echo "usage: $0 install|archive CMAKE|CPACK BUILD_DIR BUILT_PROGRAM SOURCE_DIR" >&2
    exit 2
fi
mode=$1 tool=$2 build=$3 built=$4 src=$5
sizes="16 24 32 48 64 128 256"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
note() { echo "-- $*"; }

[ -x "$built" ] || fail "$built is not built: build the snipwarden target first"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/snipwarden-install.XXXXXX")
pid=""
cleanup() {
    if [ -n "$pid" ]; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    rm -rf -- "$tmp"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

# Whatever the program or the menu script writes stays in the temporary folder.
export HOME="$tmp/home"
export XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache"
export XDG_RUNTIME_DIR="$tmp/runtime"
export QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME" "$XDG_CONFIG_HOME/SnipWard" "$XDG_DATA_HOME" "$tmp/elsewhere"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# Straight to the main window, without the start-up window.
printf '[Options]\nSplash=FALSE\n' >"$XDG_CONFIG_HOME/SnipWard/SnipWard.conf"

case "$mode" in
install)
    dir="$tmp/My Programs/Snipwarden"
    note "cmake --install $build --prefix \"$dir\""
    "$tool" --install "$build" --prefix "$dir" >"$tmp/install.log" 2>&1 ||
        { cat "$tmp/install.log"; fail "cmake --install failed"; }
    # Without --prefix: the home folder of whoever installs, not of whoever
    # configured the build folder.
    if grep -qx 'CMAKE_INSTALL_PREFIX:PATH=$ENV{HOME}/.local/opt/snipwarden' "$build/CMakeCache.txt"; then
        installer="$tmp/installer-home"
        mkdir -p "$installer"
        note "HOME=$installer cmake --install $build"
        HOME="$installer" "$tool" --install "$build" >"$tmp/plain.log" 2>&1 ||
            { cat "$tmp/plain.log"; fail "cmake --install without --prefix failed"; }
        [ -x "$installer/.local/opt/snipwarden/snipwarden" ] ||
            { cat "$tmp/plain.log"; fail "cmake --install without --prefix did not install into \$HOME/.local/opt/snipwarden"; }
        ! env -u HOME "$tool" --install "$build" >"$tmp/nohome.log" 2>&1 ||
            fail "cmake --install without --prefix and without HOME did not refuse"
        grep -q 'HOME is not set' "$tmp/nohome.log" || { cat "$tmp/nohome.log"; fail "no reason given without HOME"; }
    else
        note "$build has an install prefix of its own: the install without --prefix is not checked"
    fi
    ;;
archive)
    note "cpack --config $build/CPackConfig.cmake"
    "$tool" --config "$build/CPackConfig.cmake" -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1 ||
        { cat "$tmp/cpack.log"; fail "cpack failed"; }
    set -- "$tmp"/pkg/*.tar.gz
    { [ $# -eq 1 ] && [ -f "$1" ]; } || fail "cpack made no single .tar.gz archive: $*"
    archive=$1
    name=$(basename "$archive" .tar.gz)
    tops=$(tar -tzf "$archive" | sed -e 's|^\./||' -e 's|/.*||' | sort -u)
    [ "$tops" = "$name" ] || fail "the archive does not unpack into the one folder $name/; its top holds: $tops"
    # Characters the menu entry must quote. No percent sign: GLib looks the
    # program up before it turns the entry's %% back into %.
    parent="$tmp/odd \$HOME \"q\" it's \\ \`x\`"
    mkdir -p "$parent"
    tar -xzf "$archive" -C "$parent"
    dir="$parent/$name"
    note "unpacked $(basename "$archive") into $parent"
    ;;
*)
    fail "unknown mode $mode"
    ;;
esac
program="$dir/snipwarden"

# --- The folder as installed ---------------------------------------------

[ -x "$program" ] || fail "no executable snipwarden at the top of $dir"
for f in credits.txt score.wav snipwarden-help.html; do
    [ -f "$dir/$f" ] || fail "$f is not beside the installed program"
    # credits.txt is made from credits.txt.in, with the version filled in.
    made="$src/resources/$f"
    [ "$f" = credits.txt ] && made="$build/packaging/credits.txt"
    cmp -s "$made" "$dir/$f" || fail "$f beside the installed program is not $made"
done
grep -q "or (at your option) any later version" "$dir/credits.txt" || fail "credits.txt does not name the GPL, version 3 or later"
grep -q "version [0-9]*\.[0-9]*\$" "$dir/credits.txt" || fail "credits.txt names no version"
[ -x "$dir/install-desktop-entry.sh" ] || fail "install-desktop-entry.sh is not beside the installed program"
[ ! -e "$dir/snipward.dat" ] || fail "the install brought a library file along"
if command -v readelf >/dev/null 2>&1; then
    if readelf -d "$program" | grep -E '\((RPATH|RUNPATH)\)'; then
        fail "the installed program carries an RPATH"
    fi
fi
if ldd "$program" | grep 'not found'; then
    fail "the installed program does not find its libraries"
fi
# The metainfo where software centres look for it, named by its id, which is
# also the desktop entry's name.
metainfo="$dir/share/metainfo/org.example.Snipwarden.metainfo.xml"
[ -f "$metainfo" ] || fail "no metainfo in share/metainfo"
id=$(sed -n 's|^ *<id>\(.*\)</id> *$|\1|p' "$metainfo")
[ -f "$dir/share/applications/$id.desktop" ] || fail "no desktop entry named after the AppStream id $id"
grep -q '<project_license>GPL-3.0-or-later</project_license>' "$metainfo" || fail "the metainfo names no project licence"
# The metainfo, the desktop entry it names and the icon, as installed together.
if command -v appstreamcli >/dev/null 2>&1; then
    appstreamcli validate-tree --no-net "$dir" >"$tmp/tree.log" 2>&1 ||
        { cat "$tmp/tree.log"; fail "appstreamcli validate-tree finds faults in the installed folder"; }
fi

# --- Starting the installed copy -------------------------------------------

# True while process $1 runs (a process that has ended but not been reaped
# yet counts as ended).
running() {
    [ -r "/proc/$1/stat" ] || return 1
    state=$(sed -e 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1)
    [ -n "$state" ] && [ "$state" != Z ]
}

# Waits until the program has created its library beside itself.
wait_for_library() {
    tries=0
    while [ ! -e "$dir/snipward.dat" ]; do
        [ ! -e "$tmp/elsewhere/snipward.dat" ] || fail "the program created snipward.dat in the current folder"
        running "$1" || { cat "$tmp/run.log"; fail "the program ended before snipward.dat appeared beside it"; }
        tries=$((tries + 1))
        [ "$tries" -le 600 ] || { cat "$tmp/run.log"; fail "no snipward.dat beside the program 60 s after it started"; }
        sleep 0.1
    done
    running "$1" || { cat "$tmp/run.log"; fail "the program ended right after creating snipward.dat"; }
}

check_library() {
    [ -f "$dir/snipward.dat" ] || fail "snipward.dat beside the program is not a file"
    [ ! -s "$dir/snipward.dat" ] || fail "the library created at start-up is not empty"
    [ ! -e "$tmp/elsewhere/snipward.dat" ] || fail "the program created snipward.dat in the current folder"
}

# Started from another folder: the program must use its own.
note "starting $program"
(cd "$tmp/elsewhere" && exec "$program") >"$tmp/run.log" 2>&1 &
pid=$!
wait_for_library "$pid"
# Nothing has been edited, so ending it by a signal loses nothing.
kill "$pid"
status=0
wait "$pid" 2>/dev/null || status=$?
pid=""
case "$status" in
0 | 143) ;;
*) cat "$tmp/run.log"; fail "the program ended with status $status instead of by the TERM signal" ;;
esac
check_library
note "snipward.dat was created beside the program"

# --- The menu entry --------------------------------------------------------

if [ "$mode" = install ]; then
    sh "$dir/install-desktop-entry.sh" "$dir" >"$tmp/entry.log" 2>&1 ||
        { cat "$tmp/entry.log"; fail "install-desktop-entry.sh \"$dir\" failed"; }
else
    # The unpacked archive's own copy, started without a folder: it uses its own.
    sh "$dir/install-desktop-entry.sh" >"$tmp/entry.log" 2>&1 ||
        { cat "$tmp/entry.log"; fail "install-desktop-entry.sh failed"; }
fi
entry="$XDG_DATA_HOME/applications/org.example.Snipwarden.desktop"
[ -f "$entry" ] || fail "no menu entry $entry"
if command -v desktop-file-validate >/dev/null 2>&1; then
    out=$(desktop-file-validate "$entry" 2>&1) || { echo "$out"; fail "the menu entry does not validate"; }
    case "$out" in *error:* | *warning:*) echo "$out"; fail "the menu entry does not validate" ;; esac
fi
for size in $sizes; do
    icon="$XDG_DATA_HOME/icons/hicolor/${size}x${size}/apps/snipwarden.png"
    [ -f "$icon" ] || fail "no ${size}x${size} icon in the user's icon theme folder"
    # PNG: signature, then the IHDR chunk with width and height (big-endian).
    dims=$(od -An -tu1 -N24 "$icon" | tr -s ' \n' ' ' |
        awk '{ if ($2 == 80 && $3 == 78 && $4 == 71) print $19 * 256 + $20 "x" $23 * 256 + $24; else print "not a PNG" }')
    [ "$dims" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $dims"
done
[ -f "$XDG_DATA_HOME/icons/hicolor/scalable/apps/snipwarden.svg" ] || fail "no scalable icon"

# The command line within reach: the link in ~/.local/bin runs this copy,
# on the library beside it, without a display.
link="$HOME/.local/bin/snipwarden"
[ -L "$link" ] && [ "$(readlink -- "$link")" = "$program" ] || fail "$link is no link to $program"
cmp -s "$dir/share/man/man1/snipwarden.1" "$XDG_DATA_HOME/man/man1/snipwarden.1" ||
    fail "no man page under $XDG_DATA_HOME/man/man1 (or not the installed one)"
[ -f "$XDG_DATA_HOME/bash-completion/completions/snipwarden" ] || fail "no bash completion under $XDG_DATA_HOME"
printf 'int x;\n' | (cd "$tmp/elsewhere" && env -u DISPLAY -u WAYLAND_DISPLAY "$link" add --title Linked) ||
    fail "snipwarden add through the link failed"
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY "$program" show Linked)" = "int x;" ] ||
    fail "the snippet added through the link is not in the library beside the program"
[ ! -e "$tmp/elsewhere/snipward.dat" ] && [ ! -e "$HOME/.local/bin/snipward.dat" ] ||
    fail "the command through the link wrote a library elsewhere"
rm -f -- "$dir/snipward.dat" "$dir/snipward.dat.bak" "$dir"/snipward.dat.versions-*
note "the command line runs through $link"

# Start the program the way the desktop's menu does, through GLib's reading
# of the entry (Exec= quoting, TryExec=), when gio is there.
if command -v gio >/dev/null 2>&1; then
    rm -f -- "$dir/snipward.dat"
    note "gio launch $entry"
    (cd "$tmp/elsewhere" && gio launch "$entry") >"$tmp/run.log" 2>&1 ||
        { cat "$tmp/run.log"; fail "gio could not start the menu entry"; }
    # gio hands the program over and ends; find it by its executable.
    launched=""
    tries=0
    while [ -z "$launched" ]; do
        for p in /proc/[0-9]*; do
            if [ "$(readlink "$p/exe" 2>/dev/null)" = "$program" ]; then
                launched=${p#/proc/}
                break
            fi
        done
        tries=$((tries + 1))
        [ -n "$launched" ] || [ "$tries" -le 300 ] ||
            { cat "$tmp/run.log"; fail "the menu entry did not start $program"; }
        [ -n "$launched" ] || sleep 0.1
    done
    wait_for_library "$launched"
    kill "$launched"
    tries=0
    while running "$launched" && [ "$tries" -lt 100 ]; do
        tries=$((tries + 1))
        sleep 0.1
    done
    running "$launched" && fail "the program started from the menu entry did not end"
    check_library
    note "the menu entry started the installed program, which created snipward.dat beside itself"
else
    note "gio is not installed: the menu entry was not started"
fi

sh "$dir/install-desktop-entry.sh" --remove >"$tmp/entry.log" 2>&1 ||
    { cat "$tmp/entry.log"; fail "install-desktop-entry.sh --remove failed"; }
[ ! -e "$entry" ] || fail "--remove left the menu entry"
[ ! -e "$link" ] && [ ! -L "$link" ] || fail "--remove left the link $link"
[ ! -e "$XDG_DATA_HOME/man/man1/snipwarden.1" ] || fail "--remove left the man page"
[ ! -e "$XDG_DATA_HOME/bash-completion/completions/snipwarden" ] || fail "--remove left the bash completion"
if [ -n "$(find "$XDG_DATA_HOME/icons" -name 'snipwarden.*')" ]; then
    fail "--remove left icons"
fi

echo "PASS ($mode)"
