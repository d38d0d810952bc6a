#!/usr/bin/env python3
"""Holds every class that keeps widgets to a thread checker.

    check-thread-checkers.py --root <tree> [--dirs <folder>...]

GTK and the web engine are used on their main thread only, and a class that owns one of their
objects is judged by what it owns, however its members are spelt: a data member whose type names
a toolkit or engine type (`Gtk...`, `Gdk...`, `WebKit...`) by pointer or as an argument of a
holder (`GtkWidget*`, `GObjectPtr<GtkWidget>`, `GObjectWeak<WebKitWebView>`,
`std::unique_ptr<GtkWidget, Deleter>`, `std::vector<GtkWidget*>`). Such a class keeps a
`base::ThreadChecker` (a member, or a base class), whose `VELMORA_ASSERT_ON_THREAD` opens its
entry points, so that a call from another thread ends a checked build at the call rather than
breaking the toolkit later.

A class's members are read as the compiler reads them: its body is split into declarations at
their semicolons, so that a declaration wrapped over lines is one, and two on one line are two;
a declarator list (`GtkWidget *m_a, *m_b;`) names each. Functions, callbacks (a type with a
parameter list), type aliases, friends, static members and nested types are no members. A record
(a struct whose members are all public data, with no function, constructor or base of its own)
is a value passed around rather than an owner, and is not held to it. The project's own classes
named like toolkit types are not toolkit types: a member that only points at one holds no widget
itself. Every class or struct definition below the folders (their `tests` folders apart) is read; the
folders are by default the production ones the tree's build names (scripts/tree_folders.py).
"""

import argparse
import os
import re
import sys

import tree_folders

# A toolkit or engine type as what a member keeps: by pointer, or as a holder's argument.
TOOLKIT = re.compile(r"\b(Gtk[A-Z]\w*|WebKit[A-Z]\w*|GdkWindow)\s*(?=\*|>|,)")
# A type of the project's own that a member keeps, whole, by pointer or in a holder.
OURS = re.compile(r"\b([A-Z]\w*)\b(?!\s*::)")
DEFINITION = re.compile(r"(?<![\w:])(class|struct)\s+(?:\[\[[^\]]*\]\]\s*)?((?:\w+::)*\w+)(?:\s+final)?\s*(:[^{;]*)?\{")
CHECKER = re.compile(r"\bThreadChecker\b")
NOT_A_MEMBER = re.compile(r"^\s*(using|typedef|friend|static|enum|template|class|struct|union|namespace|return)\b")
IDENTIFIER = re.compile(r"(\w+)\s*(?:\[[^\]]*\])?\s*$")
ACCESS_ANYWHERE = re.compile(r"\b(public|private|protected)\s*:(?!:)")
# What a record may hold besides its data: names of its own, constants, nothing.
ALIAS_OR_CONSTANT = re.compile(r"^\s*(?:(using|typedef|static|enum)\b|$)")


def without_access(text):
    return ACCESS_ANYWHERE.sub(" ", text)


def sources(root, dirs):
    for folder in dirs:
        for here, subdirs, files in os.walk(os.path.join(root, folder)):
            subdirs[:] = sorted(d for d in subdirs if d != "tests")
            for name in sorted(files):
                if name.endswith((".h", ".cpp", ".inc")):
                    yield os.path.join(here, name)


def code_of(text):
    """The text with comments, string and character literals blanked, lines kept in place."""
    out = []
    i = 0
    n = len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            out.append(" " * (end - i))
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif text.startswith('R"', i) and (m := re.match(r'R"([^(\s]*)\(', text[i:])):
            close = ")" + m.group(1) + '"'
            end = text.find(close, i + m.end())
            end = n if end < 0 else end + len(close)
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            end = min(j + 1, n)
            out.append(c + " " * max(0, end - i - 2) + (c if end - i >= 2 else ""))
            i = end
        else:
            out.append(c)
            i += 1
    return "".join(out)


def top_level(text, separators):
    """Splits text at the separators that stand outside brackets of any kind."""
    parts, depth, start = [], 0, 0
    for i, c in enumerate(text):
        if c in "(<[{":
            depth += 1
        elif c in ")>]}":
            depth = max(0, depth - 1)
        elif c in separators and depth == 0:
            parts.append(text[start:i])
            start = i + 1
    parts.append(text[start:])
    return parts


def body_end(code, open_at):
    depth = 0
    for i in range(open_at, len(code)):
        if code[i] == "{":
            depth += 1
        elif code[i] == "}":
            depth -= 1
            if depth == 0:
                return i
    return len(code)


def declarations(body):
    """The class body's declarations at its own level, each with whether a body of braces ended it
    (a function's, a nested type's) rather than its semicolon. A group of braces that a
    semicolon, a comma, a parenthesis or another group follows belongs to its declaration (an
    initialiser, a lambda, an initialiser of a constructor's list) and is left out of its text."""
    out, current = [], []
    i = 0
    while i < len(body):
        c = body[i]
        if c == "{":
            closing = body_end(body, i)
            rest = body[closing + 1 :].lstrip()
            i = closing + 1
            if rest[:1] in (";", ",", "{", ")", "="):
                current.append("{}")
                continue
            out.append(("body", "".join(current)))
            current = []
            continue
        if c == ";":
            out.append(("declaration", "".join(current)))
            current = []
        else:
            current.append(c)
        i += 1
    if "".join(current).strip():
        out.append(("declaration", "".join(current)))
    return out


