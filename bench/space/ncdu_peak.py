#!/usr/bin/env python3
"""ncdu holding the whole tree, as a person uses it: started on a terminal of its own, timed until
its browser shows the measured folder ("Total disk usage"), its peak resident set read from
/proc then, and quit with "q". (Exported with -o, ncdu writes as it walks and keeps no tree,
which is not what the map is compared with.)

  ncdu_peak.py FOLDER      prints: SECONDS PEAK_KIB
"""
import os
import pty
import select
import sys
import time

folder = sys.argv[1]
start = time.monotonic()
pid, fd = pty.fork()
if pid == 0:
    os.environ["TERM"] = "xterm"
    os.execvp("ncdu", ["ncdu", "-0", "-x", folder])
seen = b""
done = None
while done is None:
    ready, _, _ = select.select([fd], [], [], 120)
    if not ready:
        break
    try:
        chunk = os.read(fd, 65536)
    except OSError:
        break
    seen = (seen + chunk)[-4096:]
    if b"Total disk usage" in seen:
        done = time.monotonic() - start
peak = 0
with open(f"/proc/{pid}/status") as status:
    for line in status:
        if line.startswith("VmHWM:"):
            peak = int(line.split()[1])
os.write(fd, b"q")
os.waitpid(pid, 0)
print(f"{done if done is not None else -1:.2f} {peak}")
