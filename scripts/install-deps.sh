#!/usr/bin/env bash
# Installs the Debian packages listed in debian-packages.txt (or in the list given as the
# argument) that are not installed yet; with --without-tests, not those marked "test".
set -euo pipefail
without_tests=0
if [[ "${1:-}" == "--without-tests" ]]; then
    without_tests=1
    shift
fi
list="${1:-$(dirname "$0")/debian-packages.txt}"
missing=()
while read -r pkg use _; do
    [[ -z "$pkg" || "$pkg" == \#* ]] && continue
    [[ $without_tests -eq 1 && "${use:-}" == "test" ]] && continue
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done < "$list"
[[ ${#missing[@]} -eq 0 ]] && exit 0
echo "installing: ${missing[*]}"
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