def members(declaration):
    """The names a data member declaration declares, with the type text it gives them; none for
    anything else."""
    text = re.sub(r"\s+", " ", without_access(declaration)).strip()
    if not text or NOT_A_MEMBER.match(text) or text.startswith(("~", "operator")):
        return None
    text = re.sub(r"^(?:mutable|inline|constexpr|const|volatile|alignas\([^)]*\))\s+", "", text)
    declarators = top_level(text, ",")
    # Initialisers: "= value" or "{ value }".
    declarators = [top_level(d, "=")[0].replace("{}", "").strip() for d in declarators]
    if any(outside_angles(d, "(") for d in declarators):
        return None  # a function, or an object made with arguments
    names = []
    for d in declarators:
        m = IDENTIFIER.search(d)
        if not m:
            return None
        names.append(m.group(1))
    type_text = declarators[0][: IDENTIFIER.search(declarators[0]).start()]
    if not type_text.strip():
        return None
    # What a parameter list names (a callback's, a deleter's decltype) is not kept.
    while (plain := re.sub(r"\([^()]*\)", "", type_text)) != type_text:
        type_text = plain
    return type_text, names


def outside_angles(text, wanted):
    depth = 0
    for c in text:
        if c == "<":
            depth += 1
        elif c == ">":
            depth = max(0, depth - 1)
        elif c == wanted and depth == 0:
            return True
    return False


def unchecked(root, dirs):
    paths = list(sources(root, dirs))
    codes = {path: code_of(open(path, encoding="utf-8").read()) for path in paths}
    classes = []
    for path in paths:
        code = codes[path]
        for definition in DEFINITION.finditer(code):
            if code[: definition.start()].rstrip().endswith("enum"):
                continue
            bases = definition.group(3) or ""
            open_at = definition.end() - 1
            body = code[open_at + 1 : body_end(code, open_at)]
            # A part: a struct of public members with no base, which its owner keeps and answers for.
            part = definition.group(1) == "struct" and not bases.strip()
            checked = bool(CHECKER.search(bases))
            kept = []
            for kind, text in declarations(body):
                if ACCESS_ANYWHERE.search(text):
                    part = False
                member = members(text) if kind == "declaration" else None
                if member is None:
                    continue
                type_text, names = member
                checked = checked or bool(CHECKER.search(type_text))
                kept.append((type_text, names))
            classes.append({
                "path": os.path.relpath(path, root), "line": code.count("\n", 0, definition.start()) + 1,
                "span": (open_at, open_at + 1 + len(body)),
                "name": definition.group(2), "short": definition.group(2).split("::")[-1],
                "part": part, "checked": checked, "kept": kept})
    own = {c["short"] for c in classes}
    parts = [c for c in classes if c["part"]]
    named = {}
    for c in classes:
        named.setdefault(c["short"], []).append(c)

    # The part a member of `holder` names by `short`, looked up as the compiler would: a type of
    # the holder's own (defined in it, or as Holder::Part), then one of its file, then the one
    # type of the tree of that name.
    def part_named(holder, short):
        for c in parts:
            if c["short"] != short:
                continue
            if c["name"] == holder["name"] + "::" + short:
                return c
            if c["path"] == holder["path"] and holder["span"][0] < c["span"][0] < holder["span"][1]:
                return c
        in_file = [c for c in parts if c["short"] == short and c["path"] == holder["path"]]
        if in_file:
            return in_file[0]
        alone = named.get(short, [])
        return alone[0] if len(alone) == 1 and alone[0]["part"] else None

    def toolkit(type_text):
        return any(t not in own for t in TOOLKIT.findall(type_text))

    # The parts that keep widgets, for their owners to answer for: a member of a toolkit type, or
    # of a part that keeps them. A class of ours that is no part answers for its own.
    keeping = set()
    while True:
        grown = {id(c) for c in parts if any(
            toolkit(type_text) or any((p := part_named(c, t)) is not None and id(p) in keeping for t in OURS.findall(type_text))
            for type_text, _ in c["kept"])}
        if grown <= keeping:
            break
        keeping |= grown
    found = []
    for c in classes:
        if c["part"] or c["checked"]:
            continue
        widgets = [name for type_text, names in c["kept"]
                   if toolkit(type_text)
                   or any((p := part_named(c, t)) is not None and id(p) in keeping for t in OURS.findall(type_text))
                   for name in names]
        if widgets:
            found.append((c["path"], c["line"], c["name"], widgets))
    return found, paths


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--dirs", nargs="*")
    args = parser.parse_args()
    if args.dirs is None:
        args.dirs = tree_folders.production(args.root)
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
