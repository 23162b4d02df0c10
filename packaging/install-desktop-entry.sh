#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Adds Tolvane Snipwarden to the desktop's application menu, for the current
# user only: writes a desktop entry that starts the copy installed in PREFIX
# and copies the program's icons into the user's icon theme folder. It also
# puts the command line within reach: a link to the program in ~/.local/bin
# (never over a file there that is no such link), and its man page and bash
# completion where man and bash look for the user's own.
#
#   install-desktop-entry.sh [PREFIX]            add the menu entry
#   install-desktop-entry.sh --remove [PREFIX]   take it away again
#
# PREFIX is the folder that holds the installed program (the folder given to
# `cmake --install --prefix`, or the unpacked portable archive). Without it,
# the folder this script lies in is used. Files go under $XDG_DATA_HOME
# (default ~/.local/share): applications/org.example.Snipwarden.desktop and
# icons/hicolor/SIZE/apps/snipwarden.png (.svg for the scalable one),
# man/man1/snipwarden.1 and bash-completion/completions/snipwarden; the
# link is ~/.local/bin/snipwarden.
set -eu

usage() {
    echo "usage: $0 [--remove] [PREFIX]" >&2
    exit 2
}

remove=false
case "${1:-}" in
    --remove) remove=true; shift ;;
    -h | --help) usage ;;
    -*) usage ;;
esac
[ $# -le 1 ] || usage

if [ $# -eq 1 ]; then
    prefix=$1
else
    prefix=$(dirname -- "$0")
fi

data_home=${XDG_DATA_HOME:-}
case "$data_home" in
    /*) ;;
    *) data_home="${HOME:?HOME is not set}/.local/share" ;; # a relative XDG_DATA_HOME counts as unset
esac
apps_dir="$data_home/applications"
icons_dir="$data_home/icons/hicolor"
entry="$apps_dir/org.example.Snipwarden.desktop"
# The entry's name before it matched the AppStream id.
old_entry="$apps_dir/snipwarden.desktop"
sizes="16 24 32 48 64 128 256"
bin_dir="${HOME:?HOME is not set}/.local/bin"
link="$bin_dir/snipwarden"
man_page="$data_home/man/man1/snipwarden.1"
completion="$data_home/bash-completion/completions/snipwarden"

# Whether the link in ~/.local/bin is one this script made: a symbolic link
# to a program named snipwarden.
ours() {
    [ -L "$link" ] && [ "$(basename -- "$(readlink -- "$link")")" = snipwarden ]
}

if $remove; then
    rm -f -- "$entry" "$old_entry"
    for size in $sizes; do
        rm -f -- "$icons_dir/${size}x${size}/apps/snipwarden.png"
    done
    rm -f -- "$icons_dir/scalable/apps/snipwarden.svg"
    rm -f -- "$man_page" "$completion"
    if ours; then
        rm -f -- "$link"
    fi
    if [ -d "$icons_dir" ]; then
        touch -- "$icons_dir"
    fi
    echo "Removed the menu entry $entry"
    exit 0
fi

if [ ! -d "$prefix" ]; then
    echo "$0: no such folder: $prefix" >&2
    exit 1
fi
prefix=$(CDPATH='' cd -- "$prefix" && pwd)
program="$prefix/snipwarden"
template="$prefix/share/applications/org.example.Snipwarden.desktop"
if [ ! -x "$program" ] || [ ! -f "$template" ]; then
    echo "$0: $prefix does not hold an installed Snipwarden (snipwarden and share/applications/org.example.Snipwarden.desktop)" >&2
    exit 1
fi

# A desktop entry is one line per key: a folder name with a line break or
# another control character cannot be written into it.
case "$program" in
    *[[:cntrl:]]*)
        echo "$0: the folder name holds a control character; install the program into another folder" >&2
        exit 1
        ;;
esac

case "$program" in
    *%*)
        echo "$0: warning: the folder name holds a percent sign; the entry is written as the desktop" \
            "entry format asks, but menus built on GLib (GNOME and others) will not start it." \
            "Install the program into another folder if the menu entry does not show." >&2
        ;;
esac

# Exec= takes the path as one quoted argument: inside the quotes each of the
# characters " ` $ \ gets a backslash in front; then, as in every string value,
# each backslash is written twice; a percent sign is written %% so that it is
# no field code.
exec_arg=$(printf '%s\n' "$program" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g' -e 's/%/%%/g')
# TryExec= is a plain string value: only the backslash is escaped.
try_exec=$(printf '%s\n' "$program" | sed -e 's/\\/\\\\/g')

mkdir -p -- "$apps_dir"
tmp="$entry.tmp.$$"
trap 'rm -f -- "$tmp"' EXIT
# Replace the two keys with awk, which takes the values as they are (sed
# would read & and \ in them).
EXEC_LINE="Exec=\"$exec_arg\"" TRY_LINE="TryExec=$try_exec" awk '
    /^Exec=/ { print ENVIRON["EXEC_LINE"]; next }
    /^TryExec=/ { print ENVIRON["TRY_LINE"]; next }
    { print }
' "$template" >"$tmp"
chmod 644 -- "$tmp"
mv -f -- "$tmp" "$entry"
trap - EXIT
rm -f -- "$old_entry"

for size in $sizes; do
    src="$prefix/share/icons/hicolor/${size}x${size}/apps/snipwarden.png"
    [ -f "$src" ] || continue
    mkdir -p -- "$icons_dir/${size}x${size}/apps"
    cp -f -- "$src" "$icons_dir/${size}x${size}/apps/snipwarden.png"
done
if [ -f "$prefix/share/icons/hicolor/scalable/apps/snipwarden.svg" ]; then
    mkdir -p -- "$icons_dir/scalable/apps"
    cp -f -- "$prefix/share/icons/hicolor/scalable/apps/snipwarden.svg" "$icons_dir/scalable/apps/snipwarden.svg"
fi
# Icon theme caches look at the theme folder's time stamp.
if [ -d "$icons_dir" ]; then
    touch -- "$icons_dir"
fi

# The command line: the program linked into ~/.local/bin (the program finds
# its library beside itself through the link), its man page and completion.
mkdir -p -- "$bin_dir"
if [ ! -e "$link" ] && [ ! -L "$link" ] || ours; then
    ln -sfn -- "$program" "$link"
else
    echo "$0: warning: $link is there already and is no link to Snipwarden; it is left as it is" >&2
fi
for pair in "share/man/man1/snipwarden.1:$man_page" "share/bash-completion/completions/snipwarden:$completion"; do
    src="$prefix/${pair%%:*}"
    dest=${pair#*:}
    [ -f "$src" ] || continue
    mkdir -p -- "$(dirname -- "$dest")"
    cp -f -- "$src" "$dest"
done

echo "Added Tolvane Snipwarden to the application menu: $entry"
echo "It starts $program"
echo "The command snipwarden is linked as $link (man snipwarden tells its use)"
