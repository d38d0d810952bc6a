#!/usr/bin/env bash
# Installs the pinned test peers of tests/peers (npm packages the tests run as they are) when
# their lock file changed since the last install. Needs node and npm (Debian's "npm" package
# where node came without it).
set -euo pipefail
peers="$(cd "$(dirname "$0")/../tests/peers" && pwd)"
if ! command -v npm >/dev/null 2>&1; then
    sudo=()
    [[ $(id -u) -eq 0 ]] || sudo=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends nodejs npm
fi
stamp="$peers/node_modules/.installed-lock"
if [[ -f "$stamp" ]] && cmp -s "$stamp" "$peers/package-lock.json"; then
    exit 0
fi
echo "installing test peers"
npm ci --prefix "$peers" --no-audit --no-fund --loglevel=error
cp "$peers/package-lock.json" "$stamp"
