#!/usr/bin/env python3
"""Fails on a function that nothing calls.

    check-dead-code.py --root <tree> [--dirs <folder>...] [--declared-in <folder>...] [--kept <file>]

A function declared in a header of the production folders (those below --declared-in, their
`tests` folders apart) is dead when its name, in every C++ source of the tree (production, tests,
benchmarks and fuzz targets alike, comments and string literals apart), stands only where a
function of that name is declared or defined: no call, no pointer taken, no test. Such a function
is reported with where it is declared, so that it is removed rather than kept for a use that
never came.

The check reads names, not meanings: two functions of one name are one to it, so a dead overload
beside a living one goes unseen; it never reports a function that something names. A few names
are called by a library through its own rules rather than by name in our sources (nlohmann's
to_json and from_json, fmt's parse and format, the range-for's begin and end...): those are not
held to it. A line declares or defines a function when the name is followed by "(" and preceded
by a return type alone (specifiers, a type, qualifiers of the class); the line of a call has an
assignment, a bracket, a member access or a keyword such as `return` before it.

Some functions are kept for programs outside this tree: an embedding host's fronts, an add-on's
exports, the reading half of a value's JSON form. Nothing here calls them but their tests, and
a removal that takes them takes them from their users. The kept list (`dead-code-kept.txt`
beside this script, one "name: for whom" a line) names them: a kept name is never reported, and
a kept name that no header declares any more fails the check, so the next removal keeps them
or takes them off the list with its reason.

By default calls are looked for in every folder the tree's build names, and declarations in its
production folders (scripts/tree_folders.py).
"""

import argparse
import collections
import os
import re
import sys

import tree_folders

SOURCES = (".h", ".hpp", ".cpp", ".cc", ".inc")
HEADERS = (".h", ".hpp")
# The checks' own fixtures are sources of a tree of their own.
FIXTURES = {"fixture", "symbol_fixture", "thread_fixture", "dead_code_fixture"}
IDENTIFIER = re.compile(r"\b[A-Za-z_]\w*\b")
DECLARATION = re.compile(
    r"^\s*(?:template\s*<[^;{]*>\s*)?((?:[\w:<>,\*&\[\]]+\s+)*?[\w:<>,\*&\[\]]*[\w>\*&\]])\s+[\*&]*(?:\w+::)*(\w+)\s*\(")
NOT_A_RETURN_TYPE = re.compile(
    r"\b(return|co_return|co_await|co_yield|throw|else|case|new|delete|goto|using|typedef|define|operator)\b|[=.()]|->")
NOT_FUNCTIONS = {"if", "for", "while", "switch", "return", "sizeof", "decltype", "alignof", "static_assert", "catch",
    "noexcept", "requires", "defined", "alignas"}
# Called by a library or the toolchain through its own rules, never by name in our sources.
CALLED_BY_LIBRARIES = {"main", "to_json", "from_json", "format", "parse", "begin", "end", "swap", "hash", "get",
    "PrintTo", "SetUp", "TearDown", "TestBody", "SetUpTestSuite", "TearDownTestSuite", "LLVMFuzzerTestOneInput",
    "LLVMFuzzerInitialize"}


def sources(root, dirs):
    for folder in dirs:
        for here, subdirs, files in os.walk(os.path.join(root, folder)):
            subdirs[:] = sorted(d for d in subdirs if d not in FIXTURES)
            for name in sorted(files):
                if name.endswith(SOURCES):
                    yield os.path.join(here, name)


# Comments, string literals (raw ones too) and character literals, in the order they start: a
# quote inside a character literal or a comment starts no string.
LITERALS = re.compile(r"""/\*.*?\*/|//[^\n]*|R"(\w*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])+'""", re.S)


def code_of(text):
    """The text without comments, and with each string or character literal emptied, its lines kept."""
    def blank(found):
        kept = "\n" * found.group(0).count("\n")
        token = found.group(0)
        if token.startswith("/"):
            return kept or " "
        return ('""' if not token.startswith("'") else "' '") + kept
    return LITERALS.sub(blank, text)


