#!/usr/bin/env python3
"""Builds a realistic junk home for the benchmark of the grown catalogue.

usage: make_tree.py ROOT FILES

ROOT gets home/, cache/, config/, tmp/ and data/, meant to be handed to klarix-cli as HOME,
XDG_CACHE_HOME, XDG_CONFIG_HOME, TMPDIR and XDG_DATA_HOME. FILES files (sizes 0-4095 bytes,
fixed seed) are spread over the roots of twenty categories the way real caches look: fan-out
folders of about a hundred files, every file dated 40 days back so each rule's minimum age lets
it through. Personal folders get files too, which no category may count.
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
    (0.14, "cache/google-chrome/Default/Cache/Cache_Data"),
    (0.08, "tmp"),
    (0.08, "home/.npm/_cacache/content-v2/sha512"),
    (0.06, "cache/mozilla/firefox/abcd.default-release/cache2/entries"),
    (0.04, "config/Code/Cache/Cache_Data"),
    (0.10, "cache/thumbnails/normal"),
    (0.03, "cache/thumbnails/large"),
    (0.06, "cache/go-build"),
    (0.04, "home/.cargo/registry/cache/index.crates.io-6f17d22bba15001f"),
    (0.04, "home/.gradle/caches/modules-2/files-2.1"),
    (0.04, "cache/ccache"),
    (0.03, "cache/pypoetry/cache/repositories"),
    (0.04, "cache/JetBrains/IntelliJIdea2024.1/caches"),
    (0.03, "home/.m2/repository/org"),
    (0.04, "cache/vivaldi/Default/Cache/Cache_Data"),
    (0.04, "home/.var/app/org.gnome.Builder/cache/gnome-builder"),
    (0.03, "config/Signal/Cache/Cache_Data"),
    (0.02, "cache/tracker3/files"),
    (0.03, "data/Trash/files/old-project"),
    (0.03, "home/Documents/projects"),  # personal: never counted
]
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
