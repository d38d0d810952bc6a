#!/usr/bin/env python3
"""Holds every source file of the tree to exactly one target.

    check-target-sources.py --root <tree> --sources <file> [--dirs <folder>...] [--text <folder>...]
                            [--elsewhere <source>...]

A component takes its sources by a pattern over its folders, so a source put a folder deeper
than the pattern reaches is left out of the build without a word, and one that two patterns
reach is compiled into two targets. The configure step writes what every target compiles
(cmake/TargetSources.cmake: a target, a tab and a source a line); every .c, .cc, .cpp and .cxx
file below the folders is reported that no target compiles, or that more than one does. The
--text folders hold sources that checks read as text and nothing compiles (their fixtures), the
--elsewhere sources are compiled only by another build (the fuzz build's own), and a build folder
(one with a CMakeCache.txt) and the packages the tests install are no part of the tree. The folders
are by default every top-level one, built or not (scripts/tree_folders.py).
"""

import argparse
import os
import sys

import tree_folders

SOURCE = (".c", ".cc", ".cpp", ".cxx")


def tree_sources(root, dirs, text):
    text = [os.path.normpath(t) for t in text]
    for folder in dirs:
        for here, subdirs, files in os.walk(os.path.join(root, folder)):
            relative = os.path.relpath(here, root)
            subdirs[:] = sorted(d for d in subdirs if d != "node_modules" and not d.startswith(".")
                                and not os.path.exists(os.path.join(here, d, "CMakeCache.txt"))
                                and os.path.normpath(os.path.join(relative, d)) not in text)
            for name in sorted(files):
                if name.endswith(SOURCE):
                    yield os.path.normpath(os.path.join(relative, name))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--sources", required=True)
    parser.add_argument("--dirs", nargs="*")
    parser.add_argument("--text", nargs="*", default=[])
    parser.add_argument("--elsewhere", nargs="*", default=[])
    args = parser.parse_args()
    # The whole tree, not only what the build names: a folder the build leaves out is compiled
    # by no target, which is what this check is for.
    if args.dirs is None:
        args.dirs = tree_folders.every(args.root)
    targets = {}
    with open(args.sources, encoding="utf-8") as listed:
        for line in listed:
            target, _, source = line.rstrip("\n").partition("\t")
            if source:
                targets.setdefault(os.path.normpath(source), set()).add(target)
    found = []
    paths = list(tree_sources(args.root, args.dirs, args.text))
    elsewhere = {os.path.normpath(p) for p in args.elsewhere}
    for path in sorted(elsewhere - set(paths)):
        found.append(f"  {path}: listed as compiled by another build but not in the tree")
    for path in paths:
        owners = sorted(targets.get(path, ()))
        if path in elsewhere:
            if owners:
                found.append(f"  {path}: listed as compiled by another build but compiled here ({', '.join(owners)})")
        elif not owners:
            found.append(f"  {path}: compiled by no target")
        elif len(owners) > 1:
            found.append(f"  {path}: compiled by {len(owners)} targets ({', '.join(owners)})")
    if found:
        print(f"{len(found)} source(s) not compiled by exactly one target; name each in the CMakeLists.txt of its "
              "component, where its folder's pattern takes it, or in one of the --text folders:")
        print("\n".join(found))
        return 1
    print(f"every source is compiled by exactly one target ({len(paths)} sources)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
