"""The comparison's reading of benchmark lines: which numbers a line holds, and how a median is
written back into it."""

import importlib.util
import math
import pathlib
import sys
import unittest

# The source tree is the first argument.
SCRIPT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".") / "scripts" / "bench-compare.py"
spec = importlib.util.spec_from_file_location("bench_compare", SCRIPT)
bench_compare = importlib.util.module_from_spec(spec)
spec.loader.exec_module(bench_compare)


class ReadingLines(unittest.TestCase):
    def test_numbers_of_a_line_come_back_in_its_place(self):
        cases = [
            # (line, its numbers, the line written back from them)
            ("one setData of 10,000 paths   18.03 ms |  2.12 ms | 8.21x (goal <= 2x: NOT met)",
             [10000, 18.03, 2.12, 8.21, 2],
             "one setData of 10000 paths 18.03 ms | 2.12 ms | 8.21x (goal <= 2x: NOT met (met in 0 of 1 rounds))"),
            ("medians of 15 rounds: a | b | ratio", [15], "medians of 15 rounds: a | b | ratio"),
            ("a 1,234.5 ms list, ratio 0.5x", [1234.5, 0.5], "a 1234.5 ms list, ratio 0.50x"),
            ("pairs 3,4 and 12,3456 ratio", [3, 4, 12, 3456], "pairs 3,4 and 12,3456 ratio"),
        ]
        for line, numbers, rendered in cases:
            with self.subTest(line=line):
                (template, (found, verdicts)), = bench_compare.ratio_lines(line).items()
                self.assertEqual(found, numbers)
                self.assertEqual(bench_compare.render(template, found, [verdicts]), rendered)

    def test_a_missing_number_is_written_as_such(self):
        self.assertEqual(bench_compare.format_number(math.nan), "nan")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
