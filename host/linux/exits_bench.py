#!/usr/bin/env python3
"""How qvhost ends on a busy machine, and what Mesa's shader disk cache costs or saves at start-up.

    ./qv bench exits load [--runs 40] [--busy 45] [--rounds 1] [--build OTHER_BUILD]
        ROUNDS rounds of RUNS short `qvhost render --draw-only` at once beside BUSY busy loops:
        how many ended 0, and the exit status of every other one
    ./qv bench exits cache [--runs 8]
        the wall time of one short render, RUNS times each with the shader disk cache on and
        with MESA_SHADER_CACHE_DISABLE=true, one after the other: min and median of each

./qv runs it in a display, prefix and Wine server of its own run. A measurement, not a test:
nothing is asserted; read the figures.
"""
import argparse
import contextlib
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

FRAMES = "0-9"


def render_command(build):
    return ["wine", os.path.join(build, "bin", "qvhost.exe"), "render", os.path.join(build, "bin", "Gauge_Vortane.dll"),
            "--draw-only", "--frames", FRAMES, "--size", "160x120", "--no-progress"]


@contextlib.contextmanager
def busy_loops(count):
    loops = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(count)]
    try:
        yield
    finally:
        for loop in loops:
            loop.kill()
            loop.wait()


def load(build, env, runs, busy, rounds):
    statuses = []
    with busy_loops(busy):
        for round_number in range(rounds):
            with tempfile.TemporaryDirectory() as logs:
                processes = []
                for i in range(runs):
                    log = open(os.path.join(logs, "%d.log" % i), "w")
                    processes.append((subprocess.Popen(render_command(build), env=env, stdin=subprocess.DEVNULL,
                                                       stdout=subprocess.DEVNULL, stderr=log), log))
                for process, log in processes:
                    statuses.append(process.wait())
                    log.close()
            print("round %d: load %.0f, %d of %d ended 0" % (round_number + 1, os.getloadavg()[0],
                  sum(1 for s in statuses[-runs:] if s == 0), runs), flush=True)
    others = sorted(set(s for s in statuses if s != 0))
    print("%d of %d qvhost runs ended 0; other statuses: %s" % (statuses.count(0), len(statuses),
          ", ".join("%d (x%d)" % (s, statuses.count(s)) for s in others) or "none"))


def one_render_seconds(build, env):
    start = time.monotonic()
    subprocess.run(render_command(build), env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)
    return time.monotonic() - start


def cold_cache_seconds(build, env):
    """A render that finds the cache empty, as the first run on a machine does."""
    with tempfile.TemporaryDirectory(prefix="qv-shader-cache-") as empty:
        return one_render_seconds(build, dict(env, XDG_CACHE_HOME=empty))


def cache(build, env, runs):
    with tempfile.TemporaryDirectory(prefix="qv-shader-cache-") as kept:
        warm = dict(env, XDG_CACHE_HOME=kept)
        one_render_seconds(build, warm)  # fills the cache: the warm runs below all find it filled
        off = dict(env, MESA_SHADER_CACHE_DISABLE="true")
        times = {"cache on, warm": [], "cache on, cold": [], "cache off": []}
        for _ in range(runs):  # interleaved, so that the machine's load falls on each alike
            times["cache on, warm"].append(one_render_seconds(build, warm))
            times["cache on, cold"].append(cold_cache_seconds(build, env))
            times["cache off"].append(one_render_seconds(build, off))
    print("load %.0f; %d runs each of a %s-frame render at 160x120:" % (os.getloadavg()[0], runs, FRAMES))
    for name, seconds in times.items():
        print("  %-15s min %.3f s, median %.3f s" % (name, min(seconds), statistics.median(seconds)))
    for name in ("cache on, warm", "cache on, cold"):
        print("  median off / %s: %.2f" % (name[len("cache "):], statistics.median(times["cache off"]) /
                                           statistics.median(times[name])))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("what", choices=("load", "cache"))
    parser.add_argument("--runs", type=int, default=None)
    parser.add_argument("--busy", type=int, default=45)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--build", help="another build's qvhost and plug-in (an older one, to compare)")
    args = parser.parse_args()
    build, env = args.build or os.environ["QV_BUILD"], dict(os.environ)
    if args.what == "load":
        load(build, env, args.runs or 40, args.busy, args.rounds)
    else:
        cache(build, env, args.runs or 8)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, signal.default_int_handler)
    main()
