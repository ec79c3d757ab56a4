#!/usr/bin/env python3
"""./qv bench render: the wait a user has for ./qv render, against what the drawing alone costs.

For each plug-in and for both together, the whole `./qv render SOUND` command as a user types
it (./qv itself, with its package and build checks, its display, Wine prefix and server, and its
teardown), and its floor: the same pieces, cut and queued as the render cuts and queues them,
each drawn by `qvhost render --draw-only` with nothing read back, encoded, joined or put on a
sheet. ffmpeg's showcqt making the same kind of video from the same track is the reference row.
The rows are taken in turns over the runs, the load read before each; min and median of each.
The render writes the wall time of its steps (QV_RENDER_PHASES), so ./qv's own time (the whole
command less the pieces, the joins and the sheets) is a row of its own, beside the join and the
sheet, and a render of one frame. The machine's CPU seconds during the floor and the render
show what bounds the ratio: the render's CPU spread over every core, against the floor's wall,
is as short as the render could be on this machine.

    render_bench.py [SOUND] [--runs N] [--size WxH]      (the demo track without SOUND)
"""
import argparse
import json
import os
import shutil
import statistics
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
import sound_formats  # noqa: E402

FPS = 60
PRESET = "veryfast"
CORES = render.cores()
CASES = [(qvnames.title_of(name), [name]) for name in qvnames.ALL_PLUGINS] + [("both", qvnames.ALL_PLUGINS)]
# What the wait is held to.
MOST_OVER_FLOOR, MOST_OWN_SECONDS, MOST_ONE_FRAME_SECONDS, MOST_ENDS_APART = 1.3, 1.0, 1.5, 1.0


def showcqt_options(size):
    return ["-filter_complex", "[0:a]showcqt=s=%s:r=%d[v]" % (size, FPS), "-map", "[v]", "-map", "0:a",
            "-c:v", "libx264", "-preset", PRESET, "-crf", "20", "-pix_fmt", "yuv420p",
            "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart"]


def machine_cpu():
    """The machine's busy CPU seconds so far (user, nice, system, interrupts). The render's
    Wine processes are not all our children (Wine starts its server and services on its own),
    so the machine's count is the one that holds them all; others' work on a shared machine
    is in it too, which the load beside each row shows."""
    with open("/proc/stat") as f:
        user, nice, system, _idle, _iowait, irq, softirq = (int(v) for v in f.readline().split()[1:8])
    return (user + nice + system + irq + softirq) / os.sysconf("SC_CLK_TCK")


def timed(work):
    """Wall seconds of work(), which waits for every process it starts, and the machine's CPU
    seconds meanwhile."""
    cpu, start = machine_cpu(), time.monotonic()
    work()
    return time.monotonic() - start, machine_cpu() - cpu


def run_command(command, env=None):
    with subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          text=True, env=env) as child:
        try:
            _, error = child.communicate()
        except BaseException:
            child.terminate()  # ./qv and render.py end every process of their own on TERM
            child.wait()
            raise
    if child.returncode != 0:
        lines = error.strip().splitlines()
        raise qvrunner.Problem("%s failed: %s" % (" ".join(command[:4]),
                                                  lines[-1] if lines else "exit %d" % child.returncode))


def users_environment(phases):
    """The environment a user runs ./qv in: the build's own prefix and the user's display, not
    the ones this bench runs in; and the file the render writes its steps to."""
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WINEPREFIX")}
    if os.environ.get("QV_USER_DISPLAY"):
        env["DISPLAY"] = os.environ["QV_USER_DISPLAY"]
    env["WINEPREFIX"] = os.path.join(qvnames.BUILD, "wineprefix")
    env[render.PHASES_VARIABLE] = phases
    return env


def qv_render(sound, out, names, size, phases, extra=()):
    """The whole command, as typed; returns the steps the render wrote of itself."""
    command = [os.path.join(qvnames.ROOT, "qv"), "render", sound, "--out", out, "--size", size, "--fps", str(FPS),
               "--preset", PRESET] + list(extra)
    if len(names) == 1:
        command += ["--plugin", names[0]]
    if os.path.exists(phases):
        os.remove(phases)

    def work():
        run_command(command, users_environment(phases))
    wall, cpu = timed(work)
    with open(phases) as f:
        steps = [json.loads(line) for line in f if line.strip()]
    return wall, cpu, steps[-1]


