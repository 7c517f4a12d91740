#!/usr/bin/env python3
"""Fails when a source file includes a header of a library above its own.

The link checks catch a call upwards; this catches the include that comes
before it (a type or an inline function of a higher library).

    tools/check_include_layers.py SRC_DIR LAYER...

Each LAYER is "lib:lower lower ..." as in KESTREL_LAYERS; a library may
include its own headers and those of every library below it, directly or
not. src/lib is compiled into the app library and counts as app.
"""
import pathlib
import re
import sys

ALIASES = {"lib": "app"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/[^"]+"')


def closure(direct):
    below = {}

    def walk(lib, seen):
        for lower in direct.get(lib, ()):
            if lower not in seen:
                seen.add(lower)
                walk(lower, seen)
        return seen

    for lib in direct:
        below[lib] = walk(lib, set())
    return below


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    src = pathlib.Path(argv[1])
    direct = {}
    for layer in argv[2:]:
        lib, _, lowers = layer.partition(":")
        direct[lib] = lowers.split()
        for lower in direct[lib]:
            direct.setdefault(lower, [])
    below = closure(direct)
    libs = set(direct)
    problems = []
    for folder in sorted(p for p in src.iterdir() if p.is_dir()):
        lib = ALIASES.get(folder.name, folder.name)
        if lib not in libs:
            continue
        for path in sorted(folder.rglob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = ALIASES.get(m.group(1), m.group(1))
                if target in libs and target != lib and target not in below[lib]:
                    problems.append(f"{path.relative_to(src)}:{number}: {lib} includes {m.group(1)}/ above it")
    for p in problems:
        print(p)
    if not problems:
        print(f"includes follow the layers ({len(libs)} libraries)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
