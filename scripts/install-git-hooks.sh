#!/bin/sh
# Points the clone's git at the hooks kept under scripts/git-hooks. A tree without git (an
# export, a tarball) has nothing to install into and is left as it is.
root=$(cd "$(dirname "$0")/.." && pwd)
command -v git >/dev/null 2>&1 || exit 0
[ -e "$root/.git" ] || exit 0
current=$(git -C "$root" config --local core.hooksPath 2>/dev/null || true)
[ "$current" = "scripts/git-hooks" ] && exit 0
git -C "$root" config --local core.hooksPath scripts/git-hooks
