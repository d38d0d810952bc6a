#!/usr/bin/env python3
"""Holds the compiled code of the components that worker threads run to the statics kept past the exit.

    check-exit-statics.py --build <dir> --root <tree> --list <file> [--dirs <folder>...]

The exit destroys the process's static objects among the exit handlers that join the worker
threads (the logic workers' pools, the host executor and its long-running threads). A
function-local static with a destructor, first made after the last of those joins was
registered, is destroyed before it, while a worker may still read it. What those threads read
is therefore a `base::KeptPastExit` (velmora/base/threads/kept_past_exit.h), which registers no
destructor.

A function-local static with a destructor registers it from the function that makes it: the
compiled function refers to `__cxa_atexit`. Every production object compiled from the folders
(by default those of the list file's `folder:` lines) is disassembled, and each function of
ours (in `velmora::`) that refers to `__cxa_atexit` is reported, with the source that defines it,
unless the list names it:

    folder: <folder relative to the tree>
    destroyed: <source>: <demangled function> | <why its static may be destroyed at exit>
    before: <source>: <demangled function>

`before:` lines name the statics that were there when the check came, not yet looked at: the
list only shrinks, as each becomes a KeptPastExit or a `destroyed:` line with its reason. A
listed function that no longer registers a destructor is reported as stale.
"""

import argparse
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys

FUNCTION = re.compile(r"^[0-9a-f]+ <(.*)>:$")


def read_list(path):
    folders, allowed = [], {}
    with open(path, encoding="utf-8") as lines:
        for number, line in enumerate(lines, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            key, _, value = line.partition(":")
            value = value.strip()
            if key == "folder":
                folders.append(value.strip("/"))
            elif key == "destroyed":
                function, _, why = value.rpartition(" | ")
                if not function.strip() or not why.strip():
                    sys.exit(f"{path}:{number}: a destroyed static without its reason")
                allowed[function.strip()] = why.strip()
            elif key == "before":
                allowed[value] = "there before the check"
            else:
                sys.exit(f"{path}:{number}: unknown key '{key}'")
    return folders, allowed


def unit_sources(path):
    if os.path.basename(os.path.dirname(path)) != "Unity":
        return [path]
    with open(path, encoding="utf-8") as text:
        return re.findall(r'^#include "([^"]+)"', text.read(), re.M)


def objects_of(build, root, folders):
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as text:
        commands = json.load(text)
    found = []
    for entry in commands:
        words = shlex.split(entry["command"]) if "command" in entry else entry["arguments"]
        if "-o" not in words:
            continue
        output = os.path.join(entry["directory"], words[words.index("-o") + 1])
        sources = [os.path.relpath(os.path.realpath(s), root) for s in unit_sources(entry["file"])]
        # A test of the folder's own is not its production code.
        inside = [s for s in sources
                  if any(s.startswith(f + "/") and "tests/" not in s[len(f) + 1:] for f in folders)]
        if inside and len(inside) == len(sources) and output.endswith(".o") and os.path.exists(output):
            found.append((output, tuple(sources)))
    return sorted(set(found))


def bare_name(function):
    """The identifier a source writes for a demangled function: its last part, before its parameters."""
    depth, out = 0, []
    for character in function.replace("(anonymous namespace)", "{anonymous}"):
        if character == "(" and depth == 0:
            break
        if character == "<":
            depth += 1
        elif character == ">":
            depth -= 1
        elif depth == 0:
            out.append(character)
    return "".join(out).rsplit("::", 1)[-1].rsplit(" ", 1)[-1]


def defining(root, sources, function):
    """The sources of the object that define the function (the merged unit's that do; all of them when none seems to)."""
    pattern = re.compile(r"(^|[^A-Za-z0-9_])" + re.escape(bare_name(function)) + r"\([^;{}]*\)[^;{}]*\{", re.M)
    found = []
    for source in sources:
        try:
            with open(os.path.join(root, source), encoding="utf-8", errors="replace") as text:
                if pattern.search(text.read()):
                    found.append(source)
        except OSError:
            pass
    return found or sources


def registering(item):
    """The functions of ours in the object that register a destructor with __cxa_atexit, each as
    "<source>: <function>"."""
    root, path, sources = item
    listed = subprocess.run(["objdump", "-dr", "--no-show-raw-insn", "-C", path], capture_output=True, text=True,
                            check=True).stdout
    function = None
    found = set()
    for line in listed.splitlines():
        named = FUNCTION.match(line)
        if named:
            # The name as a source spells it: without the ABI tags the compiler adds.
            function = re.sub(r"\[abi:[^\]]*\]", "", named.group(1))
            continue
        if function and "__cxa_atexit" in line and "R_X86_64" in line:
            # Namespace-scope statics register from the unit's initialiser, made before main.
            if "_GLOBAL__sub_I" in function or "__static_initialization" in function:
                continue
            if re.match(r"^(\S+ )?velmora::", function):
                found.add(function)
    return {f"{source}: {function}" for function in found for source in defining(root, sources, function)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--list", required=True)
    parser.add_argument("--dirs", nargs="*")
    options = parser.parse_args()
    root = os.path.realpath(options.root)
    folders, allowed = read_list(options.list)
    if options.dirs:
        folders = [d.strip("/") for d in options.dirs]
    objects = objects_of(options.build, root, folders)
    if not objects:
        sys.exit("check-exit-statics: no compiled object of the folders found (is the tree built?)")
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 2)) as pool:
        found = set().union(*pool.map(registering, [(root, path, sources) for path, sources in objects]))
    unlisted = sorted(found - set(allowed))
    stale = sorted(set(allowed) - found)
    for function in unlisted:
        print(f"destroyed at exit, and reachable from a worker: {function} (make its static a base::KeptPastExit)")
    for function in stale:
        print(f"{options.list}: {function}: listed, but registers no destructor any more (take it off the list)")
    if unlisted or stale:
        print(f"{len(unlisted)} function-local static(s) destroyed at exit, {len(stale)} stale line(s)")
        return 1
    print(f"check-exit-statics: {len(objects)} objects, {len(found)} listed statics destroyed at exit, none other")
    return 0


if __name__ == "__main__":
    sys.exit(main())
