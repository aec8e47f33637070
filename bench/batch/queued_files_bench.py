#!/usr/bin/env python3
"""What a queued file costs: batch build time, memory and descriptors against the number of files.

    python3 bench/batch/queued_files_bench.py [--build build] [--counts 100,1000,10000]
                                              [--profile "MP4 - H.264 Video"] [--source mp4|wav]

A folder of N hard links to one short file made here is given to
`flvframewell-cli convert DIR --progress json`.  The time until the first file
starts converting (its first JSON line) is the batch's build time; at that
moment the tool's peak resident memory (VmHWM) and open descriptors are read,
and the run is stopped.  The table shows them per N and per queued file.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time


def make_source(folder, kind):
    path = os.path.join(folder, "clip." + kind)
    if kind == "wav":
        cmd = ["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=0.5", path]
    else:
        cmd = ["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=0.5",
               "-f", "lavfi", "-i", "sine=duration=0.5", "-c:v", "mpeg4", "-c:a", "aac", "-shortest", path]
    subprocess.run(cmd, check=True)
    return path


def measure(cli, folder, out, profile):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    start = time.monotonic()
    p = subprocess.Popen([cli, "convert", folder, "--out", out, "-p", profile, "--progress", "json"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, bufsize=1)
    built = None
    for line in p.stdout:
        if line.startswith("{"):
            built = time.monotonic() - start
            break
    status = {}
    try:
        for line in open("/proc/%d/status" % p.pid):
            key, _, value = line.partition(":")
            status[key] = value.strip()
        fds = len(os.listdir("/proc/%d/fd" % p.pid))
    except FileNotFoundError:
        fds = -1
    # The stop reports every queued file as a line: read them all, or the
    # tool waits on a full pipe.
    p.send_signal(signal.SIGTERM)
    p.communicate()
    hwm = int(status.get("VmHWM", "0 kB").split()[0]) / 1024.0
    return built, hwm, fds


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--counts", default="100,1000,10000")
    ap.add_argument("--profile", default="MP4 - H.264 Video")
    ap.add_argument("--source", default="mp4", choices=["mp4", "wav"])
    a = ap.parse_args()
    cli = os.path.join(a.build, "program", "flvframewell-cli")
    tmp = tempfile.mkdtemp(prefix="queued_files_")
    try:
        source = make_source(tmp, a.source)
        print("%8s %10s %12s %8s %14s" % ("files", "build s", "peak MB", "fds", "kB per file"))
        base = None
        for n in [int(x) for x in a.counts.split(",")]:
            folder = os.path.join(tmp, "in%d" % n)
            os.makedirs(folder)
            for i in range(n):
                os.link(source, os.path.join(folder, "f%05d.%s" % (i, a.source)))
            built, hwm, fds = measure(cli, folder, os.path.join(tmp, "out"), a.profile)
            if base is None:
                base = (n, hwm)
            per = (hwm - base[1]) * 1024.0 / (n - base[0]) if n != base[0] else float("nan")
            print("%8d %10s %12.1f %8d %14.1f" % (n, "%.2f" % built if built is not None else "never", hwm, fds, per))
            sys.stdout.flush()
            shutil.rmtree(folder)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
