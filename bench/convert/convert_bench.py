#!/usr/bin/env python3
"""The convert command against the ffmpeg command on the same jobs, and
--jobs 2 against --jobs 1.

    python3 bench/convert/convert_bench.py [--build build] [--runs 5]

1. Wall time of `flvframewell-cli convert` and of an `ffmpeg` command that
   does the same job (same encoders, sizes, bars, rates and x264 options),
   alternating, for the "FLV - Low Quality (320*240)" and "MP4 - H.264 Video"
   profiles on bench_640x480_10s.mp4 (10 s of 640x480 H.264 + AAC).  Both
   decode on one thread.  Prints the medians and cli / ffmpeg (goal <= 1.0).
2. Four copies of the source converted with the FLV profile by one command
   with --jobs 1 and with --jobs 2, alternating: throughput ratio
   jobs1 time / jobs2 time (goal >= 1.5 on two cores).
The processor time (user + system) of each side is printed too: unlike the
wall time it hardly moves when other programs load the machine.
"""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

# The engine's "libx264-default" preset, as ffmpeg options.
X264_DEFAULT = ("-coder 1 -flags +loop -cmp +chroma -partitions i8x8,i4x4,p8x8,b8x8 -me_method hex -subq 7 "
                "-me_range 16 -g 250 -keyint_min 25 -sc_threshold 40 -i_qfactor 0.71 -qcomp 0.6 -qmin 10 "
                "-qmax 51 -qdiff 4 -b_strategy 1 -bf 3 -refs 3 -direct-pred 1 -trellis 1 -mixed-refs 1 "
                "-weightb 1 -8x8dct 1 -fast-pskip 1 -mbtree 1 -weightp 2").split()

JOBS = {
    # profile: (output extension, ffmpeg options after the input)
    "FLV - Low Quality (320*240)": (".flv", [
        "-c:v", "flv", "-b:v", "256000", "-r", "15", "-s", "320x240", "-aspect", "1.33333333333333",
        "-c:a", "libmp3lame", "-b:a", "64000", "-ar", "22050", "-ac", "1", "-sn"]),
    "MP4 - H.264 Video": (".mp4", [
        "-vf", "scale=480:360,pad=640:360:80:0:black", "-c:v", "libx264", "-b:v", "1024000", "-r", "25",
        "-aspect", "1.77777777777778"] + X264_DEFAULT + [
        "-c:a", "aac", "-b:a", "128000", "-ar", "44100", "-ac", "2", "-sn"]),
}


CPU = []  # processor seconds (user + system) of each timed command, in order


def timed(cmd):
    """Wall seconds of one command; its processor seconds go to CPU."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    done = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    CPU.append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
    if done.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (done.returncode, " ".join(cmd), done.stderr.decode(errors="replace")))
    return seconds


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    cli = os.path.join(args.build, "program", "flvframewell-cli")
    fixtures = os.environ.get("FFW_FIXTURES_DIR", os.path.join(args.build, "fixtures"))
    source = os.path.join(fixtures, "bench_640x480_10s.mp4")
    for path in (cli, source):
        if not os.path.exists(path):
            sys.exit("missing %s (build, then make the fixtures; see bench/README.md)" % path)

    with tempfile.TemporaryDirectory(prefix="ffw_convert_bench_") as tmp:
        for profile, (ext, options) in JOBS.items():
            t_cli, t_ff, c_cli, c_ff = [], [], [], []
            for _ in range(args.runs):
                out = fresh(os.path.join(tmp, "cli"))
                t_cli.append(timed([cli, "convert", source, "--profile", profile, "--out", out, "--quiet"]))
                c_cli.append(CPU[-1])
                out = fresh(os.path.join(tmp, "ffmpeg"))
                t_ff.append(timed(["ffmpeg", "-nostdin", "-y", "-v", "error", "-threads", "1", "-i", source]
                                  + options + [os.path.join(out, "out" + ext)]))
                c_ff.append(CPU[-1])
            m_cli, m_ff = statistics.median(t_cli), statistics.median(t_ff)
            print("%-28s median wall: cli %.3fs  ffmpeg %.3fs  cli / ffmpeg %.3f (goal <= 1.0)"
                  % (profile, m_cli, m_ff, m_cli / m_ff))
            p_cli, p_ff = statistics.median(c_cli), statistics.median(c_ff)
            print("%-28s median cpu:  cli %.3fs  ffmpeg %.3fs  cli / ffmpeg %.3f (less sensitive to other load)"
                  % ("", p_cli, p_ff, p_cli / p_ff))

        copies = []
        for i in range(4):
            copy = os.path.join(tmp, "source_%d.mp4" % i)
            shutil.copyfile(source, copy)
            copies.append(copy)
        profile = "FLV - Low Quality (320*240)"
        t1, t2 = [], []
        for _ in range(max(1, args.runs // 2 + 1)):
            for jobs, times in ((1, t1), (2, t2)):
                out = fresh(os.path.join(tmp, "jobs%d" % jobs))
                times.append(timed([cli, "convert"] + copies + ["--profile", profile, "--out", out, "--quiet",
                                                               "--jobs", str(jobs)]))
        m1, m2 = statistics.median(t1), statistics.median(t2)
        print("4 files, %s: --jobs 1 %.3fs  --jobs 2 %.3fs  throughput ratio %.3f (goal >= 1.5)"
              % (profile, m1, m2, m1 / m2))


if __name__ == "__main__":
    main()
