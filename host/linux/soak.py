#!/usr/bin/env python3
"""./qv soak: each plug-in drawn by `qvhost soak` for a simulated hour (or --seconds), all at
once, with one progress bar. Each table goes to out/soak-NAME.txt when its soak is over and is
printed then; the exit status is 1 when any soak found growth. Run by ./qv inside the
environment it sets up; `--check` checks the command line and the files alone.
"""
import argparse
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qvnames  # noqa: E402
from qvrunner import BadCommandLine, Job, Problem, ProgressBar, Runner, main_guard, signals_held, work_folder  # noqa: E402
from render_sounds import as_wav, check_sound  # noqa: E402

SOAK_GREW = 4  # qvhost soak's verdict that something grew: a result, not a failure
PASSED_ON = ("--seconds", "--fps", "--every", "--warm-up", "--tolerance", "--clock-start", "--background")


class Parser(argparse.ArgumentParser):
    def error(self, message):
        match = re.match(r"argument (\S+): expected one argument$", message)
        raise BadCommandLine("%s needs a value" % match.group(1) if match else message)


def parse_options(args):
    p = Parser(prog="./qv soak", allow_abbrev=False,
               description="Each plug-in for a simulated hour through qvhost soak, all at once.")
    p.add_argument("plugins", nargs="*", metavar="PLUGIN", help="vortane, sallowmere or a DLL's path (default: both)")
    p.add_argument("--sound", help="a sound file to loop (default: the demo track)")
    p.add_argument("--size", default="320x240", help="WxH (default: 320x240)")
    p.add_argument("--out", default=os.path.join(qvnames.ROOT, "out"), help="the tables' folder (default: out/)")
    p.add_argument("--check", action="store_true", help="check the command line and files only")
    for name in PASSED_ON:
        p.add_argument(name, dest="host_" + name[2:].replace("-", "_"), metavar="VALUE", help="as qvhost soak's")
    o, unknown = p.parse_known_args(args)
    for word in unknown:
        raise BadCommandLine(("unknown soak option %s" if word.startswith("-") else "unexpected argument %s") % word)
    o.host_options = []
    for name in PASSED_ON:
        value = getattr(o, "host_" + name[2:].replace("-", "_"))
        if value is not None:
            o.host_options += [name, value]
    o.dlls = []
    for word in o.plugins or qvnames.ALL_PLUGINS:
        name = qvnames.plugin_named(word)
        if name:
            o.dlls.append(qvnames.built_dll(name))
        elif os.path.isfile(word):
            o.dlls.append(word)
        else:
            raise Problem("no plug-in %s (%s or a DLL's path)" % (word, qvnames.PLUGIN_WORDS))
    if o.sound is not None and not os.path.isfile(o.sound):
        raise Problem("sound file %s does not exist" % o.sound)
    return o


def dll_name(dll):
    return os.path.splitext(os.path.basename(dll))[0]


class Soak(Job):
    ok_codes = (0, SOAK_GREW)

    def __init__(self, o, dll, sound, work):
        super().__init__()
        self.o, self.dll, self.sound = o, dll, sound
        self.name = dll_name(dll)
        self.log = os.path.join(work, "soak-%s.txt" % self.name)
        self.table = os.path.join(o.out, "soak-%s.txt" % self.name)
        self.user_paths = [p for p in (dll, o.sound) if p]
        self.total = 0  # from the table's first line

    def label(self):
        return "the soak of %s (frame %d)" % (self.name, self.done)

    def start(self, runner):
        print("qv: soaking %s at %s: %s" % (self.name, self.o.size, self.table), file=sys.stderr)
        command = ["wine", qvnames.QVHOST, "soak", qvnames.winpath(self.dll)]
        command += [qvnames.winpath(self.sound)] if self.sound else []
        with open(self.log, "w") as log:
            runner.spawn(self, command + self.o.host_options + ["--size", self.o.size], stdin=subprocess.DEVNULL,
                         stdout=log, stderr=log)

    def update(self):
        try:
            with open(self.log, errors="replace") as f:
                text = f.read()
        except OSError:
            return
        match = re.search(r"^soak: .*?, (\d+) frames", text, re.M)
        if match:
            self.total = int(match.group(1))
        rows = re.findall(r"^\s*(\d+)\s+[0-9.]+\s+[0-9.]+\s", text, re.M)
        if rows:
            self.done = min(self.total, int(rows[-1]))

    def finished(self):
        self.update()
        with signals_held():
            os.replace(self.log, self.table)


class SoakProgress(ProgressBar):
    """The bar's total is known once each soak has printed its length."""

    def __init__(self, jobs):
        super().__init__(1)
        self.jobs = jobs

    def update(self, done):
        self.total = max(1, sum(job.total for job in self.jobs))
        super().update(done)


def run(argv):
    try:
        o = parse_options(argv)
    except BadCommandLine as problem:
        print("qv: %s" % problem, file=sys.stderr)
        return 2
    if o.check:
        return 0
    with work_folder(o.out, ".qv-soak-") as work:
        sound = None
        if o.sound:
            # qvhost reads WAV files; anything else becomes one first.
            check_sound(o.sound)
            sound = as_wav(o.sound, work)
        jobs = [Soak(o, dll, sound, work) for dll in o.dlls]
        Runner().run(jobs, len(jobs), SoakProgress(jobs))
    for job in jobs:
        with open(job.table, errors="replace") as f:
            sys.stdout.write(f.read())
    sys.stdout.flush()
    return 1 if any(job.codes != [0] for job in jobs) else 0


def main(argv):
    return main_guard(run, argv)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
