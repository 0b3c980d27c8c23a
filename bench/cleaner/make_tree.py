#!/usr/bin/env python3
"""Builds a junk tree for the cleaner benchmark.

usage: make_tree.py ROOT FILES [SHARE]

ROOT gets home/, cache/, config/, tmp/ and data/, meant to be handed to klarix-cli as HOME,
XDG_CACHE_HOME, XDG_CONFIG_HOME, TMPDIR and XDG_DATA_HOME. FILES files (sizes 0-4095 bytes,
fixed seed) are spread over five categories the way real caches look: fan-out folders of about
a hundred files. Every file is dated 40 days back, so each rule's minimum age lets it through.
With SHARE (0-1), the Chrome cache gets that share of the files and the other four split the
rest evenly: one category that dominates the tree.
"""
import os
import random
import sys
import time

root, total = sys.argv[1], int(sys.argv[2])
rng = random.Random(1234)
old = time.time() - 40 * 24 * 3600

# (share of the files, folder below ROOT)
spread = [
    (0.40, "cache/google-chrome/Default/Cache/Cache_Data"),
    (0.20, "tmp"),
    (0.20, "home/.npm/_cacache/content-v2/sha512"),
    (0.10, "cache/mozilla/firefox/abcd.default-release/cache2/entries"),
    (0.10, "config/Code/Cache/Cache_Data"),
]
if len(sys.argv) > 3:
    share = float(sys.argv[3])
    spread = [(share, spread[0][1])] + [((1 - share) / 4, folder) for _, folder in spread[1:]]
for sub in ("data", "config", "home", "cache", "tmp"):
    os.makedirs(os.path.join(root, sub), exist_ok=True)

payload = bytes(rng.randrange(256) for _ in range(4096))
made = 0
for share, folder in spread:
    count = int(total * share)
    for i in range(count):
        d = os.path.join(root, folder, "%02x" % (i // 100 % 256), "%02x" % (i // 25600))
        if i % 100 == 0:
            os.makedirs(d, exist_ok=True)
        path = os.path.join(d, "f%07d" % i)
        with open(path, "wb") as f:
            f.write(payload[: rng.randrange(4096)])
        os.utime(path, (old, old))
        made += 1
print(made)
