#!/usr/bin/env python3
"""Copies a tree's shape with files that all differ in size, for timing the duplicate finder's walk.

usage: make_distinct.py SOURCE TARGET

TARGET gets every folder of SOURCE and, for each of its files, a sparse file of the same name
whose length (1, 2, 3, ... in walk order) no other file has: no two files can be duplicates, so
the finder reads none of them and its time is the walk's. The files hold no data on disk.
"""
import os
import sys

source, target = sys.argv[1], sys.argv[2]
length = 0
for folder, dirs, files in os.walk(source):
    dirs.sort()
    out = os.path.join(target, os.path.relpath(folder, source))
    os.makedirs(out, exist_ok=True)
    for name in sorted(files):
        length += 1
        with open(os.path.join(out, name), "wb") as f:
            f.truncate(length)
print(length)
