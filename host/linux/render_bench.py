#!/usr/bin/env python3
"""./qv bench render: real-time factors of ./qv render on the demo track, measured in one run:
each plug-in at --jobs 1 and at the default, both together, and ffmpeg's own visualisers making
the same kind of video (what a user would use instead)."""
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import render  # noqa: E402

SIZE, FPS = "1280x720", 60
ENCODER = ["-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-pix_fmt", "yuv420p",
           "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart"]


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def timed(command):
    """Wall and CPU seconds of one command, which must succeed."""
    cpu, start = children_cpu(), time.monotonic()
    result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            text=True)
    wall = time.monotonic() - start
    if result.returncode != 0:
        sys.exit("render_bench: %s failed: %s" % (" ".join(command[:4]), result.stderr.strip()))
    return wall, children_cpu() - cpu


def qv_render(wav, out, *options):
    return [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "render.py"), "render", wav,
            "--out", out, "--size", SIZE, "--fps", str(FPS)] + list(options)


def ffmpeg_visualiser(wav, out, graph):
    return ["ffmpeg", "-loglevel", "error", "-nostdin", "-y", "-i", wav, "-filter_complex", "[0:a]%s[v]" % graph,
            "-map", "[v]", "-map", "0:a"] + ENCODER + [os.path.join(out, "visualiser.mp4")]


def main():
    jobs = os.cpu_count() or 1
    work = tempfile.mkdtemp(prefix="qv-render-bench-")
    try:
        wav = os.path.join(work, "demo-track.wav")
        subprocess.run(["wine", os.path.join(render.BUILD, "bin", "qvhost.exe"), "sound", render.winpath(wav)],
                       check=True, stdin=subprocess.DEVNULL)
        rate, samples = render.wav_sample_frames(wav)
        seconds = samples / rate
        frames = render.frame_count(seconds, FPS)
        print("./qv render of the %.0f s demo track at %s, %d fps, x264 veryfast crf 20; %d cores, load %.1f "
              "before the run" % (seconds, SIZE, FPS, jobs, os.getloadavg()[0]))
        print("%-44s %8s %8s %10s %9s" % ("", "wall s", "CPU s", "x real", "/showcqt"))
        runs = [
            ("showcqt (ffmpeg)", ffmpeg_visualiser(wav, work, "showcqt=s=%s:r=%d" % (SIZE, FPS))),
            ("showspectrum (ffmpeg)", ffmpeg_visualiser(wav, work, "showspectrum=s=%s:fps=%d" % (SIZE, FPS))),
            ("Vortane, --jobs 1", qv_render(wav, work, "--plugin", "vortane", "--jobs", "1")),
            ("Vortane, --jobs %d" % jobs, qv_render(wav, work, "--plugin", "vortane")),
            ("Sallowmere 604, --jobs 1", qv_render(wav, work, "--plugin", "sallowmere", "--jobs", "1")),
            ("Sallowmere 604, --jobs %d" % jobs, qv_render(wav, work, "--plugin", "sallowmere")),
            # Each of its segments pre-rolls the frames before it: fewer may cost less CPU.
            ("Sallowmere 604, --jobs %d" % (jobs // 2), qv_render(wav, work, "--plugin", "sallowmere", "--jobs",
                                                                    str(jobs // 2))),
            ("both (./qv demo's work), --jobs %d" % jobs, qv_render(wav, work)),
        ]
        showcqt = None
        walls = {}
        for label, command in runs:
            wall, cpu = timed(command)
            walls[label] = wall
            factor = seconds / wall
            # Both plug-ins together make two videos of the track's length: the factor is per video.
            showcqt = showcqt or factor
            print("%-44s %8.1f %8.1f %10.2f %9.2f" % (label, wall, cpu, factor, factor / showcqt))
            sys.stdout.flush()
        # Start-up against the frames themselves: a few frames timed against the whole track.
        print("\none process (--jobs 1), start-up apart: the whole track against its first 60 frames")
        for name, label in (("vortane", "Vortane, --jobs 1"), ("sallowmere", "Sallowmere 604, --jobs 1")):
            few, _ = timed(qv_render(wav, work, "--plugin", name, "--jobs", "1", "--frames", "0-59"))
            whole = walls[label]
            per_frame = (whole - few) / (frames - 60)
            print("  %-12s %6.2f ms a frame (%.2f times real time), %.1f s of start-up and joining"
                  % (name, 1000 * per_frame, 1.0 / (per_frame * FPS), few - 60 * per_frame))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
