#!/usr/bin/env python3
"""./qv bench play: the frames a second that qvhost play shows of each plug-in under Xvfb, at
1280x720 and 1920x1080, against what the drawing alone can do at that size (qvhost render
--draw-only in one process, its start-up apart), measured in one run. The cases are run in turn
RUNS times, so that a machine whose load changes weighs on every case alike; each row gives the
least and the median of its runs, and the load before each run.

    play_bench.py [--seconds S] [--runs N] [--before BUILD]
        S seconds of play a case (default 10), N runs of every case (default 3); BUILD: the
        build folder of another checkout, whose qvhost.exe (with the textures beside it) plays
        each case too, just before this build's, on this build's DLLs
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qvnames  # noqa: E402
import qvrunner  # noqa: E402

FPS = 60
SIZES = ["1280x720", "1920x1080"]
# Play is held to this rate, with this share of its frames late at most, wherever the drawing
# alone has room to spare.
LEAST_PLAY_FPS, MOST_LATE, WHERE_DRAWING_CAN = 59.0, 0.01, 70.0
# Frames drawn before the ones timed: they carry the process's start-up, which is timed apart.
START_FRAMES = 60
PLAY_LINE = re.compile(r"qvhost: (\d+) frames in ([0-9.]+) s: ([0-9.]+) fps, (\d+) late$")


def dll(name):
    return qvnames.winpath(qvnames.built_dll(name))


def play(qvhost, name, size, seconds):
    """(frames, seconds, fps, late) from the last line play prints as it ends."""
    command = ["wine", qvhost, "play", dll(name), "--size", size, "--seconds", str(seconds), "--fps", str(FPS)]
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
    # On a busy machine the longer process can end first: that run measured nothing.
    return frames / (whole - short) if whole > short else None


def other_qvhost(build):
    """The qvhost.exe of another build folder, refused in one line where it has none."""
    qvhost = os.path.join(os.path.abspath(build), "bin", "qvhost.exe")
    if not os.path.isfile(qvhost):
        raise qvrunner.Problem("--before %s: no bin/qvhost.exe in that build folder" % build)
    return qvhost


def load():
    return os.getloadavg()[0]


def summary(values, form):
    """'least / median' of a case's runs."""
    return (form + " / " + form) % (min(values), statistics.median(values))


def bench(argv):
    parser = argparse.ArgumentParser(prog="./qv bench play", description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=qvrunner.number_option("--seconds", 1, 3600, whole=False), default=10.0, help="seconds of play a case (default 10)")
    parser.add_argument("--runs", type=qvrunner.number_option("--runs", 1, 100), default=3, help="runs of every case, in turn (default 3)")
    parser.add_argument("--before", metavar="BUILD", help="another build folder whose qvhost plays each case too")
    options = parser.parse_args(argv)
    seconds = options.seconds
    builds = [("this build", qvnames.QVHOST)]
    if options.before:
        builds.insert(0, ("before", other_qvhost(options.before)))
    cases = [(qvnames.title_of(name), name, size) for name in qvnames.ALL_PLUGINS for size in SIZES]
    print("qvhost play at %d fps over the demo track, %g s a case, under Xvfb with Mesa llvmpipe; drawing alone: "
          "qvhost render --draw-only, one process, start-up apart; %d cores; %d runs of the cases in turn"
          % (FPS, seconds, os.cpu_count() or 1, options.runs))
    sys.stdout.flush()
    played = {}  # (case, build) -> [(fps, late, frames)]
    alone = {}   # case -> [fps]
    loads = []
    for run in range(options.runs):
        loads.append(load())
        print("run %d of %d: load %.1f" % (run + 1, options.runs, loads[-1]))
        sys.stdout.flush()
        for case in cases:
            _, name, size = case
            for build, qvhost in builds:
                frames, _, fps, late = play(qvhost, name, size, seconds)
                played.setdefault((case, build), []).append((fps, late, frames))
            alone.setdefault(case, []).append(drawing_fps(name, size, int(round(seconds * FPS))))
    loads.append(load())
    print("load before each run and at the end: %s" % ", ".join("%.1f" % value for value in loads))
    print("%-16s %-10s %-11s %15s %13s %15s %16s  %s" % ("", "size", "qvhost", "play fps", "late", "frames",
                                                       "drawing alone", "goal: %g fps, under %g%% late, where "
                                                       "drawing alone does %g" % (LEAST_PLAY_FPS, MOST_LATE * 100,
                                                                                  WHERE_DRAWING_CAN)))
    print("%-16s %-10s %-11s %15s %13s %15s %16s" % ("", "", "", "least / median", "least / median",
                                                    "least / median", "median"))
    for case in cases:
        label, _, size = case
        measured = [fps for fps in alone[case] if fps is not None]
        drawing = statistics.median(measured) if measured else None
        for build, _ in builds:
            runs = played[(case, build)]
            fps = [r[0] for r in runs]
            late = [r[1] for r in runs]
            frames = [r[2] for r in runs]
            middle = statistics.median_low(runs)  # the median run by its fps, whole
            if drawing is None:
                goal = "drawing alone unmeasured"
            elif drawing < WHERE_DRAWING_CAN:
                goal = "not held to it"
            else:
                goal = "met" if middle[0] >= LEAST_PLAY_FPS and middle[1] < MOST_LATE * middle[2] else "NOT MET"
            print("%-16s %-10s %-11s %15s %13s %15s %16s  %s" % (label, size, build, summary(fps, "%.1f"),
                                                                summary(late, "%d"), summary(frames, "%d"),
                                                                "-" if drawing is None else "%.1f fps" % drawing, goal))
    sys.stdout.flush()
    return 0


if __name__ == "__main__":
    # A failure is one line and exit 1; a signal ends the run.
    sys.exit(qvrunner.main_guard(bench, sys.argv[1:]))
