#!/usr/bin/env python3
"""Runs benchmarks of two builds side by side: a base revision and the working tree.

    scripts/bench-compare.py --base REV --benches "a_bench b_bench" [--rounds 3] [--cores 2,3]

The base revision is checked out in a git worktree of its own under the work directory (kept
between runs, so a second comparison only rebuilds what changed). The benchmarks' sources of the
working tree replace the base's, so that both builds measure the same work and print the same
lines; a benchmark that does not build against the base's code that way is built from the
base's own source instead, and said so (--base-benches builds all of them from the base's own
sources). Both trees are configured as Release with the benchmarks on and only the named
benchmarks are built. Each round runs every
named benchmark once from each build, pinned to the same cores, the build that goes first
alternating from round to round, so a machine that slows down or speeds up during the run weighs
on both sides alike. Benchmarks compare against floors of their own in the same process; their
ratio lines are what is compared here: every number of a ratio line is the median over the
rounds, printed for the base and for the working tree, with the change of each ratio. A goal's
verdict is "met" only when every round met it; otherwise it says in how many rounds it was met.
Benchmarks that open windows use the display of the environment (DISPLAY), or a virtual one of
their own when there is none.
"""

import argparse
import math
import os
import re
import shlex
import shutil
import statistics
import subprocess
import sys
from collections import OrderedDict
from pathlib import Path

# Benchmarks that open windows run under a virtual display.
NEEDS_DISPLAY = ("webview", "page_roundtrip", "startup", "browser_tab", "snapshot", "soak", "bookmarks_page")
# A number standing alone: not the digits of a word such as "p50" or a name such as "BM_Upsert/1".
# A number, with or without thousands separators ("10,000" is one number, not 10 and 000).
NUMBER = re.compile(r"(?<![\w./])-?(?:\d{1,3}(?:,\d{3})+(?!\d)|\d+)(?:\.\d+)?")
VERDICT = re.compile(r"\b(NOT met|met)\b")
# The colours a benchmark library may print.
ANSI = re.compile(r"\x1b\[[0-9;]*m")
# A ratio line names a ratio or prints one as "1.23x"; a goal line states a goal.
RATIO_LINE = re.compile(r"\bratios?\b|\d(?:\.\d+)?x\b|\bgoals?\b", re.IGNORECASE)


def run(command, **kwargs):
    print("+", " ".join(shlex.quote(str(part)) for part in command), file=sys.stderr, flush=True)
    subprocess.run(command, check=True, **kwargs)


def configure_and_build(source, build, benches, jobs):
    run(["cmake", "-S", source, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
         "-DVELMORA_TESTS=OFF", "-DVELMORA_BENCH=ON", "-DVELMORA_UNITY_BUILD=OFF"],
        stdout=subprocess.DEVNULL)
    run(["cmake", "--build", build, "-j", str(jobs), "--target", *benches])


def use_bench_sources(repo, source, own):
    """Puts the working tree's benchmark sources into the base's worktree, or its own back."""
    run(["git", "-C", str(source), "checkout", "--", "bench"], stdout=subprocess.DEVNULL)
    run(["git", "-C", str(source), "clean", "-fdq", "--", "bench"], stdout=subprocess.DEVNULL)
    if not own:
        # Copied as new files: their times must be later than the base's objects for the build
        # to see them.
        shutil.copytree(repo / "bench", source / "bench", dirs_exist_ok=True, copy_function=shutil.copyfile)


def build_base(repo, source, build, benches, jobs, own):
    """Builds the base's benchmarks; answers those built from the base's own sources."""
    use_bench_sources(repo, source, own)
    try:
        configure_and_build(str(source), str(build), benches, jobs)
        return set(benches) if own else set()
    except subprocess.CalledProcessError:
        if own:
            raise
    # One at a time, to learn which ones need the base's own source.
    from_base = set()
    for bench in benches:
        try:
            configure_and_build(str(source), str(build), [bench], jobs)
        except subprocess.CalledProcessError:
            from_base.add(bench)
    if from_base:
        use_bench_sources(repo, source, True)
        for bench in sorted(from_base):
            try:
                configure_and_build(str(source), str(build), [bench], jobs)
            except subprocess.CalledProcessError:
                # Not at the base at all: its lines show as absent there.
                (build / "bench" / bench).unlink(missing_ok=True)
    return from_base


def base_worktree(repo, rev, workdir):
    sha = subprocess.run(["git", "-C", repo, "rev-parse", "--verify", rev + "^{commit}"], check=True,
                         capture_output=True, text=True).stdout.strip()
    source = workdir / sha[:12] / "src"
    if not (source / ".git").exists():
        source.parent.mkdir(parents=True, exist_ok=True)
        run(["git", "-C", repo, "worktree", "add", "--detach", str(source), sha], stdout=subprocess.DEVNULL)
    return sha, source, workdir / sha[:12] / "build"


def template_of(line):
    """The line with its numbers and verdicts taken out, and its runs of spaces made one (a wider
    number shifts what follows): what names it across rounds."""
    return re.sub(r"\s+", " ", NUMBER.sub("#", VERDICT.sub("<verdict>", line.strip())))


def ratio_lines(output):
    """Ratio lines of one run: template -> (numbers, verdicts), in the order printed."""
    found = OrderedDict()
    for line in ANSI.sub("", output).splitlines():
        if not RATIO_LINE.search(line):
            continue
        key = template_of(line)
        if key in found:  # a repeated label keeps its order of appearance
            index = 2
            while f"{key} [{index}]" in found:
                index += 1
            key = f"{key} [{index}]"
        found[key] = ([float(n.replace(",", "")) for n in NUMBER.findall(VERDICT.sub("", line))], VERDICT.findall(line))
    return found


