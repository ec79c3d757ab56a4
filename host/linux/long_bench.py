#!/usr/bin/env python3
"""./qv bench long: what a long sound costs, measured in one run over sounds made here and
removed after, at 320x180 and 60 fps, and printed as ratios:

- the peak resident memory of one qvhost render over a long file (hours at 44.1 kHz, and half
  an hour at 192 kHz 24-bit) against the same frames of a 30-second file;
- the peak of the whole render's process tree (./qv render with the default jobs);
- a frame's CPU cost in a long render against a short one, for each plug-in;
- how long qvhost play takes to show its first frame of the long file, against the short one;
- the largest distance of a frame's timestamp from N / fps in the long render's videos.

    long_bench.py [--long-minutes M] [--short-minutes M] [--out DIR]
"""
import argparse
import fractions
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import play_bench  # noqa: E402
import qvnames  # noqa: E402
import qvrunner  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SIZE, FPS = "320x180", 60
MEMORY_FRAMES = 300  # the frames each memory case draws, at the end of its file
PLUGINS = [("Vortane", "Gauge_Vortane"), ("Sallowmere 604", "QVP_Sallowmere")]


def make_wav(path, seconds, rate, codec):
    """seconds of a changing tone over noise, so that the plug-ins draw something all along."""
    graph = ("sine=f=220:r={r}:d={d},volume=0.5[a];anoisesrc=r={r}:d={d}:a=0.2[b];"
             "[a][b]amix=inputs=2,aformat=channel_layouts=stereo").format(r=rate, d=seconds)
    result = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-filter_complex", graph, "-c:a", codec,
                             "-rf64", "auto", path], capture_output=True, encoding="utf-8", errors="replace")
    if result.returncode != 0:
        raise qvrunner.Problem("cannot make the %d s test sound: %s" % (seconds, result.stderr.strip()[-200:]))


def peak_of_one(command):
    """(peak resident bytes, exit status) of one process, by the kernel's own count."""
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    errors = process.stderr.read().decode("utf-8", "replace")
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        lines = errors.strip().splitlines()
        raise qvrunner.Problem("%s failed: %s" % (" ".join(command[2:4]), lines[-1] if lines else process.returncode))
    return usage.ru_maxrss * 1024


def qvhost_render(plugin, wav, frames, last_frame):
    return ["wine", qvnames.QVHOST, "render", qvnames.winpath(qvnames.built_dll(plugin)), qvnames.winpath(wav),
            "--size", SIZE, "--fps", str(FPS), "--frames", "%d-%d" % (last_frame - frames + 1, last_frame),
            "--yuv", "-", "--no-progress"]


def tree_rss(root):
    """The resident bytes of root and every process below it, now."""
    parents, rss = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            parents[int(entry)], rss[int(entry)] = int(fields[1]), int(fields[21]) * os.sysconf("SC_PAGE_SIZE")
        except (OSError, IndexError, ValueError):
            continue
    below, grew = {root}, True
    while grew:
        found = {p for p, parent in parents.items() if parent in below and p not in below}
        grew = bool(found)
        below |= found
    return sum(rss.get(p, 0) for p in below)


def render(sound, plugin, out):
    """(CPU seconds of the whole render, its tree's peak resident bytes, wall seconds)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    started = time.monotonic()
    process = subprocess.Popen([sys.executable, os.path.join(HERE, "render.py"), "render", sound, "--plugin", plugin,
                                "--size", SIZE, "--fps", str(FPS), "--out", out],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    peak, errors = [0], []
    reader = threading.Thread(target=lambda: errors.append(process.stderr.read()), daemon=True)
    reader.start()
    while process.poll() is None:
        peak[0] = max(peak[0], tree_rss(process.pid))
        time.sleep(0.2)
    reader.join()
    wall = time.monotonic() - started
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if process.returncode != 0:
        lines = [l for l in errors[0].decode("utf-8", "replace").replace("\r", "\n").splitlines() if l.strip()]
        raise qvrunner.Problem("./qv render of %s failed: %s" % (plugin, lines[-1] if lines else process.returncode))
    cpu = (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)
    return cpu, peak[0], wall


def worst_timestamp(video):
    """max |timestamp(N) - N / fps| over the video's frames, exactly, in seconds."""
    said = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                           "stream=time_base:packet=pts", "-of", "csv=p=0", video],
                          capture_output=True, encoding="utf-8", errors="replace", check=True).stdout.split()
    base = fractions.Fraction(next(l for l in said if "/" in l))
    stamps = sorted(int(l.split(",")[0]) for l in said if l.split(",")[0].lstrip("-").isdigit())
    return max(abs(pts * base - fractions.Fraction(n, FPS)) for n, pts in enumerate(stamps)), len(stamps)


