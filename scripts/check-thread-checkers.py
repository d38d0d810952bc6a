#!/usr/bin/env python3
"""Holds every class that keeps widgets to a thread checker.

    check-thread-checkers.py --root <tree> [--dirs <folder>...]

GTK is used on its main thread only, and a class that keeps widgets (a member whose type names
a toolkit type by pointer or as a holder's argument: `GtkWidget*`, `GObjectPtr<GtkWidget>`,
`std::vector<GtkWidget*>`) is such a class: it keeps a `base::ThreadChecker` (a member, or a base
class), whose `VELMORA_ASSERT_ON_THREAD` opens its entry points, so that a call from another
thread ends a checked build at the call rather than breaking the toolkit later. Every class or
struct definition below the folders (their `tests` folders apart) with a member named `m_...`
of such a type and no thread checker is reported. The project's own classes named `Gtk...` are
not toolkit types: a member that only points at one of them holds no widget itself.
"""

import argparse
import os
import re
import sys

DEFAULT_DIRS = ["ui/src", "app/src"]
MEMBER = re.compile(r"^\s*(?:mutable\s+)?([^()=;{}]*?)\b(m_\w+)\s*(?:=[^;]*|\{[^;]*\})?;\s*$")
TOOLKIT = re.compile(r"\b(Gtk[A-Z]\w*)\s*(?:\*|>)")
DEFINITION = re.compile(r"^\s*(?:class|struct)\s+(?:\[\[\w+\]\]\s*)?((?:\w+::)*\w+)(?:\s+final)?\s*(:[^{;]*)?\{?\s*(?://.*)?$")
OWN = re.compile(r"^\s*(?:class|struct)\s+(Gtk\w+)")
CHECKER_MEMBER = re.compile(r"^\s*(?:mutable\s+)?(?:(?:velmora::)?base::)?ThreadChecker\s+m_\w+")
CHECKER_BASE = re.compile(r"\bThreadChecker\b")


def sources(root, dirs):
    for folder in dirs:
        for here, subdirs, files in os.walk(os.path.join(root, folder)):
            subdirs[:] = sorted(d for d in subdirs if d != "tests")
            for name in sorted(files):
                if name.endswith((".h", ".cpp", ".inc")):
                    yield os.path.join(here, name)


def without_comment(line):
    return re.sub(r"//.*", "", line)


def unchecked(root, dirs):
    paths = list(sources(root, dirs))
    texts = {path: open(path, encoding="utf-8").read().split("\n") for path in paths}
    own = {m.group(1) for lines in texts.values() for line in lines if (m := OWN.match(line))}
    found = []
    for path in paths:
        lines = texts[path]
        for first, line in enumerate(lines):
            definition = DEFINITION.match(line)
            if not definition:
                continue
            # The head runs to the body's brace; a declaration ends at its semicolon.
            head = without_comment(line)
            at = first
            while "{" not in without_comment(lines[at]) and ";" not in without_comment(lines[at]) and at + 1 < len(lines):
                at += 1
                head += " " + without_comment(lines[at])
            if "{" not in without_comment(lines[at]):
                continue
            checked = bool(CHECKER_BASE.search(head.split("{", 1)[0].partition(":")[2]))
            widgets = []
            depth = 0
            for number in range(at, len(lines)):
                text = without_comment(lines[number])
                if depth == 1:
                    member = MEMBER.match(text)
                    if member and any(kind not in own for kind in TOOLKIT.findall(member.group(1))):
                        widgets.append(member.group(2))
                    checked = checked or bool(CHECKER_MEMBER.match(text))
                depth += text.count("{") - text.count("}")
                if depth <= 0 and "}" in text:
                    break
            if widgets and not checked:
                found.append((os.path.relpath(path, root), first + 1, definition.group(1), widgets))
    return found, paths


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--dirs", nargs="*", default=DEFAULT_DIRS)
    args = parser.parse_args()
    found, paths = unchecked(args.root, args.dirs)
    if found:
        print(f"{len(found)} class(es) keep widgets without a thread checker; keep a base::ThreadChecker "
              "(<velmora/base/threads/thread_checker.h>) and open each entry point with VELMORA_ASSERT_ON_THREAD:")
        for path, line, name, widgets in found:
            print(f"  {path}:{line}: {name} keeps {', '.join(widgets)}")
        return 1
    print(f"every class that keeps widgets has a thread checker ({len(paths)} files read)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
