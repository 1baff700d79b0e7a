#!/usr/bin/env python3
"""Checks that every file under src/ includes only headers of its own layer and
of the layers below it, by the table in cmake/VornLayers.cmake (the one the
configure step checks the libraries' links against). A header can reach
upward without any library linking upward; this catches that.

Usage: check_layer_includes.py PROJECT_ROOT
"""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1])
table = {}
for line in (root / "cmake" / "VornLayers.cmake").read_text().splitlines():
    m = re.match(r"set\(_vorn_layers_(\w+) ([\w ]+)\)", line)
    if m:
        table[m.group(1)] = set(m.group(2).split())

include = re.compile(r'\s*#\s*include\s*"([^"/]+)/')
problems = []
for path in sorted((root / "src").rglob("*")):
    if path.suffix not in (".h", ".cpp"):
        continue
    layer = path.relative_to(root / "src").parts[0]
    if layer not in table:
        problems.append(f"{path.relative_to(root)}: src/{layer} is not a layer in cmake/VornLayers.cmake")
        continue
    for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
        m = include.match(line)
        if m and m.group(1) in table and m.group(1) not in table[layer]:
            problems.append(f"{path.relative_to(root)}:{number}: {layer} includes {m.group(1)}: {line.strip()}")

for p in problems:
    print(p)
print(f"{len(problems)} upward include(s)" if problems else "includes follow the layer order")
sys.exit(1 if problems else 0)