def start_draw_host(runner, plugin, wav, options, work, name):
    """A PieceHost that draws its pieces only, nothing read back, written or encoded."""
    files = render_encode.piece_files(work, "floor-" + name, False)
    with open(files["log"], "w") as log:
        host = runner.spawn(None, render_encode.host_command(plugin, wav, ["--draw-only"], options),
                            stdin=subprocess.PIPE, stdout=log, stderr=log)
    return render_encode.PieceHost(plugin, host, files, continues=True)


class DrawPiece(render_encode.TimedPiece):
    """One piece of the render, drawn and finished, nothing read back; drawn as the render draws
    its pieces, by a host of the pool's where one reaches it."""

    def __init__(self, piece, start, pool, scale):
        super().__init__(piece, None, pool, scale)
        self.start_host = start
        self.total = piece.frames

    def label(self):
        return "%s frames %d-%d, drawn only" % (self.piece.plugin.name, self.piece.first, self.piece.last)

    def start(self, runner):
        self.share_of(self.take_host(lambda: self.start_host(self.piece.plugin, self.name)), self.all_drawn)

    def all_drawn(self):
        """What its host says: every frame of its piece drawn and finished."""
        self.read_times(time.monotonic())
        return self.times.drawn[0] >= self.piece.frames


def floor(wav, work, names, size):
    """The render's pieces of these plug-ins, cut and queued as the render cuts and queues them,
    and planned again as the render does by what they take as they draw, each drawn only."""
    options = ["--size", size, "--fps", str(FPS)]
    plugins = [render.built_plugin(name) for name in names]
    plan = render_encode.qvhost_plan(plugins[0], wav, options)
    slots, cores = render.pieces_at_once(None, plugins, plan.pixels)
    pieces = render_plan.pieces_of_stretch(plugins, plan.first, plan.last, slots, plan.pixels, True)
    runner = qvrunner.Runner(render_encode.piece_environment(slots, len(pieces), cores))
    scale = plan.pixels / render_plan.REFERENCE_PIXELS
    pool = render_encode.HostPool(runner, scale, lambda job: watch.jobs.remove(job))

    def start(plugin, name):
        return start_draw_host(runner, plugin, wav, options, work, name)

    def make_jobs(pieces, replaced=()):
        return [DrawPiece(piece, start, pool, scale) for piece in pieces]
    watch = render_encode.CostWatch(make_jobs(pieces), slots, plan.pixels, make_jobs, True)
    return timed(lambda: runner.run(list(watch.jobs), slots, replan=pool.replanning(watch)))


def sound_seconds(wav):
    """The WAV's length as qvhost reads it; the floor's qvhost draws over the file itself."""
    facts, refusal = sound_formats.qvhost_reading(wav)
    if not facts:
        raise qvrunner.Problem("%s is no WAV that qvhost reads as it is: %s" % (wav, refusal))
    return facts.seconds


class Table:
    """Every figure of every run under its row's name, printed as it comes, then min and median."""

    def __init__(self):
        self.rows = {}

    def add(self, run, label, value, unit, load):
        self.rows.setdefault(label, (unit, []))[1].append(value)
        print("  run %d  %-52s %9.2f %-3s load %5.1f" % (run, label, value, unit, load))
        sys.stdout.flush()

    def low(self, label):
        return min(self.rows[label][1])

    def middle(self, label):
        return statistics.median(self.rows[label][1])

    def summary(self):
        print("\n%-52s %9s %9s %s" % ("", "min", "median", "(of every run)"))
        for label, (unit, values) in self.rows.items():
            print("%-52s %9.2f %9.2f %s" % (label, min(values), statistics.median(values), unit))


def verdict(met):
    return "met" if met else "NOT MET"


