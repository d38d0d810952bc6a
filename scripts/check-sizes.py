#!/usr/bin/env python3
"""Reports classes and functions longer than the caps of a limits file.

    check-sizes.py --root <tree> --limits <file> [--dirs <folder>...]

A long class or function is a sign that a concept wants files and names of its own; the caps show
it at the change that makes one grow. The limits file holds, one a line:

    cap class <lines>
    cap function <lines>
    allow <class|function> <name> <lines> <reason>

An allowed entry may reach the lines it lists and no more; one that has come under the cap, or
that is no longer found, is reported too, so that the list only shrinks. A class's or function's
lines run from the line its head starts on to the line of its closing brace. Names are those the
source writes, with the enclosing classes and the written qualification (`Outer::Inner`,
`Class::method`); a lambda or a local class counts towards the function it is in.

Every .cpp, .h, .hpp and .inc below the folders is read, apart from tests (a `tests` folder); the
folders are by default the production ones the tree's build names (scripts/tree_folders.py).
Comments, string and character literals and preprocessor lines are blanked first, so that a brace
in them means nothing.
"""

import argparse
import bisect
import os
import re
import sys

import tree_folders

SUFFIXES = (".cpp", ".h", ".hpp", ".inc")


# What a brace in means nothing: a raw string, a comment, a string or character literal (a quote
# after a letter or digit is a digit separator or part of a prefix), a preprocessor line.
NOT_CODE = re.compile(r"""
    (?<![\w])(?:u8|[uUL])?R"(?P<delimiter>[^()\\ \n]{0,16})\(.*?\)(?P=delimiter)"
  | //[^\n]*
  | /\*.*?\*/
  | "(?:[^"\\\n]|\\.)*"
  | (?<![\w'])'(?:[^'\\\n]|\\.)*'
  | ^[ \t]*\#(?:\\\n|[^\n])*
""", re.S | re.M | re.X)


def blank(text):
    """The text with what is not code replaced by spaces, its lines kept."""
    return NOT_CODE.sub(lambda match: re.sub(r"[^\n]", " ", match.group(0)), text)


def strip_template_heads(head):
    """The head without its `template <...>` parts, whose `class T` names no class."""
    while True:
        at = re.search(r"\btemplate\s*<", head)
        if not at:
            return head
        depth = 0
        end = at.end() - 1
        while end < len(head):
            if head[end] == "<":
                depth += 1
            elif head[end] == ">":
                depth -= 1
                if depth == 0:
                    break
            end += 1
        head = head[:at.start()] + " " + head[end + 1:]


SCOPE_HEAD = re.compile(r"^(?:inline\s+)?namespace\b|^extern$")
CLASS_HEAD = re.compile(r"^(?:\[\[[^\]]*\]\]\s*)?(?:class|struct|union)\s+(?:\[\[[^\]]*\]\]\s*)?"
                        r"(?:alignas\s*\([^)]*\)\s*)?([A-Za-z_][\w:]*)\s*(?:final\b)?\s*(?::[^{;]*)?$")
NOT_A_FUNCTION = re.compile(r"^(?:if|for|while|switch|catch|return|else|do|try)\b")
FUNCTION_NAME = re.compile(r"((?:[A-Za-z_]\w*\s*::\s*)*(?:~\s*)?(?:operator\s*[^\s(]+|[A-Za-z_]\w*))"
                           r"\s*(?:<[^()]*>)?\s*\($")
# A constructor's list of initialisers has begun (a colon after the parameters), and the brace
# follows a member's name: it is that member's brace initialiser, not the body.
MEMBER_INITIALISER = re.compile(r"\)[^(){}]*?(?<!:):(?!:).*[\w>]$", re.S)


def function_name(head):
    """The name of the function a head declares, or None when the head declares none."""
    if NOT_A_FUNCTION.match(head):
        return None
    head = re.sub(r"operator\s*\(\s*\)", "operator@@", head)
    depth = 0
    # The name stands before the first parenthesis that is not inside a template argument list;
    # an assignment before it makes the head a variable's.
    for at, c in enumerate(head):
        if c == "<":
            depth += 1
        elif c == ">" and depth:
            depth -= 1
        elif c == "(" and depth == 0:
            before = head[:at + 1]
            if re.search(r"(?<![=!<>])=(?!=)", before.replace("operator", "")):
                return None
            match = FUNCTION_NAME.search(before)
            if not match:
                return None
            name = re.sub(r"\s+", "", match.group(1)).replace("@@", "()")
            if name in ("decltype", "alignas", "noexcept", "requires", "sizeof", "static_assert"):
                return None
            return name
    return None


