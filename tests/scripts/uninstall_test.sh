#!/bin/sh
# `make uninstall` takes away what `make install` placed and the command locator that names the
# removed executable, and leaves a locator that names another one.
set -eu
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "uninstall test: $*" >&2; exit 1; }

place() {
    prefix=$1
    mkdir -p "$prefix/lib/brevon/resources" "$prefix/bin" "$prefix/share/applications" "$prefix/share/icons/hicolor/scalable/apps"
    : > "$prefix/lib/brevon/brevon"
    ln -sf "$prefix/lib/brevon/brevon" "$prefix/bin/brevon"
    : > "$prefix/share/applications/app.brevon.desktop"
    : > "$prefix/share/icons/hicolor/scalable/apps/app.brevon.svg"
}

# The locator names the installed executable: both go.
place "$work/prefix"
mkdir -p "$work/home/.brevon"
echo "$(readlink -f "$work/prefix/lib/brevon/brevon")" > "$work/home/.brevon/path"
make -s -C "$source_dir" uninstall PREFIX="$work/prefix" HOME="$work/home" > /dev/null
[ ! -e "$work/prefix/lib/brevon" ] || fail "the executable's folder is left"
[ ! -e "$work/prefix/bin/brevon" ] || fail "the command is left"
[ ! -e "$work/prefix/share/applications/app.brevon.desktop" ] || fail "the desktop entry is left"
[ ! -e "$work/home/.brevon/path" ] || fail "the locator of the removed executable is left"

# A locator naming another installation stays.
place "$work/prefix"
mkdir -p "$work/home/.brevon"
echo "/opt/elsewhere/brevon" > "$work/home/.brevon/path"
make -s -C "$source_dir" uninstall PREFIX="$work/prefix" HOME="$work/home" > /dev/null
[ "$(cat "$work/home/.brevon/path")" = "/opt/elsewhere/brevon" ] || fail "another installation's locator was touched"
echo "uninstall test: passed"
