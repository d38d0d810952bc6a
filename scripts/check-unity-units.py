#!/usr/bin/env python3
"""Reports units of sources kept apart whose sources would meet in one merged unit.

    check-unity-units.py --root <tree> --list <cmake file>

The list (cmake/UnityExclusions.cmake) names sources that may not share a unit with some other
source of their target, and units of such sources that compile together:

    velmora_unity_apart_unit(<name>
        <source>
        ...
    )

In a merged unit every source sees the names the sources before it defined: a second definition
of a name fails to compile, but a second function of one name with other parameters overloads
the first, and a call may take the other file's. So no two sources of a unit may define a name of
one spelling at file scope (a function, a type, a constant or variable; anonymous namespaces
count, as do the project's namespaces, which are not indented), and no source of a unit may bring
in a namespace other than literals (`using namespace`) or define a macro, which reach the sources
after it. Each such name or line is reported with the unit and the files.
"""

import argparse
import os
import re
import sys

UNIT = re.compile(r"^velmora_unity_apart_unit\((\S+)\s*\n(.*?)^\)", re.S | re.M)
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)
STRING = re.compile(r'"(?:[^"\\\n]|\\.)*"')
LITERALS = re.compile(r"^using namespace std::(\w+::)*\w*literals\s*;")


def file_scope_names(text):
    """The names a source defines at file scope, and its lines that reach the sources after it."""
    names = set()
    reaching = []
    text = STRING.sub('""', COMMENT.sub(" ", text))
    for number, line in enumerate(text.splitlines(), 1):
        if re.match(r"^\s*#\s*define\b", line) or (line.startswith("using namespace") and not LITERALS.match(line)):
            reaching.append((number, line.strip()))
            continue
        if not line or line[0] in " \t}{#" or line.startswith(("namespace", "using ", "template", "extern \"")):
            continue
        kind = re.match(r"(?:struct|class|enum(?:\s+class)?|union)\s+(\w+)", line)
        if kind:
            names.add(kind.group(1))
            continue
        call = re.search(r"(\w+)\s*\(", line)
        if call and not line.rstrip().endswith(";"):
            names.add(call.group(1))
            continue
        value = re.search(r"(\w+)\s*(?:=|\{|\[)", line)
        if value:
            names.add(value.group(1))
    return names, reaching


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--list", required=True)
    args = parser.parse_args()
    with open(args.list, encoding="utf-8") as text:
        units = UNIT.findall(text.read())
    problems = []
    for unit, body in units:
        defined = {}
        for source in body.split():
            with open(os.path.join(args.root, source), encoding="utf-8") as text:
                names, reaching = file_scope_names(text.read())
            for number, line in reaching:
                problems.append(f"{source}:{number}: {line} reaches the sources after it in the unit {unit}")
            for name in sorted(names):
                if name in defined:
                    problems.append(f"{source}: defines {name}, as {defined[name]} does, in the unit {unit}")
                else:
                    defined.setdefault(name, source)
    if problems:
        print(f"{len(problems)} name(s) or line(s) that sources of one unit would share:")
        for problem in problems:
            print("  " + problem)
        return 1
    print(f"{len(units)} unit(s) of sources kept apart, none sharing a name")
    return 0


if __name__ == "__main__":
    sys.exit(main())
