#!/usr/bin/env python3
"""./qv bench play: the frames a second that qvhost play shows of each plug-in under Xvfb, at
1280x720 and 1920x1080, against what the drawing alone can do at that size (qvhost render
--draw-only in one process, its start-up apart), measured in one run.

    play_bench.py [--seconds S]      S seconds of play a case (default 10)
"""
import argparse
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qvnames  # noqa: E402
import qvrunner  # noqa: E402

FPS = 60
SIZES = ["1280x720", "1920x1080"]
PLUGINS = [("Vortane", "Gauge_Vortane"), ("Sallowmere 604", "QVP_Sallowmere")]
# Play is held to this wherever the drawing alone has room to spare.
LEAST_PLAY_FPS, WHERE_DRAWING_CAN = 59.0, 70.0
# Frames drawn before the ones timed: they carry the process's start-up, which is timed apart.
START_FRAMES = 60
PLAY_LINE = re.compile(r"qvhost: (\d+) frames in ([0-9.]+) s: ([0-9.]+) fps, (\d+) late$")


def dll(name):
    return qvnames.winpath(qvnames.built_dll(name))


def play(name, size, seconds):
    """(frames, seconds, fps, late) from the last line play prints as it ends."""
    command = ["wine", qvnames.QVHOST, "play", dll(name), "--size", size, "--seconds", str(seconds), "--fps", str(FPS)]
    try:
        result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                text=True, timeout=10 * seconds + 120)
    except subprocess.TimeoutExpired:
        raise qvrunner.Problem("qvhost play %s at %s did not end in %d s" % (name, size, 10 * seconds + 120))
    lines = [line.strip() for line in result.stderr.splitlines() if line.strip()]
    match = PLAY_LINE.match(lines[-1]) if lines else None
    last = lines[-1] if lines else "nothing"
    if result.returncode != 0:
        raise qvrunner.Problem("qvhost play %s at %s failed: %s" % (name, size, last))
    if not match:
        raise qvrunner.Problem("qvhost play %s at %s did not end with its frames and late ones (its last line: %s)"
                               % (name, size, last))
    return int(match.group(1)), float(match.group(2)), float(match.group(3)), int(match.group(4))


def drawn_for(name, size, frames):
    """Wall seconds of one process drawing frames 0 to frames-1, nothing read back."""
    command = ["wine", qvnames.QVHOST, "render", dll(name), "--size", size, "--fps", str(FPS),
               "--frames", "0-%d" % (frames - 1), "--draw-only", "--no-progress"]
    start = time.monotonic()
    result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            text=True)
    wall = time.monotonic() - start
    if result.returncode != 0:
        lines = result.stderr.strip().splitlines()
        raise qvrunner.Problem("qvhost render --draw-only %s at %s: %s" % (name, size, lines[-1] if lines else "failed"))
    return wall


def drawing_fps(name, size, frames):
    """Frames a second of the drawing alone: frames drawn after the first START_FRAMES, timed
    as the difference of two processes, so that start-up cancels."""
    short = drawn_for(name, size, START_FRAMES)
    whole = drawn_for(name, size, START_FRAMES + frames)
    return frames / max(1e-6, whole - short)


def bench(argv):
    parser = argparse.ArgumentParser(prog="./qv bench play", description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=qvrunner.number_option("--seconds", 1, 3600, whole=False), default=10.0, help="seconds of play a case (default 10)")
    options = parser.parse_args(argv)
    seconds = options.seconds
    print("qvhost play at %d fps over the demo track, %g s a case, under Xvfb with Mesa llvmpipe; drawing alone: "
          "qvhost render --draw-only, one process, start-up apart; %d cores, load %.1f before the run"
          % (FPS, seconds, os.cpu_count() or 1, os.getloadavg()[0]))
    print("%-16s %-10s %8s %6s %8s %14s  %s" % ("", "size", "play fps", "late", "frames", "drawing alone",
                                               "goal: %g fps where drawing alone does %g" % (LEAST_PLAY_FPS,
                                                                                            WHERE_DRAWING_CAN)))
    sys.stdout.flush()
    for label, name in PLUGINS:
        for size in SIZES:
            frames, _, fps, late = play(name, size, seconds)
            alone = drawing_fps(name, size, int(round(seconds * FPS)))
            if alone < WHERE_DRAWING_CAN:
                goal = "not held to it"
            else:
                goal = "met" if fps >= LEAST_PLAY_FPS else "NOT MET"
            print("%-16s %-10s %8.1f %6d %8d %10.1f fps  %s" % (label, size, fps, late, frames, alone, goal))
            sys.stdout.flush()
    return 0


if __name__ == "__main__":
    # A failure is one line and exit 1; a signal ends the run.
    sys.exit(qvrunner.main_guard(bench, sys.argv[1:]))
