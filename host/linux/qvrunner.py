#!/usr/bin/env python3
"""Many qvhost processes at once, for ./qv render and ./qv soak: a queue of jobs that a fixed
number of slots take from, each job's processes in a process group of their own, one progress
bar, and a run that ends whole: a failed job or a signal ends every child, and the work folder
goes whatever happens.
"""
import argparse
import contextlib
import fcntl
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import qvnames

POLL_SECONDS = 0.05  # a free slot waits at most this long for its next job
SETTLE_SECONDS = 1.0  # how long a job's processes are given to end once one of them has failed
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
        _stopping()


def _stopping():
    # A second signal (Ctrl-C reaches us and ./qv, which sends TERM) changes nothing from the
    # first on: raised again on its heels, it would cut short the ending of every child.
    for number in STOP_SIGNALS:
        signal.signal(number, signal.SIG_IGN)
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
        _stopping()


class CommandLineParser(argparse.ArgumentParser):
    """argparse whose every complaint is one line of ours, raised as BadCommandLine (exit 2).
    value_forms: {option: what its value is}, said when the value is missing; unknown_option:
    the line for an option it does not know, with the option in it."""

    def __init__(self, *args, value_forms=None, unknown_option="unknown option %s", **kwargs):
        super().__init__(*args, **kwargs)
        self.value_forms = value_forms or {}
        self.unknown_option = unknown_option

    def error(self, message):
        raise BadCommandLine(plain_error(message, self.value_forms, self.unknown_option))

    def exit(self, status=0, message=None):
        if message:
            sys.stderr.write(message)
        sys.exit(status)


def plain_error(message, value_forms, unknown_option):
    """argparse's wording as qvhost words the same fault."""
    match = re.match(r"argument (\S+?)(?:/\S+)?: expected one argument$", message)
    if match:
        option = match.group(1)
        return "%s needs a value" % option + (": " + value_forms[option] if option in value_forms else "")
    match = re.match(r"unrecognized arguments: (.*)$", message)
    if match:
        word = match.group(1).split()[0]
        return (unknown_option if word.startswith("-") and word != "-" else "unexpected argument %s") % word
    match = re.match(r"argument (\S+?): (.*)$", message)
    if match:
        return match.group(2)
    return message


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


