"""The top-level folders of a tree that its build reads, for the checks that read the tree.

The one list of what is built is the tree's own CMake lists: every folder an add_subdirectory
call names (by its first part: `core/velmora-base` is `core`), from the top-level CMakeLists.txt
and from the lists of the folders it adds in turn, is built, and so is every top-level folder a
list of those compiles a source from (`${PROJECT_SOURCE_DIR}/shared/x.cpp` in app's list). A
folder added to the build is then read by every check without a list of the check's own. The
command is read as CMake reads it: in any case, with blanks before its parenthesis, its arguments
over several lines. The test folders (tests, bench, fuzz) hold no production code: the
production folders are the others. cmake/TreeFolders.cmake runs this script for the checks
written in CMake.

    python3 scripts/tree_folders.py <root> [--production]   (prints the folders, one a line)
"""

import os
import re
import sys

TEST_FOLDERS = ("tests", "bench", "fuzz")
# CMake's command names are read in any case, with blanks (and line breaks) before the
# parenthesis; the arguments run to the closing one.
ADD_SUBDIRECTORY = re.compile(r"^[ \t]*add_subdirectory[ \t]*\(([^)]*)\)", re.M | re.I)
# What names the tree's own folders in a list.
TREE_VARIABLES = ("${PROJECT_SOURCE_DIR}", "${CMAKE_SOURCE_DIR}", "${CMAKE_CURRENT_SOURCE_DIR}",
                  "${CMAKE_CURRENT_LIST_DIR}")
# A source a list compiles, named by a path of the tree: through the variables above or relative
# to the list with "../", a file of C or C++ or a pattern of them.
SOURCE_PATH = re.compile(r"(?:\$\{(?:PROJECT_SOURCE_DIR|CMAKE_SOURCE_DIR|CMAKE_CURRENT_SOURCE_DIR|CMAKE_CURRENT_LIST_DIR)\}/"
                         r"|(?<![\w/$}.])\.\./)[^\s\")]*\.(?:c|cc|cpp|cxx|h|hpp|inc)(?=[\s\")]|$)")


def _refuse(path, why):
    raise SystemExit(f"cannot tell the tree's folders: {path} {why}")


def _read(path):
    try:
        with open(path, encoding="utf-8") as listing:
            text = listing.read()
    except OSError as error:
        _refuse(f"{path}:", error.strerror)
    return re.sub(r"#.*", "", text)


def _first_argument(arguments):
    arguments = arguments.strip()
    if arguments.startswith('"'):
        end = arguments.find('"', 1)
        return arguments[1:end] if end > 0 else None
    return arguments.split()[0] if arguments else None


def _resolve(root, folder, named, listing, first_only=False):
    """The path of the tree a list names, relative to the root; refused where it is not one. A
    source's path matters by its top-level folder only: a variable further on is left as it is."""
    given = named
    for variable in TREE_VARIABLES:
        if named.startswith(variable):
            base = root if variable in TREE_VARIABLES[:2] else folder
            named = os.path.join(os.path.relpath(base, root), named[len(variable):].lstrip("/"))
            break
    else:
        named = os.path.join(os.path.relpath(folder, root), named)
    if "$" in (os.path.normpath(named).split(os.sep)[0] if first_only else named):
        _refuse(listing, f"names a folder through a variable ({given})")
    if os.path.isabs(named):
        _refuse(listing, f"names a folder by an absolute path ({given})")
    normal = os.path.normpath(named)
    if normal == ".." or normal.startswith("../"):
        _refuse(listing, f"names a folder outside the tree ({given})")
    return normal


def built(root):
    """The folders the build reads, in the order the build names them; a tree without a
    top-level CMakeLists.txt, one that names no folder, or a list the reading cannot follow
    (a folder named through a variable, by an absolute path or outside the tree) ends the check:
    it cannot tell what to read, and reading less would pass."""
    root = os.path.abspath(root)
    top = os.path.join(root, "CMakeLists.txt")
    folders = []

    def add(relative):
        first = relative.split(os.sep)[0]
        if first not in (".", "") and first not in folders:
            folders.append(first)

    pending, seen = [root], set()
    while pending:
        folder = pending.pop(0)
        if folder in seen:
            continue
        seen.add(folder)
        listing = os.path.join(folder, "CMakeLists.txt")
        if folder != root and not os.path.exists(listing):
            continue
        text = _read(listing)
        for arguments in ADD_SUBDIRECTORY.findall(text):
            named = _first_argument(arguments)
            if not named:
                _refuse(listing, f"has an add_subdirectory call it cannot read ({arguments.strip()})")
            relative = _resolve(root, folder, named, listing)
            add(relative)
            pending.append(os.path.join(root, relative))
        for named in SOURCE_PATH.findall(text):
            relative = _resolve(root, folder, named, listing, first_only=True)
            if os.path.isdir(os.path.join(root, relative.split(os.sep)[0])):
                add(relative)
    if not folders:
        _refuse(top, "names none")
    return folders


def production(root):
    return [folder for folder in built(root) if folder not in TEST_FOLDERS]


def every(root):
    """Every top-level folder of the tree, built or not, apart from hidden ones, build folders (one
    with a CMakeCache.txt) and installed packages: where a source the build leaves out may lie."""
    return sorted(name for name in os.listdir(root)
                  if os.path.isdir(os.path.join(root, name)) and not name.startswith(".") and name != "node_modules"
                  and not os.path.exists(os.path.join(root, name, "CMakeCache.txt")))


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3) or (len(sys.argv) == 3 and sys.argv[2] != "--production"):
        raise SystemExit(__doc__.strip().splitlines()[-1].strip())
    print("\n".join(production(sys.argv[1]) if len(sys.argv) == 3 else built(sys.argv[1])))
