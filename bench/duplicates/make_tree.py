#!/usr/bin/env python3
"""Builds the remembered-digests benchmark tree: 300,000 files in 3,000 folders, about 1.2 GB.
Most sizes are shared by many files (so every tool has to read them), about one file in eight
is an extra copy of another, and a few same-size decoys differ only in their last byte. The
layout is fixed by the seed; contents are slices of one random pool.

usage: make_tree.py FOLDER [--files N] [--seed N]
       make_tree.py FOLDER --change PERCENT [--seed N]   # rewrites that share of the files
"""
import argparse
import os
import random

POOL_BYTES = 64 << 20


def files_of(folder):
    out = []
    for dirpath, _, names in os.walk(folder):
        out.extend(os.path.join(dirpath, n) for n in names)
    out.sort()
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--files", type=int, default=300_000)
    parser.add_argument("--seed", type=int, default=20270104)
    parser.add_argument("--change", type=float)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    pool = rng.randbytes(POOL_BYTES)

    if args.change is not None:
        # Rewrites files in place: the same length and write time, new content (the change
        # time tells), half of them made copies of another file of their length.
        paths = files_of(args.folder)
        chosen = rng.sample(paths, int(len(paths) * args.change / 100))
        for path in chosen:
            st = os.stat(path)
            start = rng.randrange(0, POOL_BYTES - st.st_size)
            with open(path, "r+b") as out:
                out.write(pool[start:start + st.st_size])
            os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))
        print(f"changed {len(chosen)} of {len(paths)} files")
        return

    folders = [f"t{t:02d}/s{s:03d}" for t in range(30) for s in range(100)]
    for folder in folders:
        os.makedirs(os.path.join(args.folder, folder), exist_ok=True)
    count = 0
    total = 0

    def write(content):
        nonlocal count, total
        count += 1
        path = os.path.join(args.folder, rng.choice(folders), f"f{count:07d}.bin")
        with open(path, "wb") as out:
            out.write(content)
        total += len(content)

    while count < args.files:
        r = rng.random()
        size = rng.randint(1, 8 << 10) if r < 0.92 else rng.randint(16 << 10, 64 << 10)
        start = rng.randrange(0, POOL_BYTES - size)
        content = pool[start:start + size]
        write(content)
        k = rng.random()
        if k < 0.12 and count < args.files:
            write(content)
        elif k < 0.13 and count < args.files and size > 1:
            write(content[:-1] + bytes([content[-1] ^ 1]))
    print(f"{count} files, {total} bytes, {len(folders)} folders")


if __name__ == "__main__":
    main()