def process_alive(pid):
    """Running: a process that was killed has ended, even while its parent has yet to reap it."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def remove_dead_runs_folders(parent, prefix):
    """What a run killed before its clean-up left in parent: its work folders are named by its
    PID, and only those whose process is gone are removed (never a run's that still works)."""
    for name in os.listdir(parent):
        pid = name[len(prefix):].split("-", 1)[0]
        if name.startswith(prefix) and pid.isdigit() and not process_alive(int(pid)):
            shutil.rmtree(os.path.join(parent, name), ignore_errors=True)


FULL_DISK_BYTES = 1024 * 1024  # less than this left after a failure: the disk was the cause


def free_bytes(folder):
    try:
        stat = os.statvfs(folder)
    except OSError:
        return None
    return stat.f_bavail * stat.f_frsize


@contextlib.contextmanager
def held_folder(folder):
    """The folder for this run alone while the block runs: a second run into it at once is
    refused, never two runs each saying it made the same file. The lock is the folder's own
    (flock on it), so it leaves nothing behind and goes with the process however it ends."""
    fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            raise Problem("folder %s is in use by another run at once: wait for it to end or choose another" % folder)
        yield
    finally:
        os.close(fd)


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
    except OSError as e:
        raise Problem("folder %s cannot be written: %s" % (parent, e.strerror))
    with held_folder(parent):
        try:
            remove_dead_runs_folders(parent, prefix)
            folder = tempfile.mkdtemp(prefix="%s%d-" % (prefix, os.getpid()), dir=os.path.abspath(parent))
        except OSError as e:
            raise Problem("folder %s cannot be written: %s" % (parent, e.strerror))
        try:
            yield folder
        except (Problem, OSError) as e:
            # A full disk shows only as a tool's odd complaint (a short file, a write error).
            free = free_bytes(folder)
            if free is not None and free < FULL_DISK_BYTES:
                raise Problem("the disk of %s is full (%d KB free): %s" % (parent, free // 1024,
                                                                          e.strerror if isinstance(e, OSError) else e))
            raise
        finally:
            with signals_held():
                shutil.rmtree(folder, ignore_errors=True)
                for path in made:
                    try:
                        os.rmdir(path)
                    except OSError:
                        break


def settled(processes, seconds):
    """The processes' exit statuses once all have ended or seconds have gone by (None for those
    still running), a stop signal taking effect within POLL_SECONDS."""
    deadline = time.monotonic() + seconds
    while True:
        with signals_held():
            codes = [p.poll() for p in processes]
        if None not in codes or time.monotonic() >= deadline:
            return codes
        time.sleep(POLL_SECONDS)


def waited(process):
    """The process's exit status once it ends, a stop signal taking effect within POLL_SECONDS.
    A wait that blocks hears no signal the kernel hands to another thread (a reader of the
    child's output), and a Stopped raised inside Popen's own wait can leave its lock taken."""
    while True:
        with signals_held():
            try:
                return process.wait(timeout=POLL_SECONDS)
            except subprocess.TimeoutExpired:
                pass


class WineOutput:
    """A Wine program started with its standard output and error going to files, and
    result(): (exit status, output, errors) once it has ended. Files, not pipes: the first
    program of a Wine server may start Wine's services, which outlive it holding its handles,
    and a pipe would not end before they do. Its output is UTF-8, and a name it could not spell
    never ends our run. With a runner, the program is a child of the run: a signal ends it too."""

    def __init__(self, command, runner=None):
        self.out, self.errors = tempfile.TemporaryFile(), tempfile.TemporaryFile()
        streams = dict(stdin=subprocess.DEVNULL, stdout=self.out, stderr=self.errors)
        try:
            self.process = runner.spawn(None, command, **streams) if runner else subprocess.Popen(command, **streams)
        except BaseException:
            self.close()
            raise

    def said_so_far(self):
        """What it has written on standard output so far (read where it is, so that the
        program's own writing goes on at its end)."""
        return os.pread(self.out.fileno(), 1 << 16, 0).decode("utf-8", errors="replace")

    def ended(self):
        with signals_held():
            return self.process.poll() is not None

    def result(self):
        try:
            code = waited(self.process)
            said = []
            for f in (self.out, self.errors):
                f.seek(0)
                said.append(f.read().decode("utf-8", errors="replace"))
            return (code,) + tuple(said)
        finally:
            self.close()

    def close(self):
        self.out.close()
        self.errors.close()


def last_line(path, chatter=()):
    """The last line of a log that says something, lines that begin with one of chatter aside."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = [l.strip() for l in f if l.strip() and not l.startswith(tuple(chatter))]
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
    chatter = ()         # beginnings of its log's lines that report progress, never a cause

    def __init__(self):
        self.processes = []
        self.drawn_again = False

    def again(self):
        """Ready to start once more, from nothing."""
        self.processes = []
        self.done = 0
        self.drawn_again = True

    def label(self):
        raise NotImplementedError

    def start(self, runner):
        raise NotImplementedError

    def update(self):
        """Counts progress from what the job has written so far."""

    def finished(self):
        """Called once its processes have all ended well."""

    def news(self):
        """Lines the user should see now, once each (none by default)."""
        return []

    def holds_slot(self):
        """Whether it still takes its slot: a job whose heavy part is done may let the next
        start while its last process ends."""
        return True

    def may_start(self, waiting):
        """Whether it may take a free slot now, with waiting the jobs in the queue; a job that
        would rather wait gives the slot to the next (it starts anyway once nothing runs)."""
        return True

    def cause(self, process):
        """Why a process failed, in one line."""
        code = process.returncode
        # A killed process says nothing of it: its log's last line would be older news.
        if code < 0:
            return "killed by signal %d" % -code
        said = last_line(self.log, self.chatter) if self.log else ""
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

    def say(self, line):
        """A line of its own between the bar's updates."""
        sys.stderr.write(("\n" if self.shown else "") + "qv: " + line + "\n")
        sys.stderr.flush()

    def end(self):
        """Leaves the bar's line; a message after it starts on a line of its own."""
        if self.shown:
            sys.stderr.write("\n")
            self.shown = False


GROUP_WATCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "group_watch.py")


