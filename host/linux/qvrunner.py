#!/usr/bin/env python3
"""Many qvhost processes at once, for ./qv render and ./qv soak: a queue of jobs that a fixed
number of slots take from, each job's processes in a process group of their own, one progress
bar, and a run that ends whole: a failed job or a signal ends every child, and the work folder
goes whatever happens.
"""
import argparse
import contextlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import qvnames

POLL_SECONDS = 0.05  # a free slot waits at most this long for its next job
STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


class Problem(Exception):
    """Ends the run with one line naming the cause."""


class BadCommandLine(Problem):
    """A Problem of the command line itself: exit 2."""


class Stopped(Exception):
    """A signal asked the run to end."""


_held = {"depth": 0, "pending": False}


def _stop(number, frame):
    if _held["depth"]:
        _held["pending"] = True
    else:
        raise Stopped()


@contextlib.contextmanager
def signals_held():
    """A signal that arrives here takes effect when the block is over: a child is never
    started without being recorded, and a clean-up is never cut short."""
    _held["depth"] += 1
    try:
        yield
    finally:
        _held["depth"] -= 1
    if not _held["depth"] and _held["pending"]:
        _held["pending"] = False
        raise Stopped()


def number_option(option, low, high, whole=True):
    """An argparse type for an option's number from low to high, refused in one line naming it."""
    kind = "a whole number" if whole else "a number"

    def value(text):
        try:
            number = int(text, 10) if whole else float(text)
        except ValueError:
            number = None
        if number is None or not low <= number <= high:
            raise argparse.ArgumentTypeError("%s '%s' is not %s from %s to %s" % (option, text, kind, low, high))
        return number
    return value


@contextlib.contextmanager
def work_folder(parent, prefix):
    """A folder of this run's own inside parent (beside its results, so that the final rename
    stays on one file system), removed at the end with any folder made for it that is empty."""
    made, probe = [], os.path.abspath(parent)
    while not os.path.exists(probe):
        made.append(probe)
        probe = os.path.dirname(probe)
    try:
        os.makedirs(parent, exist_ok=True)
        folder = tempfile.mkdtemp(prefix=prefix, dir=os.path.abspath(parent))
    except OSError as e:
        raise Problem("folder %s cannot be written: %s" % (parent, e.strerror))
    try:
        yield folder
    finally:
        with signals_held():
            shutil.rmtree(folder, ignore_errors=True)
            for path in made:
                try:
                    os.rmdir(path)
                except OSError:
                    break


def last_line(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = [l.strip() for l in f if l.strip()]
    except OSError:
        return ""
    return lines[-1] if lines else ""


class Job:
    """A piece of work done by one or more processes that run at once (qvhost into ffmpeg).
    Subclasses start them in start(), count what they have made in done, and may check their
    result in finished()."""
    total = 1
    done = 0
    ok_codes = (0,)      # exit statuses that are results, not failures
    codes = None         # its processes' exit statuses, once they have all ended
    log = None           # where its processes write their messages
    user_paths = ()      # the user's spellings of paths its messages may name
    stand_ins = None     # {a file made in place of the user's: the user's spelling}

    def __init__(self):
        self.processes = []

    def label(self):
        raise NotImplementedError

    def start(self, runner):
        raise NotImplementedError

    def update(self):
        """Counts progress from what the job has written so far."""

    def finished(self):
        """Called once its processes have all ended well."""

    def cause(self, process):
        """Why a process failed, in one line."""
        code = process.returncode
        # A killed process says nothing of it: its log's last line would be older news.
        if code < 0:
            return "killed by signal %d" % -code
        said = last_line(self.log) if self.log else ""
        said = said[len("qvhost: "):] if said.startswith("qvhost: ") else said
        return qvnames.user_words(said, self.user_paths, self.stand_ins) or "exit status %d" % code


class ProgressBar:
    def __init__(self, total, what="frames"):
        self.total, self.what = total, what
        self.start = time.monotonic()
        self.shown = sys.stderr.isatty()

    def update(self, done):
        if not self.shown:
            return
        elapsed = time.monotonic() - self.start
        left = "%d s left" % round(elapsed * (self.total - done) / done) if done else "starting"
        filled = 30 * done // max(1, self.total)
        sys.stderr.write("\rqv: [%s%s] %d/%d %s, %s   " % ("#" * filled, "-" * (30 - filled), done, self.total,
                                                        self.what, left))
        sys.stderr.flush()

    def end(self):
        """Leaves the bar's line; a message after it starts on a line of its own."""
        if self.shown:
            sys.stderr.write("\n")
            self.shown = False


class Runner:
    """Every child process of a run, so that any failure or signal ends them all."""

    def __init__(self, env=None):
        self.env = env
        self.processes = []

    def spawn(self, job, command, **kwargs):
        """A child in a process group of its own: the terminal's Ctrl-C reaches only us, and
        ending the group ends whatever the child started (Wine's loader and its program)."""
        with signals_held():
            process = subprocess.Popen(command, env=self.env, start_new_session=True, **kwargs)
            self.processes.append(process)
            if job is not None:
                job.processes.append(process)
        return process

    def end_all(self):
        with signals_held():
            self._end_all()

    def _end_all(self):
        for process in self.processes:
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        for process in self.processes:
            process.wait()

    def run(self, jobs, slots, progress=None, measure=None, background=()):
        """Runs the jobs in their order, at most slots at once, a job starting as soon as a slot
        is free; background jobs start first and hold no slot. Raises Problem naming the first
        job that failed, after every child has ended. measure(), when given, updates the jobs'
        done counts instead of their own update()."""
        waiting = list(jobs)
        running = []
        every = list(background) + waiting
        try:
            for job in background:
                job.start(self)
                running.append(job)
            while waiting or running:
                while waiting and sum(1 for j in running if j not in background) < slots:
                    job = waiting.pop(0)
                    job.start(self)
                    running.append(job)
                if measure:
                    measure()
                else:
                    for job in running:
                        job.update()
                if progress:
                    progress.update(sum(j.done for j in every if j not in background))
                for job in list(running):
                    codes = [p.poll() for p in job.processes]
                    failed = [p for p in job.processes if p.returncode not in (None,) + tuple(job.ok_codes)]
                    if failed:
                        # A process killed by a signal is the cause; the others only saw it go.
                        failed.sort(key=lambda p: p.returncode >= 0)
                        raise Problem("%s failed: %s" % (job.label(), job.cause(failed[0])))
                    if None not in codes:
                        job.codes = codes
                        running.remove(job)
                        job.finished()
                        job.done = job.total
                if waiting or running:
                    time.sleep(POLL_SECONDS)
            if progress:
                progress.update(sum(j.done for j in every if j not in background))
        finally:
            if progress:
                progress.end()
            self.end_all()


def main_guard(run, argv):
    """Runs run(argv) as a command: a Problem is its one line and exit 1, and SIGINT, SIGTERM
    or SIGHUP is "qv: stopped" and 130, with every child ended and the work folders gone."""
    for number in STOP_SIGNALS:
        signal.signal(number, _stop)
    try:
        return run(argv)
    except Stopped:
        # A second signal (Ctrl-C reaches us and ./qv, which sends TERM) changes nothing now.
        for number in STOP_SIGNALS:
            signal.signal(number, signal.SIG_IGN)
        print("qv: stopped", file=sys.stderr)
        return 130
    except Problem as problem:
        print("qv: %s" % problem, file=sys.stderr)
        return 1
