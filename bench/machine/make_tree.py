#!/usr/bin/env python3
"""Builds the duplicate finder's benchmark tree: about 100,000 files and 1.5 GB in 1,020
folders, with duplicate sets (pairs and larger, small to 5 MiB), same-size decoys that differ in
the first bytes and decoys that differ only in the last byte (so every tool must read them
whole), a few hidden files and no links. The layout is fixed by the seed; contents are slices
of one random pool, so files of one size differ unless they are meant to be copies.

usage: make_tree.py FOLDER [--seed N]
"""
import argparse
import os
import random
import sys

TOP, SUB = 20, 50            # 20 folders of 50 folders each
TARGET_FILES = 100_000
POOL_BYTES = 96 << 20


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--seed", type=int, default=20261214)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    pool = rng.randbytes(POOL_BYTES)

    folders = []
    for t in range(TOP):
        folders.append(f"t{t:02d}")
        for s in range(SUB):
            folders.append(f"t{t:02d}/s{s:03d}")
    for folder in folders:
        os.makedirs(os.path.join(args.folder, folder), exist_ok=True)

    def size_of_kind():
        r = rng.random()
        if r < 0.90:
            return rng.randint(1, 12 << 10)
        if r < 0.999:
            return rng.randint(16 << 10, 112 << 10)
        return rng.randint(1 << 20, 5 << 20)

    def fresh(size):
        start = rng.randrange(0, POOL_BYTES - size)
        return pool[start:start + size]

    counter = [0]
    totals = {"files": 0, "bytes": 0, "copies": 0, "decoys": 0}

    def write(content):
        counter[0] += 1
        hidden = "." if rng.random() < 0.01 else ""
        name = f"{hidden}f{counter[0]:06d}.bin"
        path = os.path.join(args.folder, rng.choice(folders), name)
        with open(path, "wb") as out:
            out.write(content)
        totals["files"] += 1
        totals["bytes"] += len(content)

    while totals["files"] < TARGET_FILES:
        content = fresh(size_of_kind())
        write(content)
        r = rng.random()
        if r < 0.08:
            # A duplicate set: one to three more copies elsewhere.
            for _ in range(rng.choice((1, 1, 1, 2, 3))):
                write(content)
                totals["copies"] += 1
        elif r < 0.11:
            # Same size, other content from the first byte on.
            write(fresh(len(content)))
            totals["decoys"] += 1
        elif r < 0.13 and len(content) > 1:
            # Same size, same content but for the last byte.
            last = bytes([(content[-1] + 1) % 256])
            write(content[:-1] + last)
            totals["decoys"] += 1
    print(f"{totals['files']} files, {totals['bytes'] / (1 << 30):.2f} GiB, "
          f"{totals['copies']} copies, {totals['decoys']} decoys in {len(folders)} folders",
          file=sys.stderr)


if __name__ == "__main__":
    main()