class Runner:
    """Every child process of a run, so that any failure or signal ends them all."""

    def __init__(self, env=None):
        self.env = env
        self.processes = []
        # Each child's group watches the read end; only this process holds the write end (it is
        # not inherited), so the groups go when this process does, even by SIGKILL.
        self.alive = None

    def spawn(self, job, command, **kwargs):
        """A child in a process group of its own: the terminal's Ctrl-C reaches only us, and
        ending the group ends whatever the child started (Wine's loader and its program)."""
        with signals_held():
            if self.alive is None:
                self.alive = os.pipe()
            watched = [sys.executable, "-S", GROUP_WATCH, str(self.alive[0])] + list(command)
            process = subprocess.Popen(watched, env=self.env, start_new_session=True, pass_fds=(self.alive[0],),
                                       **kwargs)
            self.processes.append(process)
            if job is not None:
                job.processes.append(process)
        return process

    def end(self, processes):
        """Some of its children ended at once, their process groups with them."""
        with signals_held():
            self._end(processes)

    def end_all(self):
        with signals_held():
            self._end_all()

    def _end_all(self):
        self._end(self.processes)
        if self.alive is not None:
            for fd in self.alive:
                os.close(fd)
            self.alive = None

    @staticmethod
    def _end(processes):
        for process in processes:
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        for process in processes:
            process.wait()

    def draw_again(self, job, cause, progress):
        """A job whose process was killed from outside (a signal: the machine, not its input)
        starts again once, from the front of the queue; the second time its failure counts."""
        self.end(job.processes)
        (progress or ProgressBar(0)).say("%s %s: drawing it again" % (job.label(), cause))
        job.again()

    def run(self, jobs, slots, progress=None, measure=None, background=(), part=None, replan=None, beside=0):
        """Runs the jobs in their order, at most slots at once, a job starting as soon as a slot
        is free; background jobs start first and hold no slot. Raises Problem naming the first
        job that failed, after every child has ended. measure(), when given, updates the jobs'
        done counts instead of their own update(). part(job), when given, names the part of the
        work a job belongs to (one plug-in's video): a failure then ends only its part's jobs,
        the rest run on, and run returns {part: Problem} of the parts that failed.
        replan(waiting, running), when given, is asked before jobs start: it may return the
        jobs to run instead of those still waiting (the same work, cut anew). beside: how many
        jobs that let their slot go (holds_slot) may still run beside the slots."""
        waiting = list(jobs)
        running = []
        every = list(background) + waiting
        failed_parts = {}
        try:
            for job in background:
                job.start(self)
                running.append(job)
            while waiting or running:
                anew = replan(waiting, [j for j in running if j not in background]) if replan else None
                if anew is not None:
                    every = [j for j in every if j not in waiting] + list(anew)
                    waiting[:] = anew
                while waiting and self._slots_taken(running, background, beside) < slots:
                    job = next((j for j in waiting if j.may_start(waiting)), None)
                    if job is None:
                        if any(j not in background for j in running):
                            break
                        job = waiting[0]
                    waiting.remove(job)
                    job.start(self)
                    running.append(job)
                self._take_news(running, measure, progress)
                if progress:
                    progress.update(sum(j.done for j in every if j not in background))
                for job in list(running):
                    if job not in running:  # ended with its part
                        continue
                    try:
                        self._follow(job, running, waiting, progress, background)
                    except Problem as problem:
                        if part is None or job in background:
                            raise
                        failed_parts[part(job)] = problem
                        self._drop_part(part(job), part, [j for j in running if j not in background], running,
                                        waiting)
                if waiting or running:
                    time.sleep(POLL_SECONDS)
            if progress:
                progress.update(sum(j.done for j in every if j not in background))
            return failed_parts
        finally:
            if progress:
                progress.end()
            self.end_all()

    @staticmethod
    def _slots_taken(running, background, beside):
        jobs = [j for j in running if j not in background]
        letting_go = sum(1 for j in jobs if not j.holds_slot())
        return len(jobs) - letting_go + max(0, letting_go - beside)

    @staticmethod
    def _take_news(running, measure, progress):
        if measure:
            measure()
        else:
            for job in running:
                job.update()
        for job in running:
            for line in job.news():
                (progress or ProgressBar(0)).say(line)

    def _follow(self, job, running, waiting, progress, background):
        """A job's processes looked at once: ended well, failed (a Problem), or killed from
        outside and queued to be drawn again."""
        # A signal's Stopped raised inside poll() could leave Popen's own lock taken, and the
        # wait of the clean-up would then never return: it takes effect once the polls are done.
        def failures():
            return [p for p in job.processes if p.returncode not in (None,) + tuple(job.ok_codes)]
        with signals_held():
            codes = [p.poll() for p in job.processes]
        failed = failures()
        if failed and min(p.returncode for p in failed) >= 0 and None in codes:
            # A process killed mid-frame leaves its encoder a broken frame, and the encoder may be
            # seen to fail before the killed one is seen killed: the rest are given a moment.
            codes = settled(job.processes, SETTLE_SECONDS)
            failed = failures()
        if failed:
            # A process killed by a signal is the cause; the others only saw it go.
            failed.sort(key=lambda p: p.returncode >= 0)
            cause = job.cause(failed[0])
            if failed[0].returncode >= 0 or job.drawn_again or job in background:
                raise Problem("%s failed: %s" % (job.label(), cause))
            self.draw_again(job, cause, progress)
            running.remove(job)
            waiting.insert(0, job)
        elif None not in codes:
            job.codes = codes
            running.remove(job)
            job.finished()
            job.done = job.total

    def _drop_part(self, name, part, jobs, running, waiting):
        """Every job of a part that failed, of the queue's jobs, ended or never started."""
        waiting[:] = [job for job in waiting if part(job) != name]
        for job in [job for job in jobs if part(job) == name]:
            self.end(job.processes)
            running.remove(job)


def main_guard(run, argv):
    """Runs run(argv) as a command: a Problem is its one line and exit 1, and SIGINT, SIGTERM
    or SIGHUP is "qv: stopped" and 130, with every child ended and the work folders gone."""
    for number in STOP_SIGNALS:
        signal.signal(number, _stop)
    try:
        return run(argv)
    except Stopped:
        print("qv: stopped", file=sys.stderr)
        return 130
    except Problem as problem:
        print("qv: %s" % problem, file=sys.stderr)
        return 1
