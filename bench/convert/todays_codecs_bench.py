#!/usr/bin/env python3
"""Today's profiles against the ffmpeg command with the same settings.

    python3 bench/convert/todays_codecs_bench.py [--build build] [--runs 3] [--seconds 5]

For each profile below, a clip made here (moving test pictures with fine
noise, 640x360 at 30 fps, a tone) is converted by `flvframewell-cli convert
-p PROFILE --size 640x360` and by an `ffmpeg` command that asks the same
encoder for the same thing (codec, quality or rate, options the profile's
rules set, sound).  Runs alternate; the table gives the median wall times
and their ratio (cli / ffmpeg, goal <= 1.0), the output sizes, and the
picture quality of each output against the clip: PSNR (dB) and SSIM from the
libraries' own filters.  Same quality at the same size means the same
settings reached the encoder.
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

AAC = ["-c:a", "aac", "-b:a", "160000", "-ar", "48000", "-ac", "2"]
OPUS = ["-c:a", "libopus", "-b:a", "128000", "-ar", "48000", "-ac", "2"]
PCM = ["-c:a", "pcm_s16le", "-ar", "48000", "-ac", "2"]
FAST = ["-movflags", "+faststart"]

JOBS = [
    # (profile, output extension, ffmpeg options after the input)
    ("MP4 - H.264 HD 720p", ".mp4", ["-c:v", "libx264", "-b:v", "4000000", "-pix_fmt", "yuv420p"] + AAC + FAST),
    ("MP4 - HEVC Full HD 1080p", ".mp4",
     ["-c:v", "libx265", "-crf", "26", "-pix_fmt", "yuv420p", "-tag:v", "hvc1"] + AAC + FAST),
    ("WebM - VP9 Video", ".webm",
     ["-c:v", "libvpx-vp9", "-crf", "32", "-b:v", "0", "-row-mt", "1", "-cpu-used", "4", "-pix_fmt", "yuv420p"] + OPUS),
    ("WebM - AV1 Video", ".webm", ["-c:v", "libsvtav1", "-crf", "35", "-preset", "8", "-pix_fmt", "yuv420p"] + OPUS),
    ("MOV - ProRes 422 HQ for Editing", ".mov",
     ["-c:v", "prores_ks", "-profile:v", "3", "-pix_fmt", "yuv422p10le"] + PCM + FAST),
    ("MOV - DNxHR HQ for Editing", ".mov",
     ["-c:v", "dnxhd", "-profile:v", "dnxhr_hq", "-pix_fmt", "yuv422p"] + PCM + FAST),
    ("MKV - Lossless Archive (FFV1 + FLAC)", ".mkv",
     ["-c:v", "ffv1", "-level", "3", "-slicecrc", "1", "-g", "1", "-c:a", "flac"]),
]


def run(cmd):
    start = time.monotonic()
    done = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if done.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (done.returncode, " ".join(cmd), done.stderr.decode(errors="replace")))
    return time.monotonic() - start


def quality(output, source):
    """PSNR (dB, average) and SSIM (all) of the output's pictures against the source's."""
    done = subprocess.run(["ffmpeg", "-v", "info", "-nostats", "-i", output, "-i", source, "-filter_complex",
                           "[0:v]format=yuv420p,split[a][c];[1:v]format=yuv420p,split[b][d];[a][b]psnr;[c][d]ssim",
                           "-f", "null", "-"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    text = done.stderr.decode(errors="replace")
    psnr = re.search(r"PSNR .*average:([0-9.inf]+)", text)
    ssim = re.search(r"SSIM .*All:([0-9.]+)", text)
    return (psnr.group(1) if psnr else "?"), (ssim.group(1) if ssim else "?")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--seconds", type=int, default=5)
    ap.add_argument("--only", default="", help="a word of the profiles to run")
    a = ap.parse_args()
    cli = os.path.join(a.build, "program", "flvframewell-cli")
    tmp = tempfile.mkdtemp(prefix="todays_codecs_")
    source = os.path.join(tmp, "source.mkv")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=640x360:rate=30:duration=%d,noise=alls=12:allf=t" % a.seconds,
                    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=%d" % a.seconds,
                    "-c:v", "ffv1", "-c:a", "flac", "-ac", "2", source], check=True)
    print("%-38s %8s %8s %6s %10s %10s %16s %16s" % ("profile", "cli s", "ffmpeg s", "ratio", "cli KB", "ffmpeg KB",
                                                    "cli PSNR/SSIM", "ffmpeg PSNR/SSIM"))
    for profile, ext, args in JOBS:
        if a.only and a.only not in profile:
            continue
        out_cli = os.path.join(tmp, "cli")
        out_ff = os.path.join(tmp, "ffmpeg" + ext)
        cli_times, ff_times = [], []
        for _ in range(a.runs):
            subprocess.run(["rm", "-rf", out_cli])
            cli_times.append(run([cli, "convert", source, "--out", out_cli, "-p", profile, "--size", "640x360",
                                  "--quiet"]))
            ff_times.append(run(["ffmpeg", "-v", "error", "-y", "-threads", "0", "-i", source, "-r", "30"] + args +
                                [out_ff]))
        produced = os.path.join(out_cli, os.listdir(out_cli)[0])
        c, f = statistics.median(cli_times), statistics.median(ff_times)
        cq, fq = quality(produced, source), quality(out_ff, source)
        print("%-38s %8.2f %8.2f %6.2f %10d %10d %16s %16s" % (
            profile, c, f, c / f, os.path.getsize(produced) // 1000, os.path.getsize(out_ff) // 1000,
            "%s/%s" % cq, "%s/%s" % fq))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