def classify(head):
    """What an opening brace after this head opens: ("scope"|"class"|"function"|"initialiser"|
    "other", name)."""
    plain = " ".join(strip_template_heads(head).split())
    if SCOPE_HEAD.match(plain):
        return "scope", None
    match = CLASS_HEAD.match(plain)
    if match:
        return "class", match.group(1)
    name = function_name(plain)
    if name is None:
        return "other", None
    if MEMBER_INITIALISER.search(plain):
        return "initialiser", None
    return "function", name


EVENT = re.compile(r"[{};]|\b(?:public|protected|private)\s*:(?!:)")


def scan(text):
    """Yields (kind, name, first line, last line) for each class and function of the text that is
    not inside a function."""
    code = blank(text)
    line_starts = [0] + [match.end() for match in re.finditer("\n", code)]

    def line_of(offset):
        return bisect.bisect_right(line_starts, offset)

    # Each open brace: its kind, its name with the classes around it, the line its head began on.
    stack = []
    head_start = 0
    for event in EVENT.finditer(code):
        mark = event.group(0)
        in_body = any(kind in ("function", "other") for kind, _, _ in stack)
        if mark == "{":
            head = code[head_start:event.start()]
            kind, name = ("other", None) if in_body else classify(head)
            if kind == "initialiser":
                # The head goes on past the member's initialiser to the body.
                stack.append((kind, None, 0))
                continue
            if kind in ("class", "function"):
                name = "::".join([outer for k, outer, _ in stack if k == "class"] + [name])
            first = head_start + len(head) - len(head.lstrip())
            stack.append((kind, name, line_of(first)))
        elif mark == "}":
            if stack:
                kind, name, first = stack.pop()
                if kind == "initialiser":
                    continue
                if kind in ("class", "function") and not any(k in ("function", "other") for k, _, _ in stack):
                    yield kind, name, first, line_of(event.start())
        elif stack and stack[-1][0] == "initialiser":
            continue
        head_start = event.end()


def read_limits(path):
    caps = {}
    allowed = {}
    errors = []
    with open(path, encoding="utf-8") as limits:
        for number, raw in enumerate(limits, 1):
            entry = raw.strip()
            if not entry or entry.startswith("#"):
                continue
            words = entry.split(None, 4)
            if words[0] == "cap" and len(words) == 3 and words[1] in ("class", "function") and words[2].isdigit():
                caps[words[1]] = int(words[2])
            elif words[0] == "allow" and len(words) == 5 and words[1] in ("class", "function") and words[3].isdigit():
                allowed[(words[1], words[2])] = (int(words[3]), words[4])
            else:
                errors.append(f"{path}:{number}: neither a cap nor an allowed entry with its reason")
    for kind in ("class", "function"):
        if kind not in caps:
            errors.append(f"{path}: no cap for a {kind}")
    return caps, allowed, errors


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--limits", required=True)
    parser.add_argument("--dirs", nargs="*")
    args = parser.parse_args()
    if args.dirs is None:
        args.dirs = tree_folders.production(args.root)

    caps, allowed, errors = read_limits(args.limits)
    if errors:
        print("\n".join(errors), file=sys.stderr)
        return 2
    root = os.path.realpath(args.root)
    found = []
    checked = 0
    for folder in args.dirs:
        for parent, dirs, files in os.walk(os.path.join(root, folder)):
            dirs[:] = sorted(d for d in dirs if d != "tests")
            for file in sorted(files):
                if not file.endswith(SUFFIXES):
                    continue
                path = os.path.join(parent, file)
                shown = os.path.relpath(path, root)
                checked += 1
                with open(path, encoding="utf-8", errors="replace") as source:
                    text = source.read()
                for kind, name, first, last in scan(text):
                    found.append((shown, first, kind, name, last - first + 1))

    problems = []
    seen = {}
    for shown, first, kind, name, length in sorted(found):
        key = (kind, name)
        if length <= caps[kind]:
            continue
        if key in allowed:
            seen[key] = max(seen.get(key, 0), length)
            ceiling = allowed[key][0]
            if length > ceiling:
                problems.append(f"{shown}:{first}: {kind} {name} has {length} lines, "
                                f"more than the {ceiling} it is allowed")
            continue
        problems.append(f"{shown}:{first}: {kind} {name} has {length} lines (cap {caps[kind]})")
    for key in sorted(allowed):
        if key not in seen:
            problems.append(f"{key[0]} {key[1]}: allowed to be long but is now within the cap or gone "
                            "(take it off the list)")
    if problems:
        print(f"{len(problems)} class(es) or function(s) over their size:\n  " + "\n  ".join(problems))
        return 1
    print(f"sizes: {checked} files checked, every class within {caps['class']} lines and every function "
          f"within {caps['function']}, apart from {len(allowed)} allowed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
