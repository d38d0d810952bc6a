"""The top-level folders of a tree that its build reads, for the checks that read the tree.

The one list of what is built is the tree's own top-level CMakeLists.txt: every folder that one
of its add_subdirectory calls names (by its first part: `core/velmora-base` is `core`) is built,
so a folder added to the build is read by every check without a list of the check's own. The
test folders (tests, bench, fuzz) hold no production code: the production folders are the others.
cmake/TreeFolders.cmake reads the same list for the checks written in CMake.
"""

import os
import re

TEST_FOLDERS = ("tests", "bench", "fuzz")
ADD_SUBDIRECTORY = re.compile(r"^\s*add_subdirectory\(\s*\"?([^\s\")]+)", re.M)


def built(root):
    """The folders the build reads, in the order the build names them; a tree without a
    top-level CMakeLists.txt, or one that names no folder, ends the check: it cannot tell what
    to read, and reading nothing would pass."""
    path = os.path.join(root, "CMakeLists.txt")
    try:
        with open(path, encoding="utf-8") as listing:
            text = listing.read()
    except OSError as error:
        raise SystemExit(f"cannot tell the tree's folders: {path}: {error.strerror}")
    text = re.sub(r"#.*", "", text)
    folders = []
    for named in ADD_SUBDIRECTORY.findall(text):
        first = named.strip("/").split("/")[0]
        if first.startswith("$"):
            raise SystemExit(f"cannot tell the tree's folders: {path} names a folder through a variable ({named})")
        if first not in folders:
            folders.append(first)
    if not folders:
        raise SystemExit(f"cannot tell the tree's folders: {path} names none")
    return folders


def production(root):
    return [folder for folder in built(root) if folder not in TEST_FOLDERS]


def every(root):
    """Every top-level folder of the tree, built or not, apart from hidden ones, build folders (one
    with a CMakeCache.txt) and installed packages: where a source the build leaves out may lie."""
    return sorted(name for name in os.listdir(root)
                  if os.path.isdir(os.path.join(root, name)) and not name.startswith(".") and name != "node_modules"
                  and not os.path.exists(os.path.join(root, name, "CMakeCache.txt")))
