#!/usr/bin/env python3
"""./qv bench render: ./qv render on the demo track against its floor, measured in one run.

For each plug-in and for both together: the render with x264's default preset and with
ultrafast, and the floor, the same pieces drawn only (qvhost render --draw-only, one process a
piece as the render cuts them, as many at once): no readback, no encode, no join, no sheet.
ffmpeg's own showcqt making the same kind of video from the same track is the reference row.
Every figure is printed with the goals it is held to.
"""
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qvnames  # noqa: E402
import qvrunner  # noqa: E402
import render  # noqa: E402
import render_encode  # noqa: E402
import render_plan  # noqa: E402

SIZE, FPS = "1280x720", 60
DEFAULT_PRESET, FAST_PRESET = "veryfast", "ultrafast"
SHOWCQT = ["-filter_complex", "[0:a]showcqt=s=%s:r=%d[v]" % (SIZE, FPS), "-map", "[v]", "-map", "0:a",
           "-c:v", "libx264", "-preset", DEFAULT_PRESET, "-crf", "20", "-pix_fmt", "yuv420p",
           "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart"]
# What the render is held to: its wall time against the floor's, and times real time.
MOST_OVER_FLOOR = 1.3
LEAST_REAL_TIME = {"Vortane": 3.5, "Sallowmere 604": 5.0, "both": 2.5}
CASES = [("Vortane", ["Gauge_Vortane"]), ("Sallowmere 604", ["QVP_Sallowmere"]),
         ("both", ["Gauge_Vortane", "QVP_Sallowmere"])]


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def timed(work):
    """Wall and CPU seconds of work(), which waits for every process it starts."""
    cpu, start = children_cpu(), time.monotonic()
    work()
    return time.monotonic() - start, children_cpu() - cpu


def run_command(command):
    with subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          text=True) as child:
        try:
            _, error = child.communicate()
        except BaseException:
            child.terminate()  # render.py ends every process of its own on TERM
            child.wait()
            raise
    if child.returncode != 0:
        lines = error.strip().splitlines()
        raise qvrunner.Problem("%s failed: %s" % (" ".join(command[:4]),
                                                  lines[-1] if lines else "exit %d" % child.returncode))


def qv_render(wav, out, plugins, preset):
    command = [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "render.py"), "render", wav,
               "--out", out, "--size", SIZE, "--fps", str(FPS), "--preset", preset]
    if len(plugins) == 1:
        command += ["--plugin", plugins[0]]
    return lambda: run_command(command)


class DrawPiece(qvrunner.Job):
    """One piece of the render, drawn and finished, nothing read back."""

    def __init__(self, piece, command, log):
        super().__init__()
        self.piece, self.command, self.log = piece, command, log
        self.total = piece.frames

    def label(self):
        return "%s frames %d-%d, drawn only" % (self.piece.plugin.name, self.piece.first, self.piece.last)

    def start(self, runner):
        with open(self.log, "w") as log:
            runner.spawn(self, self.command, stdin=subprocess.DEVNULL, stdout=log, stderr=log)


def floor(wav, work, names):
    """The render's pieces of these plug-ins, cut and queued as the render cuts and queues them,
    each drawn only."""
    options, slots = ["--size", SIZE, "--fps", str(FPS)], render.default_jobs()
    plugins = [render.built_plugin(name) for name in names]
    plan = render_encode.qvhost_plan(plugins[0], wav, options)
    pieces = render_plan.pieces_of_stretch(plugins, plan.first, plan.last, slots, plan.pixels)
    jobs = [DrawPiece(piece, render_encode.host_command(piece, wav, ["--draw-only"], options),
                      os.path.join(work, "floor-%s-%06d.log" % (piece.plugin.name, piece.first)))
            for piece in pieces]
    return lambda: qvrunner.Runner(render_encode.piece_environment(slots, len(pieces))).run(jobs, slots)


def verdict(met):
    return "met" if met else "NOT MET"


def bench(argv):
    if argv:
        print("usage: render_bench.py (no options: it measures the demo track at %s, %d fps)" % (SIZE, FPS),
              file=sys.stderr)
        return 2
    work = tempfile.mkdtemp(prefix="qv-render-bench-")
    try:
        wav = os.path.join(work, "demo-track.wav")
        run_command(["wine", qvnames.QVHOST, "sound", qvnames.winpath(wav)])
        rate, samples = qvnames.wav_format(wav)
        seconds = samples / rate
        print("./qv render of the %.0f s demo track at %s, %d fps, x264 crf 20; %d cores, load %.1f before the run"
              % (seconds, SIZE, FPS, os.cpu_count() or 1, os.getloadavg()[0]))
        print("x real: the track's length over the wall time (both: each of the two videos); floor: the same "
              "pieces drawn only")
        print("%-34s %8s %8s %8s %9s %8s" % ("", "wall s", "CPU s", "x real", "/showcqt", "/floor"))
        sys.stdout.flush()

        def row(label, wall, cpu, showcqt_factor, floor_wall=None):
            factor = seconds / wall
            over = "%8.2f" % (wall / floor_wall) if floor_wall else "%8s" % ""
            print("%-34s %8.1f %8.1f %8.2f %9.2f %s" % (label, wall, cpu, factor, factor / (showcqt_factor or factor),
                                                       over))
            sys.stdout.flush()
            return factor

        showcqt = row("showcqt (ffmpeg)", *timed(lambda: run_command(
            ["ffmpeg", "-loglevel", "error", "-nostdin", "-y", "-i", wav] + SHOWCQT + [os.path.join(work, "cqt.mp4")])),
            None)
        goals = []
        for label, names in CASES:
            out = os.path.join(work, "out")
            floor_wall, floor_cpu = timed(floor(wav, work, names))
            row("%s, floor (drawn only)" % label, floor_wall, floor_cpu, showcqt)
            for preset in (DEFAULT_PRESET, FAST_PRESET):
                wall, cpu = timed(qv_render(wav, out, names, preset))
                factor = row("%s, %s" % (label, preset), wall, cpu, showcqt, floor_wall)
                goals.append((label, preset, wall / floor_wall, factor))
            shutil.rmtree(out, ignore_errors=True)
        print("\ngoals: the render's wall time at most %.1f times the floor's; times real time at least %s"
              % (MOST_OVER_FLOOR, ", ".join("%s %.1f" % item for item in LEAST_REAL_TIME.items())))
        for label, preset, over, factor in goals:
            least = LEAST_REAL_TIME[label]
            print("  %-16s %-10s %.2f of the floor: %-8s %.2f times real time: %s"
                  % (label, preset, over, verdict(over <= MOST_OVER_FLOOR) + ";", factor, verdict(factor >= least)))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    # A failure is one line and exit 1; a signal ends every process the bench started.
    sys.exit(qvrunner.main_guard(bench, sys.argv[1:]))
