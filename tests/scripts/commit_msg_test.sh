#!/bin/sh
# The commit-msg hook refuses a subject past 72 characters (or one run on into the body) in a
# real commit, and the set-up points a clone's git at it, and leaves a tree without git alone.
set -eu
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "commit-msg test: $*" >&2; exit 1; }

# A clone of its own, set up as `make deps` sets one up.
mkdir -p "$work/clone/scripts"
cp -r "$source_dir/scripts/git-hooks" "$source_dir/scripts/install-git-hooks.sh" "$work/clone/scripts/"
git -C "$work/clone" init -q
git -C "$work/clone" config user.email test@example.invalid
git -C "$work/clone" config user.name test
sh "$work/clone/scripts/install-git-hooks.sh"
[ "$(git -C "$work/clone" config core.hooksPath)" = "scripts/git-hooks" ] || fail "the set-up installed no hook"
sh "$work/clone/scripts/install-git-hooks.sh" || fail "a second set-up failed"

commit() { echo "$1" >> "$work/clone/file"; git -C "$work/clone" add file; git -C "$work/clone" commit -q -F "$2" 2> "$work/err"; }
printf 'Keep the reader on one line\n\nThe why, at any length it needs.\n' > "$work/ok"
commit a "$work/ok" || fail "a short subject was refused: $(cat "$work/err")"
printf '%072d\n' 0 > "$work/exact"
commit b "$work/exact" || fail "a subject of exactly 72 characters was refused"
printf '%073d\n\nbody\n' 0 > "$work/long"
if commit c "$work/long"; then fail "a subject of 73 characters was let through"; fi
grep -q '73 characters' "$work/err" || fail "the refusal names no length: $(cat "$work/err")"
# Characters, not bytes: 72 letters with accents are a subject of 72.
printf 'é%.0s' $(seq 72) > "$work/wide"; echo >> "$work/wide"
commit d "$work/wide" || fail "72 accented letters were counted as bytes"
printf 'A subject\nthat runs on into its body\n' > "$work/run_on"
if commit e "$work/run_on"; then fail "a subject run on into the body was let through"; fi
[ "$(git -C "$work/clone" rev-list --count HEAD)" = 3 ] || fail "the refused commits were made"

# An export has no .git: the set-up passes and writes nothing.
mkdir -p "$work/export/scripts"
cp -r "$source_dir/scripts/git-hooks" "$source_dir/scripts/install-git-hooks.sh" "$work/export/scripts/"
GIT_CEILING_DIRECTORIES="$work" sh "$work/export/scripts/install-git-hooks.sh" || fail "the set-up failed where there is no .git"
[ ! -e "$work/export/.git" ] || fail "the set-up made a .git"
