#!/usr/bin/env python3
"""Holds what the compiled objects call against each one-way rule's home.

    check-symbols.py --build <dir> --root <tree> --rules <file> [--dirs <folder>...] [--no-homes]

A rule of cmake/one_way/symbols.txt names the symbols of a guarded call (a thread start, a
main-loop source, a JSON reader...) and the source files that are their home. Every object the
build compiled from production sources (those below the folders, apart from tests: a `tests`
folder) is read with `nm -C`: a call, a reference, or a copy of an inline or template function
matching one of a rule's symbols outside the rule's homes is reported, however the source spelt
it (a function pointer, a `using`, a template, a declaration of its own, another library's name
for the same call). A home compiled in a merged unit with other sources is reported too: its
object could not tell the home's calls from theirs (cmake/UnityExclusions.cmake compiles the
homes on their own). A home whose object calls none of its rule's symbols is stale.

The objects and their sources come from the build's compile_commands.json; a merged unit's
sources are the files it includes. --no-homes reads the symbols alone, for a fixture that holds
none of the homes. The folders are by default the production ones the tree's build names
(scripts/tree_folders.py).

The rules file holds, one a line (a `#` line is a comment):

    rule <name>: <what the form is>
    use: <what to use instead>
    symbol: <regular expression over a demangled name>
    home: <file relative to the tree> | <why the form is at home there>
    caller: <regular expression over a demangled function> | <why it may make the call>

A caller is an inline or template function of another library's header (each such copy has a
section of its own in the object, named after it): a reference made only from such copies counts
for none of the object's sources.
"""

import argparse
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys

import tree_folders

# Undefined references and the weak copies of inline and template code an object carries.
KINDS = set("UuWwVv")


class Rule:
    def __init__(self, name, what):
        self.name = name
        self.what = what
        self.use = ""
        self.symbols = []
        self.homes = {}
        self.callers = []


def read_rules(path):
    rules = []
    with open(path, encoding="utf-8") as lines:
        for number, line in enumerate(lines, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            key, _, value = line.partition(":") if not line.startswith("rule ") else ("rule", "", line[5:])
            value = value.strip()
            if key == "rule":
                name, _, what = value.partition(":")
                rules.append(Rule(name.strip(), what.strip()))
            elif not rules:
                sys.exit(f"{path}:{number}: '{key}' before the first rule")
            elif key == "use":
                rules[-1].use = value
            elif key == "symbol":
                rules[-1].symbols.append(re.compile(value))
            elif key == "caller":
                pattern, _, why = value.rpartition(" | ")
                if not why.strip():
                    sys.exit(f"{path}:{number}: a caller without its reason")
                rules[-1].callers.append(re.compile(pattern.strip()))
            elif key == "home":
                file, _, why = value.rpartition(" | ")
                if not why.strip():
                    sys.exit(f"{path}:{number}: a home without its reason")
                rules[-1].homes[file.strip()] = why.strip()
            else:
                sys.exit(f"{path}:{number}: unknown key '{key}'")
    for rule in rules:
        if not rule.symbols or not rule.use:
            sys.exit(f"{path}: rule {rule.name} needs its symbols and what to use")
    return rules


def unit_sources(path):
    """The sources a merged unit includes, or the source itself."""
    if os.path.basename(os.path.dirname(path)) != "Unity":
        return [path]
    with open(path, encoding="utf-8") as text:
        return re.findall(r'^#include "([^"]+)"', text.read(), re.M)


def production(relative, dirs):
    for folder in dirs:
        if relative.startswith(folder + "/"):
            below = relative[len(folder) + 1:]
            return not re.search(r"(^|/)tests/", below)
    return False


def objects_of(build, root, dirs):
    """Pairs of an object and the production sources (relative to root) it was compiled from."""
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as text:
        commands = json.load(text)
    found = []
    for entry in commands:
        words = shlex.split(entry["command"]) if "command" in entry else entry["arguments"]
        if "-o" not in words:
            continue
        output = words[words.index("-o") + 1]
        if not output.endswith(".o"):
            continue
        sources = [os.path.relpath(os.path.realpath(s), root) for s in unit_sources(entry["file"])]
        if sources and all(production(s, dirs) for s in sources):
            found.append((os.path.join(entry["directory"], output), sources))
    return found


def symbols_of(path):
    listed = subprocess.run(["nm", "-C", path], capture_output=True, text=True, check=True).stdout
    names = set()
    for line in listed.splitlines():
        # "<address> <kind> <name>", or "<spaces> <kind> <name>" for an undefined one.
        parts = line.strip().split(" ", 2) if line[:1] != " " else ["", *line.strip().split(" ", 1)]
        if len(parts) == 3 and parts[1] in KINDS:
            names.add(parts[2])
    return names


def demangled(names):
    listed = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True, check=True).stdout
    return listed.splitlines()


