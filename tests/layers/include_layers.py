#!/usr/bin/env python3
"""Keeps the C++ layers: which src/ folder may include which.

Each folder of src/ sits on a floor and may include the folders on the floors
below it; folders on the same floor may use each other only where the table
below names it (an install makes an automatic backup, a character request
reads the mod status), and never in a circle. Every folder a source file
includes must also be linked by its CMake target (qm_<folder>), directly or
through what that target links publicly, so the include graph and the link
lists cannot drift apart.

    include_layers.py SRC_DIR            check the tree, print every offence
    include_layers.py --self-test SRC_DIR  also prove that a planted wrong
                                         include is caught
"""
import os
import re
import shutil
import sys
import tempfile

# Lowest first. A folder may include any folder on a lower floor.
FLOORS = [
    ["platform"],
    ["base"],
    ["system"],
    ["json", "zip", "fsops", "process", "zipfile"],
    ["steam", "proton", "backup", "bepinex", "charcopy", "launch", "support", "update"],
    ["commands"],
    ["app"],
]

# Uses between folders of one floor, each where the behaviour asks for it.
SAME_FLOOR = {
    "zipfile": {"zip", "fsops"},
    "process": {"json"},
    "proton": {"steam"},
    "backup": {"steam"},
    "bepinex": {"steam", "proton", "backup"},
    "charcopy": {"steam", "backup", "bepinex"},
    "launch": {"steam", "proton", "bepinex", "charcopy"},
    "support": {"charcopy"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/[^"]+"', re.M)
LINK = re.compile(r"target_link_libraries\(\s*(qm_[a-z_]+)\b(.*?)\)", re.S)


def floor_of(folder):
    for level, folders in enumerate(FLOORS):
        if folder in folders:
            return level
    return None


def includes_by_file(src):
    """{folder: {included folder: first file that includes it}}"""
    found = {}
    for folder in sorted(os.listdir(src)):
        root = os.path.join(src, folder)
        if not os.path.isdir(root):
            continue
        uses = found.setdefault(folder, {})
        for dirpath, _, files in os.walk(root):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp", ".c")):
                    continue
                path = os.path.join(dirpath, name)
                with open(path, encoding="utf-8") as f:
                    for used in INCLUDE.findall(f.read()):
                        if used != folder and os.path.isdir(os.path.join(src, used)):
                            uses.setdefault(used, os.path.relpath(path, src))
    return found


def linked(src):
    """{folder: set of folders its qm_ target links, followed through links}"""
    direct = {}
    for folder in os.listdir(src):
        cmake = os.path.join(src, folder, "CMakeLists.txt")
        if not os.path.isfile(cmake):
            continue
        with open(cmake, encoding="utf-8") as f:
            text = f.read()
        for target, rest in LINK.findall(text):
            # PRIVATE links serve the target's own sources as well.
            libs = set(re.findall(r"\bqm_([a-z_]+)\b", rest))
            direct.setdefault(target[len("qm_"):], set()).update(libs)
    closure = {}

    def reach(folder, seen):
        for lib in direct.get(folder, ()):
            if lib not in seen:
                seen.add(lib)
                reach(lib, seen)
        return seen

    for folder in direct:
        closure[folder] = reach(folder, set())
    return closure


def offences(src):
    found = includes_by_file(src)
    links = linked(src)
    problems = []
    for folder, uses in sorted(found.items()):
        level = floor_of(folder)
        if level is None:
            problems.append(f"src/{folder}: a folder the layer table does not know (add it to a floor)")
            continue
        for used, where in sorted(uses.items()):
            used_level = floor_of(used)
            if used_level is None:
                problems.append(f"src/{where}: includes {used}/, which the layer table does not know")
            elif used_level > level or (used_level == level and used not in SAME_FLOOR.get(folder, set())):
                problems.append(f"src/{where}: {folder}/ may not include {used}/ (layer table)")
            # app is several targets (the executables, the window module);
            # its links are checked by building it.
            if folder != "app" and folder in links and used not in links[folder]:
                problems.append(f"src/{where}: includes {used}/, but qm_{folder} does not link qm_{used}")
    for folder, allowed in SAME_FLOOR.items():
        for other in allowed:
            if folder in SAME_FLOOR.get(other, set()):
                problems.append(f"layer table: {folder}/ and {other}/ use each other")
    return problems


def self_test(src):
    """A planted include of a higher floor and one of an unlinked folder are caught."""
    with tempfile.TemporaryDirectory() as tmp:
        copy = os.path.join(tmp, "src")
        shutil.copytree(src, copy, ignore=shutil.ignore_patterns("*.o"))
        with open(os.path.join(copy, "zip", "planted.cpp"), "w", encoding="utf-8") as f:
            f.write('#include "commands/command_table.h"\n#include "base/error.h"\n')
        caught = offences(copy)
        expected = ["src/zip/planted.cpp: zip/ may not include commands/ (layer table)",
                    "src/zip/planted.cpp: includes base/, but qm_zip does not link qm_base"]
        missing = [e for e in expected if e not in caught]
        if missing:
            print("self-test: a planted wrong include was not caught:", *missing, sep="\n  ")
            return False
    return True


def main(argv):
    args = [a for a in argv if a != "--self-test"]
    if len(args) != 1:
        print(__doc__)
        return 2
    src = args[0]
    problems = offences(src)
    for p in problems:
        print(p)
    ok = not problems
    if "--self-test" in argv:
        ok = self_test(src) and ok
    if ok:
        print(f"include layers: {sum(1 for _ in includes_by_file(src))} folders keep their floors")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