def one_run(run, table, wav, sound, work, size):
    seconds = sound_seconds(wav)
    wall, _ = timed(lambda: run_command(["ffmpeg", "-loglevel", "error", "-nostdin", "-y", "-i", wav] +
                                        showcqt_options(size) + [os.path.join(work, "cqt.mp4")]))
    table.add(run, "showcqt (ffmpeg), x real", seconds / wall, "x", os.getloadavg()[0])
    out, phases = os.path.join(work, "out"), os.path.join(work, "phases.jsonl")
    for label, names in CASES:
        load = os.getloadavg()[0]
        floor_wall, floor_cpu = floor(wav, work, names, size)
        table.add(run, "%s, floor (drawn only)" % label, floor_wall, "s", load)
        table.add(run, "%s, floor's CPU (the machine's)" % label, floor_cpu, "s", load)
        load = os.getloadavg()[0]
        wall, cpu, steps = qv_render(sound, out, names, size, phases)
        shutil.rmtree(out, ignore_errors=True)
        own = wall - steps["pieces"] - steps["finish"]
        table.add(run, "%s, ./qv render" % label, wall, "s", load)
        table.add(run, "%s, ./qv render's CPU (the machine's)" % label, cpu, "s", load)
        table.add(run, "%s, ./qv render / floor" % label, wall / floor_wall, "x", load)
        table.add(run, "%s, ./qv render's CPU / floor's" % label, cpu / floor_cpu, "x", load)
        # What the cores allow: the render's CPU spread over all of them, against the floor's wall.
        table.add(run, "%s, its CPU on every core / floor" % label, cpu / CORES / floor_wall, "x", load)
        table.add(run, "%s, ./qv's own (whole less pieces, joins, sheets)" % label, own, "s", load)
        table.add(run, "%s, of which outside render.py" % label, wall - steps["render_py"], "s", load)
        table.add(run, "%s, the processes' last ends apart" % label, steps["spread"], "s", load)
        for name in names:
            table.add(run, "%s, join of %s" % (label, name), steps["join " + name], "s", load)
            table.add(run, "%s, sheet of %s" % (label, name), steps["sheet " + name], "s", load)
    load = os.getloadavg()[0]
    wall, _, _ = qv_render(sound, out, ["Gauge_Vortane"], size, phases, ["--frames", "0-0"])
    shutil.rmtree(out, ignore_errors=True)
    table.add(run, "one frame of Vortane, ./qv render", wall, "s", load)


def bench(argv):
    parser = argparse.ArgumentParser(prog="./qv bench render")
    parser.add_argument("sound", nargs="?", help="a WAV file (default: the demo track)")
    parser.add_argument("--runs", type=qvrunner.number_option("--runs", 1, 9), default=3)
    parser.add_argument("--size", default="1280x720")
    o = parser.parse_args(argv)
    work = tempfile.mkdtemp(prefix="qv-render-bench-")
    try:
        wav = o.sound and os.path.abspath(o.sound)
        if not wav:
            wav = os.path.join(work, "demo-track.wav")
            run_command(["wine", qvnames.QVHOST, "sound", qvnames.winpath(wav)])
        print("./qv render of %s (%.1f s) at %s, %d fps, x264 %s crf 20; %d cores; the machine is shared, so "
              "the load is read before each row" % (o.sound or "the demo track", sound_seconds(wav), o.size, FPS,
                                                    PRESET, CORES))
        table = Table()
        for run in range(1, o.runs + 1):
            one_run(run, table, wav, wav, work, o.size)
        table.summary()
        print("\ngoals (on the median): ./qv render at most %.1f of its floor; ./qv's own at most %.1f s; the "
              "processes' last ends at most %.1f s apart; one frame at most %.1f s"
              % (MOST_OVER_FLOOR, MOST_OWN_SECONDS, MOST_ENDS_APART, MOST_ONE_FRAME_SECONDS))
        for label, _ in CASES:
            over, own, apart = (table.middle("%s, %s" % (label, row)) for row in (
                "./qv render / floor", "./qv's own (whole less pieces, joins, sheets)",
                "the processes' last ends apart"))
            bound = table.middle("%s, its CPU on every core / floor" % label)
            print("  %-16s %.2f of the floor: %-8s ./qv's own %.2f s: %-8s ends %.2f s apart: %-8s "
                  "(its CPU on every core alone: %.2f of the floor)"
                  % (label, over, verdict(over <= MOST_OVER_FLOOR) + ";", own, verdict(own <= MOST_OWN_SECONDS) + ";",
                     apart, verdict(apart <= MOST_ENDS_APART) + ";", bound))
        one = table.middle("one frame of Vortane, ./qv render")
        print("  one frame        %.2f s: %s" % (one, verdict(one <= MOST_ONE_FRAME_SECONDS)))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    # A failure is one line and exit 1; a signal ends every process the bench started.
    sys.exit(qvrunner.main_guard(bench, sys.argv[1:]))
