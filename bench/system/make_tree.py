#!/usr/bin/env python3
"""A copy of the Linux system folders the system files items measure, below PREFIX, holding
N old files spread over them (folders of 100 files, two levels deep), and stand-in tools that
answer their version question as apt-get and journalctl do, so those items are measured too."""
import os
import stat
import sys
import time

prefix, count = sys.argv[1], int(sys.argv[2])
old = time.time() - 60 * 86400
places = [
    ("var/cache/apt/archives", lambda i: f"pkg{i}_1.0_amd64.deb", False),
    ("var/log/journal/0123456789abcdef", lambda i: f"system@{i:08x}-0000000000000001.journal", False),
    ("var/lib/systemd/coredump", lambda i: f"core.app.1000.{i}.zst", True),
    ("var/tmp", lambda i: f"old{i}.tmp", True),
    ("var/crash", lambda i: f"_usr_bin_app{i}.1000.crash", True),
]
per_place = count // len(places)
for base, name, nested in places:
    for i in range(per_place):
        folder = os.path.join(prefix, base)
        if nested:
            folder = os.path.join(folder, f"d{i // 10000}", f"e{(i // 100) % 100}")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name(i))
        with open(path, "wb") as f:
            f.write(b"x" * (i % 4096))
        os.utime(path, (old, old))
tools = os.path.join(prefix, "usr/bin")
os.makedirs(tools, exist_ok=True)
for tool, answer in (("apt-get", "apt 2.6.1 (amd64)"), ("journalctl", "systemd 252 (252.22-1)")):
    path = os.path.join(tools, tool)
    with open(path, "w") as f:
        f.write(f"#!/bin/sh\necho '{answer}'\n")
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
print(prefix)
