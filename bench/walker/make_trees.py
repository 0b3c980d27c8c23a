#!/usr/bin/env python3
"""Trees for the walker benchmark, made through folder descriptors so that depth is no limit.

  make_trees.py wide DIR COUNT        one folder holding COUNT empty files
  make_trees.py deep DIR LEVELS       LEVELS nested folders, a 4-byte file in every 100th
  make_trees.py same DIR COUNT        COUNT files of 16 bytes in folders of 1,000, contents
                                      drawn from COUNT/4 values (so most have twins)
"""
import os
import sys


def wide(root, count):
    os.makedirs(root, exist_ok=True)
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    for i in range(count):
        os.close(os.open(f"entry-{i:07d}", os.O_WRONLY | os.O_CREAT, 0o600, dir_fd=fd))
    os.close(fd)


def deep(root, levels):
    os.makedirs(root, exist_ok=True)
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    for level in range(1, levels + 1):
        os.mkdir("d", 0o700, dir_fd=fd)
        nxt = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = nxt
        if level % 100 == 0:
            f = os.open("junk", os.O_WRONLY | os.O_CREAT, 0o600, dir_fd=fd)
            os.write(f, b"junk")
            os.close(f)
    os.close(fd)


def same(root, count):
    values = max(1, count // 4)
    for i in range(count):
        folder = os.path.join(root, f"f{i // 1000:03d}")
        if i % 1000 == 0:
            os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"n{i:06d}"), "wb") as f:
            f.write(f"{(i * 7919) % values:016d}".encode())


if __name__ == "__main__":
    kind, root, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
    {"wide": wide, "deep": deep, "same": same}[kind](root, n)
