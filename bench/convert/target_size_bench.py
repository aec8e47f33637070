#!/usr/bin/env python3
"""A target-size job against the same two-pass job through the ffmpeg command.

    python3 bench/convert/target_size_bench.py [--build build] [--runs 3] [--seconds 10]

Two clips are made here (640x360 at 25 fps with a tone): "hard", moving test
pictures under fresh noise in every picture, and "easy", a still picture with
a fine grain.  Each is converted by `flvframewell-cli convert --target-size T`
and by two `ffmpeg` passes at a rate worked out by hand from the same target
((T * 8 / seconds - sound rate) * 0.97, the margin the program aims with).
Runs alternate; the table gives the median wall times and their ratio (cli /
ffmpeg), and the sizes each reached against the target: the program's must be
at most the target and at least 90 % of it (or the target refused with the
reason, when the encoder cannot make the picture that small), the
hand-computed rate's is whatever the encoder made of it.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

SOUND = 128000
JOBS = [
    # (label, profile, cli options, ffmpeg video options, ffmpeg sound options, extension, target per second)
    ("x264", "MP4 - H.264 Video", [], ["-c:v", "libx264"], ["-c:a", "aac"], ".mp4", 100000),
    ("x265", "MP4 - HEVC Full HD 1080p", ["--size", "640x360"], ["-c:v", "libx265"], ["-c:a", "aac"], ".mp4", 60000),
    ("VP9", "WebM - VP8 Video", ["--video-encoder", "libvpx-vp9"], ["-c:v", "libvpx-vp9"], ["-c:a", "libvorbis"],
     ".webm", 60000),
    ("MPEG-4", "AVI - XviD Video", ["--video-encoder", "mpeg4", "--size", "640x360"], ["-c:v", "mpeg4"],
     ["-c:a", "libmp3lame"], ".avi", 150000),
]
CLIPS = {
    "hard": "testsrc2=s=640x360:r=25:d=%d,noise=alls=30:allf=t+u",
    "easy": "smptebars=s=640x360:r=25:d=%d,noise=alls=12:allf=u",
}


class Refused(Exception):
    pass


def run(cmd, cwd=None, refusable=False):
    start = time.monotonic()
    done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=cwd)
    if done.returncode != 0 and refusable:
        raise Refused(done.stderr.decode(errors="replace").strip().splitlines()[-1])
    if done.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (done.returncode, " ".join(cmd), done.stderr.decode(errors="replace")))
    return time.monotonic() - start, done.stdout.decode().strip()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seconds", type=int, default=10)
    args = parser.parse_args()
    cli = os.path.join(args.build, "program", "flvframewell-cli")
    with tempfile.TemporaryDirectory() as work:
        clips = {}
        for name, video in CLIPS.items():
            clips[name] = os.path.join(work, name + ".mp4")
            run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", video % args.seconds, "-f", "lavfi",
                 "-i", "sine=f=440:sample_rate=48000:d=%d" % args.seconds, "-c:v", "libx264", "-qp", "0", "-preset",
                 "ultrafast", "-c:a", "aac", "-b:a", "192k", "-shortest", clips[name]])
        print("%-7s %-5s %10s %9s %9s %6s %12s %8s %12s %8s" % ("encoder", "clip", "target", "cli s", "ffmpeg s",
                                                               "ratio", "cli bytes", "cli %", "ffmpeg bytes", "ff %"))
        for label, profile, options, video, sound, ext, per_second in JOBS:
            for clip, source in clips.items():
                target = per_second * args.seconds
                rate = int((target * 8 / args.seconds - SOUND) * 0.97)
                cli_times, ff_times, cli_size, ff_size = [], [], 0, 0
                refused = None
                for i in range(args.runs):
                    out = os.path.join(work, "cli%d" % i)
                    os.makedirs(out)
                    try:
                        seconds, printed = run([cli, "convert", source, "-p", profile, "--out", out, "-q",
                                                "--audio-bitrate", str(SOUND), "--target-size", str(target)] + options,
                                               refusable=True)
                    except Refused as e:
                        refused = str(e)
                        subprocess.run(["rm", "-rf", out])
                        break
                    cli_times.append(seconds)
                    cli_size = os.path.getsize(printed.splitlines()[-1])
                    ff_out = os.path.join(work, "ff%d%s" % (i, ext))
                    log = os.path.join(work, "ff%d" % i)
                    common = ["ffmpeg", "-v", "error", "-y", "-i", source, "-s", "640x360"] + video + ["-b:v", str(rate)]
                    start = time.monotonic()
                    run(common + ["-pass", "1", "-passlogfile", log, "-an", "-f", "null", "/dev/null"], cwd=work)
                    run(common + ["-pass", "2", "-passlogfile", log] + sound + ["-b:a", str(SOUND), ff_out], cwd=work)
                    ff_times.append(time.monotonic() - start)
                    ff_size = os.path.getsize(ff_out)
                    subprocess.run(["rm", "-rf", out, ff_out])
                if refused:
                    print("%-7s %-5s %10d refused: %s" % (label, clip, target, refused))
                    continue
                c, f = statistics.median(cli_times), statistics.median(ff_times)
                print("%-7s %-5s %10d %9.2f %9.2f %6.2f %12d %7.1f%% %12d %7.1f%%" % (
                    label, clip, target, c, f, c / f, cli_size, 100.0 * cli_size / target, ff_size,
                    100.0 * ff_size / target))
                sys.stdout.flush()


if __name__ == "__main__":
    main()
