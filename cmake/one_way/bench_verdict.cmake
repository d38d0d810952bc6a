# A benchmark states its goal and verdict through the goal lines of bench/bench_measure.h, which
# judge the figure as printed and in the goal's direction: a verdict written by hand once read a
# speed-up goal as a bound on the time ratio and called an install slower than its goal "met".
set(FORM_NAME "benchmark goal or verdict")
set(FORM_PATTERNS
    "\"(NOT )?met\""
    "\\((goal|target)s?:"
    "(goal|target)s?[ :]+(<=|>=|<|>|under|over|within|at most|at least)[ ]")
set(FORM_DIRS bench)
set(FORM_USE "judged() with at_most() or at_least() of bench/bench_measure.h")
set(FORM_ALLOWED
    "bench/bench_measure.h" "the goal lines themselves")