# What follows the "(" of a declaration is a parameter, never an expression: a member access or a
# literal makes the line an object's construction (`std::lock_guard held(slot->mutex);`).
NOT_PARAMETERS = re.compile(r"->|\w\.\w|^\s*[0-9\"'&*!-]")


def parameters(rest):
    """What stands between the "(" that `rest` follows and its ")", or the rest of the line."""
    depth = 1
    for at, char in enumerate(rest):
        depth += {"(": 1, ")": -1}.get(char, 0)
        if depth == 0:
            return rest[:at]
    return rest


def declared_name(line):
    found = DECLARATION.match(line)
    if not found or NOT_A_RETURN_TYPE.search(found.group(1)) or NOT_PARAMETERS.search(parameters(line[found.end():])):
        return None
    return found.group(2)


def in_production(path, root, declared_in):
    relative = os.path.relpath(path, root).split(os.sep)
    return relative[0] in declared_in and "tests" not in relative


def dead_functions(root, dirs, declared_in):
    codes = {path: code_of(open(path, encoding="utf-8", errors="replace").read()).split("\n") for path in sources(root, dirs)}
    declared = collections.defaultdict(list)
    for path, lines in codes.items():
        if not path.endswith(HEADERS) or not in_production(path, root, declared_in):
            continue
        for number, line in enumerate(lines, 1):
            name = declared_name(line)
            if name and name not in NOT_FUNCTIONS and name not in CALLED_BY_LIBRARIES and not re.search(r"\b(virtual|override)\b", line):
                declared[name].append((os.path.relpath(path, root), number))
    uses = collections.Counter()
    for lines in codes.values():
        for line in lines:
            names = collections.Counter(n for n in IDENTIFIER.findall(line) if n in declared)
            if not names:
                continue
            own = declared_name(line)
            for name, times in names.items():
                uses[name] += times - (1 if name == own else 0)
    dead = sorted((places[0], name) for name, places in declared.items() if uses[name] == 0)
    return dead, set(declared), len(codes)


KEPT_LINE = re.compile(r"^\s*(\w+)\s*:\s*(\S.*?)\s*$")


def kept_names(path):
    """The kept list's names with whom each is kept for, and the lines that say no one."""
    kept, malformed = {}, []
    for number, line in enumerate(open(path, encoding="utf-8"), 1):
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        found = KEPT_LINE.match(line)
        if found:
            kept[found.group(1)] = found.group(2)
        else:
            malformed.append((number, line.rstrip("\n")))
    return kept, malformed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--dirs", nargs="*")
    parser.add_argument("--declared-in", nargs="*")
    parser.add_argument("--kept", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "dead-code-kept.txt"))
    args = parser.parse_args()
    # Calls are looked for in every folder built, declarations only in the production ones.
    if args.dirs is None:
        args.dirs = tree_folders.built(args.root)
    if args.declared_in is None:
        args.declared_in = tree_folders.production(args.root)
    if not os.path.isfile(args.kept):
        print(f"no kept list at {args.kept}")
        return 1
    kept, malformed = kept_names(args.kept)
    dead, declared, read = dead_functions(args.root, args.dirs, set(args.declared_in))
    dead = [(place, name) for place, name in dead if name not in kept]
    gone = sorted((name, whom) for name, whom in kept.items() if name not in declared)
    for number, line in malformed:
        print(f"{args.kept}:{number}: not \"name: for whom\": {line}")
    if gone:
        print(f"{len(gone)} kept function(s) that no header declares any more; restore them or take them off the list:")
        for name, whom in gone:
            print(f"  {name}: kept for {whom}")
    if dead:
        print(f"{len(dead)} function(s) that nothing calls; remove them:")
        for (path, line), name in dead:
            print(f"  {path}:{line}: {name}")
    if malformed or gone or dead:
        return 1
    print(f"every function declared in a header is called or kept ({read} files read, {len(kept)} kept)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
