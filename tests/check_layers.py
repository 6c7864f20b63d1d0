#!/usr/bin/env python3
"""The files of a folder import one way: no circle of #include "..." among its
modules (a module is a .h and its .cpp). Prints the circle and exits 1 if
there is one; otherwise prints the modules from the lowest layer up.

    check_layers.py FOLDER
"""
import os
import re
import sys

folder = sys.argv[1]
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
edges = {}
for name in sorted(os.listdir(folder)):
    stem, ext = os.path.splitext(name)
    if ext not in ('.h', '.cpp'):
        continue
    with open(os.path.join(folder, name), encoding='utf-8', errors='replace') as f:
        text = f.read()
    targets = edges.setdefault(stem, set())
    for header in include.findall(text):
        other = os.path.splitext(os.path.basename(header))[0]
        if other != stem and os.path.exists(os.path.join(folder, header)):
            targets.add(other)

order, state = [], {}


def visit(module, path):
    state[module] = 'open'
    for other in sorted(edges.get(module, ())):
        if state.get(other) == 'open':
            circle = path[path.index(other):] + [other]
            print('circle: ' + ' -> '.join(circle))
            sys.exit(1)
        if other not in state:
            visit(other, path + [other])
    state[module] = 'done'
    order.append(module)


for module in sorted(edges):
    if module not in state:
        visit(module, [module])
print('no circle among %d modules of %s; lowest first: %s'
      % (len(edges), folder, ' '.join(order)))
