#!/usr/bin/env python3
"""./qv bench memory: what a render's processes hold resident, measured in one run.

First one piece of each plug-in at 320x180, 1280x720, 1920x1080 and 3840x2160, qvhost into its
ffmpeg as the render runs them, each process's peak resident set as the kernel counts it, beside
what the render's model of a piece (render_plan.piece_bytes) says. Then, unless --sizes-only,
./qv render of both plug-ins at 3840x2160 over the first seconds of the track, with the memory
the render may plan for left to the machine and then held to 8 GB, taking turns: the peak
resident set of the render's whole process tree, sampled, its wall time and their ratios.

    memory_bench.py [SOUND] [--seconds S] [--runs N] [--sizes-only]
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qvnames  # noqa: E402
import qvrunner  # noqa: E402
import render  # noqa: E402
import render_encode  # noqa: E402
import render_plan  # noqa: E402

SIZES = [(320, 180), (1280, 720), (1920, 1080), (3840, 2160)]
PIECE_FRAMES = 40
FIRST_FRAME = 300
LIMIT_BYTES = 8 << 30
SAMPLE_SECONDS = 0.1
MB = 1 << 20


def peak_of(pid):
    """The peak resident bytes of a child that has ended, from the kernel's own count."""
    _, status, usage = os.wait4(pid, 0)
    return usage.ru_maxrss * 1024, os.waitstatus_to_exitcode(status)


def piece_peaks(name, wav, width, height, work):
    """(qvhost's peak, its ffmpeg's peak) in bytes for one piece drawn into ffmpeg at the size."""
    plan = render_encode.Plan(render_encode.PLAN.search(
        "plan: frames=%d first=%d last=%d fps=60 size=%dx%d seconds=1.0 rate=44100"
        % (PIECE_FRAMES, FIRST_FRAME, FIRST_FRAME + PIECE_FRAMES - 1, width, height)))
    plugin = render_plan.known_plugin(name, qvnames.built_dll(name))
    piece = render_plan.Piece(plugin, FIRST_FRAME, FIRST_FRAME + PIECE_FRAMES - 1, 1.0)
    host_command = render_encode.host_command(plugin, wav, ["--yuv", "-"], ["--size", "%dx%d" % (width, height)],
                                              "%d-%d" % (piece.first, piece.last))
    output = os.path.join(work, "piece.mp4")
    env = dict(os.environ, LP_NUM_THREADS="1")
    with open(os.path.join(work, "piece.log"), "w") as log:
        host = subprocess.Popen(host_command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=log, env=env)
        encoder = subprocess.Popen(render_encode.encoder_command(plan, "veryfast", output, output + ".grey"),
                                   stdin=host.stdout, stdout=subprocess.DEVNULL, stderr=log)
        host.stdout.close()
        host_peak, host_code = peak_of(host.pid)
        encoder_peak, encoder_code = peak_of(encoder.pid)
        host.returncode, encoder.returncode = host_code, encoder_code
    if host_code or encoder_code:
        raise qvrunner.Problem("the piece of %s at %dx%d failed (qvhost %d, ffmpeg %d): %s"
                               % (name, width, height, host_code, encoder_code,
                                  qvrunner.last_line(os.path.join(work, "piece.log"))))
    return host_peak, encoder_peak


