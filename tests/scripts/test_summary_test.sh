#!/bin/sh
# The last line of `make test` says whether the whole run passed, with each half's count, and its
# status is the run's: a failure of either half, or a half that ended before ctest counted, fails.
# A failed run names up to ten of its failing tests, each with its half, and how many more failed.
set -eu
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "test-summary test: $*" >&2; exit 1; }
printf 'Start 1: a\n100%% tests passed, 0 tests failed out of 3\n\nTotal Test time (real) =   1.00 sec\n' > "$work/passed"
printf '50%% tests passed, 1 tests failed out of 2\n\nThe following tests FAILED:\n\t  2 - b (Failed)\n' > "$work/failed"
: > "$work/cut"
# Twelve failing display tests, as ctest lists them after its count.
{
    printf '86%% tests passed, 12 tests failed out of 90\n\nTotal Test time (real) =  12.00 sec\n\nThe following tests FAILED:\n'
    printf '\t  7 - Gui.Seventh (Failed)\n\t 12 - Gui.Twelfth (SEGFAULT)\n\t 13 - Gui.Thirteenth (Timeout)\n'
    for n in 21 22 23 24 25 26 27 28; do printf '\t %s - Gui.T%s (Failed)\n' "$n" "$n"; done
    printf '\t 90 - Gui.Last (Subprocess aborted)\nErrors while running CTest\n'
    printf 'Output from these tests are in: /b/Testing/Temporary/LastTest.log\n'
} > "$work/many"

# status, log, status, log | the run's status | what the line says
while IFS='|' read -r without without_log with with_log status says; do
    line=$("$source_dir/scripts/test-summary" "$without" "$work/$without_log" "$with" "$work/$with_log") && got=0 || got=$?
    [ "$got" = "$status" ] || fail "$without $with: ended with $got, not $status ($line)"
    case "$line" in
        $says) ;;
        *) fail "$without $with: said \"$line\", not $says" ;;
    esac
done <<'CASES'
0|passed|0|passed|0|make test: PASSED; tests without a display passed: 100% tests passed, 0 tests failed out of 3; display tests passed: 100% tests passed, 0 tests failed out of 3
0|passed|8|failed|1|make test: FAILED*display tests FAILED: 50% tests passed, 1 tests failed out of 2; failed: b (display, Failed)
8|failed|0|passed|1|make test: FAILED*tests without a display FAILED: 50% tests passed*display tests passed*; failed: b (without a display, Failed)
8|failed|8|many|1|*; failed: b (without a display, Failed), Gui.Seventh (display, Failed), Gui.Twelfth (display, SEGFAULT), Gui.Thirteenth (display, Timeout), Gui.T21 (display, Failed), Gui.T22*Gui.T26 (display, Failed) and 3 more
0|passed|2|cut|1|make test: FAILED*display tests FAILED: no count: ctest did not finish
CASES