def callers_of(path):
    """The functions each undefined symbol is referenced from: the demangled name of a section of
    its own (an inline or template copy), or "" for the object's plain code."""
    listed = subprocess.run(["readelf", "-rW", "-C", path], capture_output=True, text=True, check=True).stdout
    sections = []
    references = []
    section = None
    for line in listed.splitlines():
        found = re.match(r"Relocation section '\.rela(\.[^']*)'", line)
        if found:
            name = found.group(1)
            section = None if name.startswith((".debug", ".eh_frame")) else name
            if section is not None:
                sections.append(section)
            continue
        entry = re.match(r"^[0-9a-f]{16} +[0-9a-f]{16} +\S+ +[0-9a-f]{16} +(.*?)(?: [+-] [0-9a-f]+)?$", line)
        if section is not None and entry:
            references.append((section, entry.group(1)))
    # ".text._ZN4asio..." names the function the section holds.
    mangled = sorted({s.split(".", 2)[2] for s in sections if s.startswith(".text.") and s.count(".") >= 2})
    functions = dict(zip(mangled, demangled(mangled)))
    callers = {}
    for section, symbol in references:
        function = functions.get(section.split(".", 2)[2], "") if section.startswith(".text.") and section.count(".") >= 2 else ""
        callers.setdefault(symbol, set()).add(function)
    return callers


def shown(symbol):
    """The symbol as a source names it: template arguments, parameters and return type left out."""
    text = symbol.replace("(anonymous namespace)", "{anonymous}")
    out = []
    depth = 0
    for character in text:
        if character == "(" and depth == 0:
            break
        if character == "<":
            out.append("<...>" if depth == 0 else "")
            depth += 1
        elif character == ">" and depth > 0:
            depth -= 1
        elif depth == 0:
            out.append(character)
    return "".join(out).rsplit(" ", 1)[-1]


def bare_name(symbol):
    """The identifier a source would write for a shown symbol: a C name, or the last part of a C++ one."""
    return re.sub(r"<\.\.\.>", "", symbol.split(" ", 1)[0]).rsplit("::", 1)[-1]


def writers(root, sources, symbol):
    """The sources of a merged unit that name the symbol; all of them when none does."""
    name = bare_name(symbol)
    named = []
    for source in sources:
        try:
            with open(os.path.join(root, source), encoding="utf-8", errors="replace") as text:
                if re.search(r"(^|[^A-Za-z0-9_])" + re.escape(name) + r"([^A-Za-z0-9_]|$)", text.read()):
                    named.append(source)
        except OSError:
            pass
    return named or sources


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--rules", required=True)
    parser.add_argument("--dirs", nargs="*")
    parser.add_argument("--no-homes", action="store_true")
    options = parser.parse_args()
    root = os.path.realpath(options.root)
    if options.dirs is None:
        options.dirs = tree_folders.production(root)
    rules = read_rules(options.rules)
    if options.no_homes:
        for rule in rules:
            rule.homes = {}

    objects = [(path, sources) for path, sources in objects_of(options.build, root, options.dirs) if os.path.exists(path)]
    if not objects:
        sys.exit("check-symbols: no compiled production object found (is the tree built?)")
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        listed = list(pool.map(lambda item: symbols_of(item[0]), objects))

    violations = set()
    broken = {}
    built_homes = set()
    used_homes = set()
    for (path, sources), names in zip(objects, listed):
        for rule in rules:
            # A template's copies show as its class: a reader's are dozens of member functions.
            matched = [n for n in names if any(p.search(n) for p in rule.symbols)]
            if matched and rule.callers:
                callers = callers_of(path)
                matched = [n for n in matched
                           if not callers.get(n) or not all(c and any(p.search(c) for p in rule.callers) for c in callers[n])]
            called = {re.sub(r"(<\.\.\.>)::.*$", r"\1", shown(n)) for n in matched}
            called = sorted(called)
            homes_here = [s for s in sources if s in rule.homes]
            if len(sources) == 1 and homes_here:
                built_homes.add((rule.name, sources[0]))
                if called:
                    used_homes.add((rule.name, sources[0]))
                continue
            for home in homes_here:
                violations.add(f"{home}: the home of the {rule.what} is compiled in a merged unit with "
                               f"{', '.join(s for s in sources if s != home)} (compile it on its own)")
            for symbol in called:
                where = sources[0] if len(sources) == 1 else " and ".join(writers(root, sources, symbol)) + " (one merged unit)"
                violations.add(f"{where}: {rule.what}: {symbol}")
                broken[rule.what] = rule.use
    for rule in rules:
        for home in rule.homes:
            if (rule.name, home) in built_homes and (rule.name, home) not in used_homes:
                violations.add(f"{home}: the home of the {rule.what} no longer calls it (take it off the list)")

    if violations:
        print(f"{len(violations)} call(s) outside their home:")
        for line in sorted(violations):
            print("  " + line)
        for what, use in sorted(broken.items()):
            print(f"for a {what}, use {use}")
        return 1
    print(f"{len(objects)} objects checked against {len(rules)} rules, each call in its home")
    return 0


if __name__ == "__main__":
    sys.exit(main())
