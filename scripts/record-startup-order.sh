#!/usr/bin/env bash
# Records which of brevon's own functions a start runs, from launch until Home's first page has
# been shown and the process has sat idle, and writes them as the link order of the executable's
# code (app/startup-order.txt, one symbol a line): the release link puts those functions
# first, next to each other, so that a start maps a few megabytes of the executable's code
# instead of nearly all of it. Run it again when start-up's code has changed much; an order that
# has gone stale only costs memory, since the linker places what it no longer names as before.
#
# usage: scripts/record-startup-order.sh [BREVON]   (default build-release/app/brevon, which `make install` builds)
# Runs on the display in DISPLAY, or on an Xvfb of its own when there is none. Needs valgrind,
# xvfb-run and dbus-run-session; takes a minute or two.
set -euo pipefail
export LC_ALL=C
root="$(cd "$(dirname "$0")/.." && pwd)"
brevon="$(realpath "${1:-$root/build-release/app/brevon}")"
out="$root/app/startup-order.txt"
for tool in valgrind callgrind_control xvfb-run dbus-run-session; do
    command -v "$tool" >/dev/null || { echo "needs $tool (apt-get install valgrind xvfb dbus)" >&2; exit 1; }
done
[[ -x "$brevon" ]] || { echo "no brevon at $brevon: build it first (make install builds it)" >&2; exit 1; }

# Without a display, the run takes an Xvfb of its own.
if [[ -z "${DISPLAY:-}" ]]; then
    exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# A session bus of the run's own and a fresh profile: the start a new user has.
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CACHE_HOME="$work/home/cache"
export XDG_CONFIG_HOME="$work/home/config" BREVON_FIRST_PAGE_REPORT="$work/report"
# As root in a container the web engine's sandbox does not start; a desktop user's run keeps it.
[[ $(id -u) -eq 0 ]] && export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
mkdir -p "$HOME"

# Under callgrind a start is some fifty times slower (Home shows in about a minute); the profile
# is taken after an idle spell, before the process ends, since its shutdown is not start-up.
dbus-run-session -- bash -c '
    valgrind --tool=callgrind --demangle=no --compress-strings=no --dump-instr=no \
        --callgrind-out-file="$0/callgrind.%p" "$1" >"$0/brevon.log" 2>&1 &
    pid=$!
    for _ in $(seq 600); do
        grep -q "First page report written" "$0/brevon.log" && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 1
    done
    if ! grep -q "First page report written" "$0/brevon.log"; then
        kill "$pid" 2>/dev/null; wait "$pid" || true
        echo "brevon showed no first page under valgrind:" >&2; tail -20 "$0/brevon.log" >&2; exit 1
    fi
    sleep 20
    callgrind_control --dump "$pid" >/dev/null
    sleep 5
    kill "$pid"; wait "$pid" || true' "$work" "$brevon"

profile="$(ls "$work"/callgrind.*.1 | head -1)"
# The functions of the executable itself that ran, by their symbols (not valgrind's names for
# code without one, such as "(below main)", nor the split-off cold parts of functions, ".cold").
awk -v exe="$brevon" '
    /^ob=/ { in_exe = (substr($0, 4) == exe) }
    /^fn=/ && in_exe { name = substr($0, 4); if (name !~ /^0x|[ ()]|\.cold$/) print name }
' "$profile" | sort -u >"$work/functions"
[[ -s "$work/functions" ]] || { echo "the profile names no function of $brevon" >&2; exit 1; }
{
    echo "# The executable's code that a start runs, written by scripts/record-startup-order.sh."
    cat "$work/functions"
} >"$out"
echo "$(wc -l <"$work/functions") functions written to $out"