def first_frame_seconds(wav):
    """Seconds from starting qvhost play on wav to its first frame: the whole run less the time
    play itself says it showed frames for."""
    command = ["wine", qvnames.QVHOST, "play", qvnames.winpath(qvnames.built_dll("Gauge_Vortane")),
               qvnames.winpath(wav), "--size", SIZE, "--seconds", "1", "--fps", str(FPS)]
    started = time.monotonic()
    result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, encoding="utf-8", errors="replace")
    wall = time.monotonic() - started
    lines = [l for l in result.stderr.splitlines() if l.strip()]
    match = play_bench.PLAY_LINE.match(lines[-1].strip()) if lines else None
    if result.returncode != 0 or not match:
        raise qvrunner.Problem("qvhost play of %s: %s" % (wav, lines[-1] if lines else result.returncode))
    return wall - float(match.group(2))


def row(label, value, reference, unit, goal=""):
    print("%-58s %10.1f %10.1f %s %7.2f  %s" % (label, value, reference, unit, value / reference, goal))
    sys.stdout.flush()


def bench(argv):
    parser = argparse.ArgumentParser(prog="./qv bench long", description=__doc__.splitlines()[0])
    parser.add_argument("--long-minutes", type=qvrunner.number_option("--long-minutes", 1, 600), default=180)
    parser.add_argument("--short-minutes", type=qvrunner.number_option("--short-minutes", 1, 600), default=30)
    parser.add_argument("--out", help="a folder for the sounds and videos (default: a temporary one, removed)")
    o = parser.parse_args(argv)
    work = tempfile.mkdtemp(prefix="qv-long-bench-", dir=o.out)
    try:
        return measure(o, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def measure(o, work):
    long_seconds, short_seconds = o.long_minutes * 60, o.short_minutes * 60
    print("./qv bench long at %s, %d fps; %d cores, load %.1f before the run" % (SIZE, FPS, os.cpu_count() or 1,
                                                                              os.getloadavg()[0]))
    sounds = {"30 s": (30, 44100, "pcm_s16le"), "long": (long_seconds, 44100, "pcm_s16le"),
              "short": (short_seconds, 44100, "pcm_s16le"), "hi": (short_seconds, 192000, "pcm_s24le")}
    paths = {}
    for name, (seconds, rate, codec) in sounds.items():
        paths[name] = os.path.join(work, "%s.wav" % name.replace(" ", ""))
        make_wav(paths[name], seconds, rate, codec)
    print("%-58s %10s %10s %s %7s" % ("", "this", "against", "unit", "ratio"))
    last = lambda seconds: seconds * FPS - 1
    base = peak_of_one(qvhost_render("Gauge_Vortane", paths["30 s"], MEMORY_FRAMES, last(30))) / 2 ** 20
    for name, label in (("long", "%d min at 44.1 kHz" % o.long_minutes),
                        ("hi", "%d min at 192 kHz 24-bit" % o.short_minutes)):
        seconds = sounds[name][0]
        peak = peak_of_one(qvhost_render("Gauge_Vortane", paths[name], MEMORY_FRAMES, last(seconds))) / 2 ** 20
        row("one qvhost's peak, %s, vs 30 s" % label, peak, base, "MB",
            "goal: ratio <= 1.2 and <= 250 MB: %s" % ("met" if peak <= 1.2 * base and peak <= 250 else "NOT MET"))
    first_long, first_short = first_frame_seconds(paths["long"]), first_frame_seconds(paths["30 s"])
    row("qvhost play's first frame, %d min vs 30 s" % o.long_minutes, first_long, first_short, "s ",
        "goal: <= 2 s: %s" % ("met" if first_long <= 2 else "NOT MET"))
    tree_peak = 0
    for label, plugin in PLUGINS:
        costs = {}
        for name in ("short", "long"):
            out = os.path.join(work, "%s-%s" % (plugin, name))
            cpu, peak, _ = render(paths[name], plugin, out)
            tree_peak = max(tree_peak, peak)
            costs[name] = cpu / (sounds[name][0] * FPS) * 1000
            if name == "long":
                worst, frames = worst_timestamp(os.path.join(out, plugin + ".mp4"))
                print("%-58s %10s %21s  %s" % ("%s: max |timestamp(N) - N/fps|, %d frames" % (label, frames),
                                               "%.9f s" % worst, "", "goal: 0: %s" % ("met" if worst == 0 else "NOT MET")))
            shutil.rmtree(out, ignore_errors=True)
        row("%s: a frame's CPU, %d min vs %d min" % (label, o.long_minutes, o.short_minutes), costs["long"],
            costs["short"], "ms", "goal: ratio <= 1.3: %s" % ("met" if costs["long"] <= 1.3 * costs["short"] else "NOT MET"))
    print("%-58s %10.1f %10s %s %7s  goal: <= 4096 MB: %s" % ("the render's process tree at its peak, default jobs",
                                                             tree_peak / 2 ** 20, "", "MB", "",
                                                             "met" if tree_peak <= 4 * 2 ** 30 else "NOT MET"))
    return 0


if __name__ == "__main__":
    sys.exit(qvrunner.main_guard(bench, sys.argv[1:]))
