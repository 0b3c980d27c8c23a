#!/usr/bin/env python3
"""Builds the two extreme trees of the cleaner's memory benchmark in ROOT/tmp.

usage: make_wide_deep.py ROOT wide FILES     one folder holding FILES files
       make_wide_deep.py ROOT deep LEVELS    a chain of LEVELS nested folders, a file in each

Every file is 4 bytes and dated 40 days back. The chain is built through folder handles, as its
paths soon pass the system's path limit.
"""
import os
import sys
import time

root, kind, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
old = time.time() - 40 * 24 * 3600
for sub in ("data", "config", "home", "cache", "tmp"):
    os.makedirs(os.path.join(root, sub), exist_ok=True)


def put_file(dir_fd, name):
    fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600, dir_fd=dir_fd)
    os.write(fd, b"data")
    os.close(fd)
    os.utime(name, (old, old), dir_fd=dir_fd)


top = os.open(os.path.join(root, "tmp"), os.O_RDONLY | os.O_DIRECTORY)
if kind == "wide":
    os.mkdir("wide", dir_fd=top)
    wide = os.open("wide", os.O_RDONLY | os.O_DIRECTORY, dir_fd=top)
    for i in range(count):
        put_file(wide, "f%07d" % i)
    os.close(wide)
else:
    fd = os.dup(top)
    for level in range(count):
        os.mkdir("d", dir_fd=fd)
        below = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = below
        put_file(fd, "f")
    os.close(fd)
os.close(top)
print(count)