def render(template, numbers, verdicts):
    """The template filled with the numbers (medians) and each verdict over the rounds: `verdicts`
    holds one list a round, a verdict a goal of the line."""
    parts = iter(numbers)
    template = re.sub(r" \[\d+\]$", "", template)
    text = re.sub("#", lambda _: format_number(next(parts, float("nan"))), template)
    slot = iter(range(len(template)))

    def verdict(_):
        index = next(slot)
        seen = [round_verdicts[index] for round_verdicts in verdicts if index < len(round_verdicts)]
        met = sum(1 for v in seen if v == "met")
        if seen and met == len(seen):
            return f"met in every round ({len(seen)})"
        return f"NOT met (met in {met} of {len(seen)} rounds)"
    return re.sub("<verdict>", verdict, text)


def format_number(value):
    if math.isfinite(value) and value == int(value):
        return str(int(value))
    return f"{value:.2f}" if abs(value) < 100 else f"{value:.1f}"


def medians(runs, key):
    present = [r[key] for r in runs if key in r]
    if not present:
        return None
    width = min(len(numbers) for numbers, _ in present)
    numbers = [statistics.median(n[i] for n, _ in present) for i in range(width)]
    verdicts = [vs for _, vs in present]
    return numbers, verdicts, len(present)


def ratio_slots(template):
    """Indices of the numbers that are ratios: those printed as "<n>x", goals ("<= 1.3x") aside."""
    slots, index = [], 0
    for match in re.finditer(r"#(x?)", template):
        if match.group(1) and not re.search(r"[<>]=\s*$", template[:match.start()]):
            slots.append(index)
        index += 1
    return slots


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--base", required=True, help="revision to compare against")
    parser.add_argument("--benches", required=True, help="benchmark targets, separated by spaces")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--cores", default="2,3", help="cores every run is pinned to (taskset -c)")
    parser.add_argument("--jobs", type=int, default=2, help="parallel build jobs")
    parser.add_argument("--workdir", default="build-bench-compare")
    parser.add_argument("--head-build", default="build-bench")
    parser.add_argument("--no-build", action="store_true", help="run the builds as they are")
    parser.add_argument("--base-benches", action="store_true",
                        help="build the base's benchmarks from its own sources rather than this tree's")
    args = parser.parse_args()
    if args.rounds < 3:
        parser.error("three rounds at least: a median of fewer says little on a shared machine")

    repo = Path(subprocess.run(["git", "rev-parse", "--show-toplevel"], check=True, capture_output=True,
                               text=True).stdout.strip())
    benches = args.benches.split()
    workdir = (repo / args.workdir).resolve()
    sha, base_source, base_build = base_worktree(str(repo), args.base, workdir)
    head_build = (repo / args.head_build).resolve()
    from_base = set(benches) if args.base_benches else set()
    if not args.no_build:
        from_base = build_base(repo, base_source, base_build, benches, args.jobs, args.base_benches)
        configure_and_build(str(repo), str(head_build), benches, args.jobs)

    sides = {"base": base_build, "head": head_build}
    results = {bench: {"base": [], "head": []} for bench in benches}
    for round_index in range(args.rounds):
        order = ["base", "head"] if round_index % 2 == 0 else ["head", "base"]
        for bench in benches:
            for side in order:
                binary = sides[side] / "bench" / bench
                if not binary.exists():
                    continue
                command = ["taskset", "-c", args.cores, str(binary)]
                if any(word in bench for word in NEEDS_DISPLAY) and not os.environ.get("DISPLAY"):
                    command = ["xvfb-run", "-a", *command]
                print(f"+ round {round_index + 1}/{args.rounds} {side} {bench}", file=sys.stderr, flush=True)
                done = subprocess.run(command, capture_output=True, text=True)
                if done.returncode != 0:
                    print(f"{bench} ({side}) failed with status {done.returncode}:\n{done.stdout}{done.stderr}",
                          file=sys.stderr)
                    return 1
                results[bench][side].append(ratio_lines(done.stdout))

    print(f"base {args.base} ({sha[:12]}) against the working tree; medians of {args.rounds} rounds "
          f"pinned to cores {args.cores}, the first side alternating")
    for bench in benches:
        print(f"\n== {bench}" + (" (the base built from its own benchmark source)" if bench in from_base else ""))
        base_runs, head_runs = results[bench]["base"], results[bench]["head"]
        if not base_runs:
            print("   (not built at the base)")
        keys = list(OrderedDict.fromkeys([k for r in head_runs + base_runs for k in r]))
        for key in keys:
            base, head = medians(base_runs, key), medians(head_runs, key)
            print(f"   base: {render(key, base[0], base[1]) if base else '(no such line)'}")
            print(f"   head: {render(key, head[0], head[1]) if head else '(no such line)'}")
            if base and head:
                changes = []
                for slot in ratio_slots(re.sub(r" \[\d+\]$", "", key)):
                    if slot < len(base[0]) and slot < len(head[0]) and base[0][slot]:
                        changes.append(f"{base[0][slot]:.2f}x -> {head[0][slot]:.2f}x "
                                       f"({head[0][slot] / base[0][slot]:.2f} of base)")
                if changes:
                    print(f"   change: {'; '.join(changes)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
