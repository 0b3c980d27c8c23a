#!/usr/bin/env python3
"""Builds a desktop-session tree for timing the Linux startup list and reference scan.

make_fixture.py ROOT [ENTRIES]

ROOT/data/applications and ROOT/config/autostart get ENTRIES desktop entries each (default
2000); every fifth names a program that does not exist, the others name `sh` (found along
PATH) or an absolute path. ROOT/xdg/autostart gets ENTRIES/10 system-wide entries.
"""
import os
import sys

root = sys.argv[1]
count = int(sys.argv[2]) if len(sys.argv) > 2 else 2000


def write(folder, name, exec_line, extra=""):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "w") as out:
        out.write(f"[Desktop Entry]\nType=Application\nName=Entry {name}\n"
                  f"Name[de]=Eintrag {name}\nComment=Generated entry\n{extra}"
                  f"Exec={exec_line}\n")


for i in range(count):
    if i % 5 == 0:
        program = f"/opt/klarix-bench-missing/{i}/run --flag %U"
    elif i % 2 == 0:
        program = "sh -c true"
    else:
        program = "/bin/sh -c true"
    write(os.path.join(root, "data/applications"), f"app{i:05}.desktop", program,
          "TryExec=sh\n" if i % 3 == 0 else "")
    write(os.path.join(root, "config/autostart"), f"auto{i:05}.desktop", program)
for i in range(count // 10):
    write(os.path.join(root, "xdg/autostart"), f"sys{i:05}.desktop", "sh -c true")