def descendants(root):
    """Every process below root, from /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(entry))
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        for child in children.get(pid, []):
            found.append(child)
            todo.append(child)
    return found


def resident_bytes(pid):
    try:
        with open("/proc/%d/statm" % pid) as f:
            return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
    except (OSError, IndexError, ValueError):
        return 0


class TreePeak:
    """The largest sum of resident sets of a process and everything below it, sampled while
    it runs."""

    def __init__(self, pid):
        self.pid, self.peak, self.done = pid, 0, threading.Event()
        self.thread = threading.Thread(target=self.sample, daemon=True)
        self.thread.start()

    def sample(self):
        while not self.done.wait(SAMPLE_SECONDS):
            self.peak = max(self.peak, sum(resident_bytes(pid) for pid in [self.pid] + descendants(self.pid)))

    def stop(self):
        self.done.set()
        self.thread.join()
        return self.peak


def whole_render(wav, seconds, out, limit):
    """(wall seconds, tree peak bytes, the steps it wrote of itself) of render.py over both
    plug-ins at 4K."""
    env = dict(os.environ)
    phases = os.path.join(out, "phases.jsonl")
    env[render.PHASES_VARIABLE] = phases
    env.pop(render_plan.MEMORY_VARIABLE, None)
    if limit:
        env[render_plan.MEMORY_VARIABLE] = str(limit // MB)
    log = os.path.join(out, "render.log")
    os.makedirs(out, exist_ok=True)
    frames = int(seconds * 60)
    command = [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "render.py"), "render", wav,
               "--out", out, "--size", "3840x2160", "--fps", "60", "--frames", "0-%d" % (frames - 1)]
    started = time.monotonic()
    with open(log, "w") as f:
        child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=f, stderr=f, env=env)
        watch = TreePeak(child.pid)
        child.wait()
        peak = watch.stop()
    wall = time.monotonic() - started
    if child.returncode:
        raise qvrunner.Problem("./qv render at 3840x2160 failed: %s" % qvrunner.last_line(log))
    with open(phases) as f:
        return wall, peak, json.loads(f.readlines()[-1])


def bench(argv):
    parser = argparse.ArgumentParser(prog="./qv bench memory")
    parser.add_argument("sound", nargs="?", help="a WAV file (default: the demo track)")
    parser.add_argument("--seconds", type=qvrunner.number_option("--seconds", 1, 3600), default=10)
    parser.add_argument("--runs", type=qvrunner.number_option("--runs", 1, 9), default=2)
    parser.add_argument("--sizes-only", action="store_true")
    o = parser.parse_args(argv)
    work = tempfile.mkdtemp(prefix="qv-memory-bench-")
    try:
        wav = o.sound
        if not wav:
            wav = os.path.join(work, "demo-track.wav")
            subprocess.run(["wine", qvnames.QVHOST, "sound", qvnames.winpath(wav)], check=True,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        print("one piece of %d frames from frame %d, qvhost --yuv into ffmpeg (x264 veryfast); %d cores, "
              "load %.1f" % (PIECE_FRAMES, FIRST_FRAME, os.cpu_count() or 1, os.getloadavg()[0]))
        print("%-16s %-10s %10s %10s %10s %10s" % ("", "size", "qvhost MB", "ffmpeg MB", "piece MB", "model MB"))
        for name in qvnames.ALL_PLUGINS:
            for width, height in SIZES:
                host, encoder = piece_peaks(name, wav, width, height, work)
                model = render_plan.piece_bytes([render_plan.known_plugin(name, None)], width * height)
                print("%-16s %-10s %10.0f %10.0f %10.0f %10.0f" % (name, "%dx%d" % (width, height), host / MB,
                                                                   encoder / MB, (host + encoder) / MB, model / MB))
                sys.stdout.flush()
        if o.sizes_only:
            return 0
        print("\n./qv render of both at 3840x2160, %d s of the track, runs taking turns; tree peak sampled every "
              "%.1f s" % (o.seconds, SAMPLE_SECONDS))
        print("%-28s %8s %10s %8s %6s %s" % ("", "wall s", "peak MB", "load", "slots", "after the pieces"))
        results = {None: [], LIMIT_BYTES: []}
        for run in range(o.runs):
            for limit in (None, LIMIT_BYTES):
                load = os.getloadavg()[0]
                wall, peak, steps = whole_render(wav, o.seconds, os.path.join(work, "out"), limit)
                shutil.rmtree(os.path.join(work, "out"), ignore_errors=True)
                results[limit].append((wall, peak))
                print("%-28s %8.1f %10.0f %8.1f %6d %s" % (
                    "run %d, %s" % (run + 1, "held to 8 GB" if limit else "no limit"), wall, peak / MB, load,
                    steps["slots"], "  ".join("%s %.2f s" % (k, v) for k, v in sorted(steps.items())
                                              if k.startswith(("join", "sheet")))))
                sys.stdout.flush()
        free = min(w for w, _ in results[None])
        held = min(w for w, _ in results[LIMIT_BYTES])
        peak = max(p for _, p in results[LIMIT_BYTES])
        print("\nheld to 8 GB: peak %.2f GB (goal at most 8), fastest wall %.2f of the unlimited one's "
              "(goal at most 1.10)" % (peak / (1 << 30), held / free))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(qvrunner.main_guard(bench, sys.argv[1:]))
