#!/usr/bin/env python3
"""Checks the package graph under src/: every include of another package's
header must be declared as a dependency in the including package's
CMakeLists.txt, and the declared dependencies must form no cycle.

Exits 1 and lists every offence otherwise."""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent / "src"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z0-9_]+)/', re.M)
# A name followed by "(" is one of the functions of cmake/quillmar.cmake, not a dependency.
TARGET = re.compile(r"\bquillmar_([A-Za-z0-9_]+)\b(?!\s*\()")


def declared(package):
    text = (ROOT / package / "CMakeLists.txt").read_text()
    text = re.sub(r"#.*", "", text)
    # quillmar_package(NAME ...) names itself first without the prefix.
    return {name for name in TARGET.findall(text) if name != package and name != "package"}


def main():
    packages = sorted(p.name for p in ROOT.iterdir() if (p / "CMakeLists.txt").exists())
    deps = {p: declared(p) for p in packages}
    offences = []
    for package in packages:
        for unknown in sorted(deps[package] - set(packages)):
            offences.append(f"src/{package}/CMakeLists.txt: declares quillmar_{unknown}, which is no package")
        for source in sorted((ROOT / package).rglob("*")):
            if source.suffix not in (".h", ".cpp"):
                continue
            for target in INCLUDE.findall(source.read_text(errors="replace")):
                if target != package and target in packages and target not in deps[package]:
                    offences.append(f"{source.relative_to(ROOT.parent)}: includes {target}/, "
                                    f"which src/{package}/CMakeLists.txt does not declare")

    # Cycles in the declared graph, each reported once by its path.
    state = {}
    stack = []

    def visit(package):
        state[package] = "open"
        stack.append(package)
        for dep in sorted(deps[package] & set(packages)):
            if state.get(dep) == "open":
                cycle = stack[stack.index(dep):] + [dep]
                offences.append("cycle: " + " -> ".join(cycle))
            elif dep not in state:
                visit(dep)
        stack.pop()
        state[package] = "done"

    for package in packages:
        if package not in state:
            visit(package)

    for offence in offences:
        print(offence, file=sys.stderr)
    if offences:
        print(f"check-packages: {len(offences)} offence(s)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
