#!/usr/bin/env python3
"""The processes of a render: qvhost's check of it, each piece drawn by qvhost and encoded by
its own ffmpeg (or written as raw or PNG frames), the sound's encode, and the joins that put
the pieces together in order without encoding them again.
"""
import concurrent.futures
import contextlib
import fcntl
import os
import re
import shutil
import subprocess
import sys
import threading
import time

import contact_sheet
import qvnames
import render_plan
from qvrunner import (POLL_SECONDS, BadCommandLine, Job, Problem, ProgressBar, Runner, WineOutput, last_line,
                      signals_held)

PRESETS = ["ultrafast", "superfast", "veryfast", "faster", "fast", "medium", "slow", "slower", "veryslow"]


# --- What qvhost judges -------------------------------------------------------------------
PLAN = re.compile(r"plan: frames=(\d+) first=(\d+) last=(\d+) fps=(\d+) size=(\d+)x(\d+) "
                  r"seconds=([0-9.]+) rate=(\d+)")


class Plan:
    """qvhost's plan of a render: the frames it draws, their rate and size, the sound's."""

    def __init__(self, match):
        self.frames, self.first, self.last, self.fps, self.width, self.height = map(int, match.groups()[:6])
        self.seconds, self.rate = float(match.group(7)), int(match.group(8))

    def even_size(self):
        return self.width + (self.width & 1), self.height + (self.height & 1)

    @property
    def pixels(self):
        return self.width * self.height


class RenderChecks:
    """qvhost's check of the render for each plug-in, all at once (each makes a GL context), the
    checks children of the run: a signal ends them too. qvhost says its plan as soon as it has
    judged the sound and the range, and goes on to judge the size and the DLL: plans() is every
    plan as soon as each is said, verdict() waits for the checks' end. Either raises the first
    refusal as our one line, with the user's own paths in it. wav None: qvhost's built-in demo
    track. A with-block: leaving it ends the checks still running."""
    PLAN_POLL_SECONDS = 0.01

    def __init__(self, plugins, wav, host_options, user_paths=(), stand_ins=None):
        self.user_paths, self.stand_ins = user_paths, stand_ins
        self.runner = Runner()
        self.checks, self.results = [], {}
        self.notes = []  # lines for the user once the checks have passed
        sound = [qvnames.winpath(wav)] if wav else []
        try:
            for plugin in plugins:
                self.checks.append(WineOutput(["wine", qvnames.QVHOST, "render", qvnames.winpath(plugin.dll)] + sound +
                                              ["--check"] + host_options, self.runner))
        except BaseException:
            self.close()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *failure):
        self.close()

    def close(self):
        self.runner.end_all()
        for check in self.checks:
            check.close()

    def plans(self):
        while True:
            said = [PLAN.search(self.results[check][1] if check in self.results else check.said_so_far())
                    for check in self.checks]
            if all(said):
                return [Plan(match) for match in said]
            if any(not match and check.ended() for check, match in zip(self.checks, said)):
                self.verdict()
            time.sleep(self.PLAN_POLL_SECONDS)

    def verdict(self):
        """Returns once every check has passed; else raises the first refusal."""
        self.settle()
        for check in self.checks:
            code, out, errors = self.results[check]
            if code != 0 or not PLAN.search(out):
                raise self.refusal(code, errors)

    def settle(self):
        """Waits for every check to end, whatever it says."""
        for check in self.checks:
            if check not in self.results:
                self.results[check] = check.result()

    def passed_yet(self):
        """True once every check has passed, False while one still runs; raises a refusal."""
        if not all(check in self.results or check.ended() for check in self.checks):
            return False
        self.verdict()
        return True

    def say_when_checked(self, line):
        """A line for the user once the checks have passed (passed_notes): a refusal stays the
        only line."""
        self.notes.append(line)

    def passed_notes(self):
        said, self.notes = self.notes, []
        return said

    def refusal(self, code, errors):
        lines = [l for l in errors.splitlines() if l.startswith("qvhost: ")]
        # Our own usage is the one to read, not qvhost's.
        line = lines[-1][len("qvhost: "):].replace(" (qvhost --help for usage)", "") if lines else \
            "qvhost render --check ended with status %d and no plan" % code
        return (BadCommandLine if code == 2 else Problem)(qvnames.user_words(line, self.user_paths, self.stand_ins))


def qvhost_plan(plugin, wav, host_options):
    """qvhost's plan of the render for the plug-in, once its check has passed."""
    with RenderChecks([plugin], wav, host_options) as checks:
        plan = checks.plans()[0]
        checks.verdict()
        return plan


# --- The command lines --------------------------------------------------------------------
def host_command(plugin, wav, outputs, piece_options, frames="-"):
    """qvhost's command that draws pieces of the plug-in's frames into outputs (qvhost's own
    output options): frames "FIRST-LAST", or "-" for the ranges it is given on its standard
    input once it is ready (PieceHost.give). A stateful plug-in's host sends the frames before
    each piece unseen first."""
    command = ["wine", qvnames.QVHOST, "render", qvnames.winpath(plugin.dll), qvnames.winpath(wav),
               "--frames", frames, "--no-progress", "--times"] + outputs
    if plugin.stateful:
        command.append("--pre-roll")
    return command + piece_options


def encoder_command(plan, preset, output, grey_copy):
    """The piece's encode, which also writes the small grey copy that judges its frames for the
    contact sheet: judged as they pass, the finished video need not be decoded again."""
    # yuv420p from qvhost, tagged as what it is: BT.601 in limited range.
    colour = ["-color_range", "tv", "-colorspace", "smpte170m", "-color_primaries", "smpte170m",
              "-color_trc", "smpte170m"]
    graph = "[0:v]split[video][judged];[judged]%s[grey]" % contact_sheet.judging_filter()
    return (["ffmpeg", "-loglevel", "error", "-nostdin", "-y", "-nostats", "-progress", "pipe:1",
             "-stats_period", "0.2", "-filter_complex_threads", "1", "-f", "rawvideo", "-pix_fmt", "yuv420p",
             "-s", "%dx%d" % plan.even_size(), "-r", str(plan.fps)] + colour + ["-i", "-", "-filter_complex", graph] +
            ["-map", "[video]", "-c:v", "libx264", "-preset", preset, "-crf", "20", "-threads", "1"] + colour +
            ["-an", "-f", "mp4", output, "-map", "[grey]", "-f", "rawvideo", grey_copy])


def sound_encoder_command(plan, wav, output):
    """The sound under the plan's frames, as AAC."""
    first, count = plan.first, plan.last - plan.first + 1
    return ["ffmpeg", "-loglevel", "error", "-nostdin", "-y", "-ss", "%.6f" % (first / plan.fps),
            "-t", "%.6f" % (count / plan.fps), "-i", wav, "-vn", "-c:a", "aac", "-b:a", "192k", "-f", "mp4", output]


def piece_environment(slots, pieces, cores):
    """What the pieces' processes run with: one rasterizer thread a process draws far more
    frames per CPU second than many, but fewer processes than cores share them out."""
    return dict(os.environ, LP_NUM_THREADS=str(max(1, cores // min(slots, pieces))))


# --- Processes that draw piece after piece ------------------------------------------------
PIPE_BYTES = 1 << 20  # each pipe of a piece's frames: a few calls a frame to move them, not dozens


def widen_pipe(fd):
    try:
        fcntl.fcntl(fd, fcntl.F_SETPIPE_SZ, PIPE_BYTES)
    except OSError:
        pass  # held to the system's limit: the pipe works as it is


class PieceHost:
    """A qvhost that draws piece after piece of one plug-in (render --frames -): started before
    it knows its frames, it opens its stage, loads the plug-in and its textures, and draws each
    range written on its standard input in turn, its frames on its standard output (or drawn
    only). A stateful plug-in's host goes forward only, sending the frames between two pieces
    unread. continues: it may be given another piece after the first (not where it writes its
    frames into a folder of its own). files: {"log", ...}, the paths it writes."""

    def __init__(self, plugin, process, files, continues):
        self.plugin, self.process, self.files, self.continues = plugin, process, files, continues
        self.unsent = 0  # the first frame the plug-in has not been sent

    def reaches(self, piece):
        return piece.plugin is self.plugin and (not self.plugin.stateful or piece.first >= self.unsent) \
            and self.process.poll() is None

    def give(self, piece):
        try:
            self.process.stdin.write(("%d-%d\n" % (piece.first, piece.last)).encode())
            self.process.stdin.flush()
            if not self.continues:
                self.process.stdin.close()
        except OSError:
            pass  # it has ended already: its exit status says why
        self.unsent = piece.last + 1


class FrameRelay(threading.Thread):
    """A piece's frames from its host's standard output into its encoder's standard input:
    count bytes, moved in the kernel, then the encoder's input closed (its end of the piece).
    Until then the piece may grow (extend)."""

    def __init__(self, source, sink, count):
        super().__init__(daemon=True)
        self.source, self.sink, self.count = source, sink, count
        self.moved = 0
        self.closed = False
        self.lock = threading.Lock()

    def run(self):
        try:
            while True:
                with self.lock:
                    if self.moved >= self.count:
                        self.closed = True
                        break
                    most = min(self.count - self.moved, PIPE_BYTES)
                moved = os.splice(self.source, self.sink.fileno(), most)
                if not moved:
                    break  # the host has ended: its exit status says why
                self.moved += moved
        except OSError:
            pass  # the encoder has ended: its exit status says why
        finally:
            with self.lock:
                self.closed = True
            with contextlib.suppress(OSError):
                self.sink.close()

    def extend(self, count):
        """count bytes more into the same encoder; False once its input is closed."""
        with self.lock:
            if self.closed:
                return False
            self.count += count
            return True

    def whole(self):
        return self.moved == self.count


class HostShare:
    """A PieceHost's part in one piece's job, as the runner sees a process: running while the
    host draws the piece; 0 once drawn() says the piece is all drawn; else the host's exit
    status once it has ended. Ending it ends the host, unless its piece was drawn. released:
    the host has gone back to its pool (HostPool.collect), and the piece's slot with it."""

    def __init__(self, host, drawn):
        self.host, self.drawn = host, drawn
        self.pid = host.process.pid
        self.returncode = None
        self.released = False

    def poll(self):
        if self.returncode is None:
            self.returncode = 0 if self.drawn() else self.host.process.poll()
        return self.returncode

    def wait(self):
        while self.poll() is None:
            time.sleep(POLL_SECONDS)
        return self.returncode


class HostPool:
    """The hosts of a render's pieces. A host lent to a piece (lend) comes back once its piece
    is drawn (collect), and with it the piece's slot; order picks the piece each idle host
    draws next and puts those pieces first in the queue, so that the slot goes to it; take
    hands the host to the piece picked for it; a host that reaches no piece to come is ended."""

    # A piece under way with less than this left to draw takes the part waiting right after it
    # as its own frames: no new encoder, and its host never waits between the two.
    JOIN_AHEAD_SECONDS = 0.5

    def __init__(self, runner, scale, forget=lambda job: None):
        self.runner, self.scale = runner, scale  # scale: the frames' pixels against the reference
        self.forget = forget  # told of a job whose part another job took (TimedPiece.take_next_part)
        self.lent = {}    # {HostShare: its job} of the pieces under way
        self.idle = []
        self.picked = {}  # {job: the idle host picked for it}

    def lend(self, share, job):
        self.lent[share] = job

    def collect(self):
        for share in list(self.lent):
            if share.poll() is None:
                continue
            del self.lent[share]
            if share.returncode == 0:  # else its job's failure is the runner's to judge
                share.released = True
                if share.host.continues:
                    self.idle.append(share.host)

    def left_before(self, run):
        """What the piece under way right before a run of waiting parts has left to draw."""
        now = time.monotonic()
        return next((render_plan.time_left(job.piece, job.times, now, self.scale) for job in self.lent.values()
                     if job.piece.plugin is run[0].piece.plugin and job.piece.last + 1 == run[0].piece.first
                     and job.times), 0.0)

    def join_parts(self, waiting):
        """The queue less the parts that pieces about to end took as their own."""
        now = time.monotonic()
        starts = {(job.piece.plugin, job.piece.first): job for job in waiting}
        for share, job in list(self.lent.items()):
            part = starts.get((job.piece.plugin, job.piece.last + 1))
            if part is None or not share.host.continues or job.times is None or \
                    render_plan.time_left(job.piece, job.times, now, self.scale) > self.JOIN_AHEAD_SECONDS:
                continue
            if job.take_next_part(part):
                waiting = [j for j in waiting if j is not part]
                del starts[(part.piece.plugin, part.piece.first)]
                self.forget(part)
        return waiting

    def take(self, job):
        """The idle host picked for the job, or None."""
        host = self.picked.pop(job, None)
        if host is None or host not in self.idle:
            return None
        self.idle.remove(host)
        return host

    def order(self, waiting):
        """The queue of jobs with the piece each idle host draws next put first."""
        self.collect()
        waiting = self.join_parts(waiting)
        self.picked = {}
        # The host furthest on first: a stateful plug-in's reaches the fewest parts.
        for host in sorted(self.idle, key=lambda host: host.unsent, reverse=True):
            job = next_for(host.plugin, host.unsent, [job for job in waiting if job not in self.picked and
                                                      host.reaches(job.piece)], waiting, self.scale, self.left_before)
            if job is None:
                self.idle.remove(host)
                self.runner.end([host.process])
            else:
                self.picked[job] = host
        return list(self.picked) + [job for job in waiting if job not in self.picked]

    def replanning(self, replan, before=lambda: None):
        """A replan for Runner.run: before(), replan's (a CostWatch), then the queue as it then
        stands in order."""
        def ordered(waiting, running):
            before()
            anew = replan(waiting, running)
            return self.order(waiting if anew is None else anew)
        return ordered


def waiting_runs(plugin, waiting):
    """The plug-in's waiting jobs in runs of adjacent frames, each run in order."""
    runs = []
    for job in sorted((job for job in waiting if job.piece.plugin is plugin), key=lambda job: job.piece.first):
        if runs and runs[-1][-1].piece.last + 1 == job.piece.first:
            runs[-1].append(job)
        else:
            runs.append([job])
    return runs


def best_steal(run, unsent, scale, start=0.0, ahead=0.0):
    """(how much sooner, the part) of a run of waiting parts of a stateful plug-in drawn if a
    process whose next frame is unsent (start: the seconds it takes to start, if it must) takes
    the run from that part on, sending the frames before it unread and drawing on through the
    run, while the process before the run (ahead: the seconds it has left of its own piece)
    draws the parts before it: the part where the two would end most nearly together. Only
    where what it sends unread (and its start) takes no longer than what it then draws: CPU
    that no frame shows, and an end that rests on the estimates most. (0, None) for none."""
    plugin = run[0].piece.plugin
    works = [render_plan.piece_cost(plugin, j.piece.first, j.piece.frames, scale, follows=True) for j in run]
    whole = ahead + sum(works)
    best = (0.0, None)
    for at in range(len(run)):
        drawn = sum(works[at:])
        unseen = start + (run[at].piece.first - unsent) * plugin.preroll_seconds
        if unseen <= drawn:
            gain = whole - max(ahead + sum(works[:at]), unseen + drawn)
            best = max(best, (gain, run[at]), key=lambda b: b[0])
    return best


def next_for(plugin, unsent, reached, waiting, scale, ahead=lambda run: 0.0):
    """Of the jobs reached (a host of the plug-in can draw them), the one it takes next: a
    stateless plug-in's first in the queue; a stateful one's that begins at unsent (it draws on
    with nothing unread), else the part of a run of waiting frames from which its taking the
    rest draws the run soonest (best_steal; ahead(run): what the piece before the run has
    left), if any does."""
    if not reached:
        return None
    if not plugin.stateful:
        return reached[0]
    follows = next((job for job in reached if job.piece.first == unsent), None)
    if follows is not None:
        return follows
    runs = [[job for job in run if job in reached] for run in waiting_runs(plugin, waiting)]
    gain, job = max((best_steal(run, unsent, scale, ahead=ahead(run)) for run in runs if run),
                    key=lambda b: b[0], default=(0.0, None))
    return job if gain > 0 else None


def worth_a_process(job, waiting, scale):
    """Whether a waiting piece that no host reaches is worth a process of its own now: any piece
    planned with one (not a part that follows another); a part only where a process from the
    track's start draws its run soonest from it on (best_steal)."""
    if not job.piece.follows or job.drawn_again:
        return True
    run = next((run for run in waiting_runs(job.piece.plugin, waiting) if job in run), [job])
    gain, part = best_steal(run, 0, scale, render_plan.START_SECONDS)
    return part is job and gain > 0


# --- Running the pieces -------------------------------------------------------------------
# Reading a texture costs every piece's process this long at its start: worth a word. Our own
# textures take a few milliseconds; a 6000x4000 photograph 6 to 8 s.
SLOW_TEXTURE_MS = 500
TEXTURE_TIME = re.compile(r"\bread in (\d+) ms\b")


def texture_troubles(log):
    """qvhost's lines of a piece's log about a texture that is missing, unreadable or slow."""
    try:
        with open(log, errors="replace") as f:
            lines = [l.strip()[len("qvhost: "):] for l in f if l.startswith("qvhost: ") and " looks for " in l]
    except OSError:
        return []
    slow = [l for l in lines if TEXTURE_TIME.search(l) and int(TEXTURE_TIME.search(l).group(1)) >= SLOW_TEXTURE_MS]
    return [l for l in lines if "MISSING" in l or "UNREADABLE" in l or l in slow]


TIMES_PREFIX = "qvhost: times: "
TIMES_LINE = re.compile(re.escape(TIMES_PREFIX) + r"(pre-roll|drawn) (\d+) frames (\d+) ms$")
GIVEN_LINE = re.compile(re.escape(TIMES_PREFIX) + r"frames \d+-\d+$")


class TimedPiece(Job):
    """A job of one piece whose qvhost says what its frames take (render --times) in its log,
    read as it goes into a render_plan.PieceTimes."""
    chatter = (TIMES_PREFIX,)

    def __init__(self, piece, log, pool=None, scale=1.0):
        super().__init__()
        self.piece, self.log = piece, log
        self.pool, self.scale = pool, scale  # its HostPool; its frames' pixels against the reference
        self.name = "%s-%06d" % (piece.plugin.name, piece.first)  # of its files
        self.times = None       # from its start on
        self.share = None       # its host's HostShare

    def may_start(self, waiting):
        return bool(self.pool and self in self.pool.picked) or worth_a_process(self, waiting, self.scale)

    def take_host(self, start):
        """Its host: the pool's idle one picked for it, else the one start() starts; given its
        frames, and timed from now."""
        host = self.pool.take(self) if self.pool else None
        warm = host is not None
        host = host or start()
        self.log = host.files["log"]
        self.timing_starts(warm)
        host.give(self.piece)
        return host

    def share_of(self, host, drawn):
        """Its host's part in it, the first of its processes; drawn() says the piece is all drawn."""
        self.share = HostShare(host, drawn)
        self.processes.append(self.share)
        if self.pool:
            self.pool.lend(self.share, self)

    def take_next_part(self, part):
        """The waiting part right after its piece drawn on as frames of its own by its host, if
        the host is still drawing: one encode for both. False where it is too late."""
        if self.share is None or self.share.poll() is not None or not self.extend(part.piece.frames):
            return False
        self.share.host.give(part.piece)
        self.piece = render_plan.Piece(self.piece.plugin, self.piece.first, part.piece.last,
                                       self.piece.cost + part.piece.cost, self.piece.follows)
        self.total = self.piece.frames
        return True

    def extend(self, frames):
        """Room for frames more in what its host's frames go into: False where there is none."""
        return True

    def holds_slot(self):
        return self.share is None or not self.share.released

    def timing_starts(self, warm=False):
        """From now on; warm: its host had drawn before it, and its log goes on from where it is."""
        self.times = render_plan.PieceTimes(time.monotonic(), warm)
        self.times_final = False
        try:
            self._read = os.path.getsize(self.log) if warm else 0
        except OSError:
            self._read = 0
        self._partial = b""
        self._ranges = 0  # of its piece's, said in its log so far

    def again(self):
        super().again()
        self.times = None
        self.share = None

    def read_times(self, now):
        """What its log has said since the last read; the last read once its processes ended."""
        if self.times is None or self.times_final:
            return
        self.times_final = self.codes is not None or not self.holds_slot()
        try:
            with open(self.log, "rb") as f:
                f.seek(self._read)
                data = f.read()
        except OSError:
            return
        self._read += len(data)
        *lines, self._partial = (self._partial + data).split(b"\n")
        for line in lines:
            line = line.decode("utf-8", "replace").strip()
            match = TIMES_LINE.match(line)
            if match:
                self.times.said(match.group(1), int(match.group(2)), int(match.group(3)) / 1000.0, now)
            elif GIVEN_LINE.match(line):
                self._ranges += 1
                if self._ranges > 1:
                    self.times.next_range()
        if self.times_final:
            self.times.ended = now


class CostWatch:
    """A render's replan for Runner.run: the costs of each plug-in's frames measured from its
    pieces' own reports as they draw. Once every plug-in with pieces still to come has been
    measured, and again whenever a cost moves by a sixth or EVERY_SECONDS have gone by (the
    pieces under way are then better known), the frames of the pieces that have not started are
    planned anew by those costs, beside the pieces under way, so that the pieces end together.
    continuing: the pieces' hosts draw on from piece to piece, and the parts of a stateful
    plug-in's chain are left as they are (the hosts before them take them) and counted as work
    beside.
    make_jobs(pieces, replaced) gives the jobs of pieces in place of replaced."""
    MOVED, EVERY_SECONDS = 1 / 6, 2.0

    def __init__(self, jobs, slots, pixels, make_jobs, continuing=False):
        self.jobs = list(jobs)  # every job of the render, ended, under way or to come
        self.slots, self.pixels, self.make_jobs, self.continuing = slots, pixels, make_jobs, continuing
        self.scale = pixels / render_plan.REFERENCE_PIXELS
        self.planned_with = {}  # {plug-in: seconds a frame it was last planned by}
        self.planned_at = float("-inf")
        self.replans = 0

    def __call__(self, waiting, running):
        now = time.monotonic()
        for job in self.jobs:
            job.read_times(now)
        # A job drawn again keeps its place.
        movable = [job for job in waiting if not job.drawn_again and not (self.continuing and job.piece.follows)]
        # The parts left as they are: their costs steer which host takes which (HostPool).
        for plugin in set(job.piece.plugin for job in waiting) - set(job.piece.plugin for job in movable):
            plugin.measured(self.measured(plugin))
        if not movable:
            return None
        costs = {plugin: self.measured(plugin) for plugin in set(job.piece.plugin for job in movable)}
        if any(c.frame_seconds is None for c in costs.values()):
            return None
        if not any(abs(c.frame_seconds / self.planned_with.get(p, float("inf")) - 1) > self.MOVED
                   for p, c in costs.items()) and now - self.planned_at < self.EVERY_SECONDS:
            return None
        for plugin, cost in costs.items():
            plugin.measured(cost)
            self.planned_with[plugin] = plugin.frame_seconds
        busy = [render_plan.time_left(job.piece, job.times, now, self.scale) for job in running
                if job.times and job.holds_slot()]
        kept = [job for job in waiting if job not in movable]
        for job in kept:  # on the slot that comes free first, as a host takes it
            cost = render_plan.piece_cost(job.piece.plugin, job.piece.first, job.piece.frames, self.scale,
                                          follows=job.piece.follows)
            if len(busy) < self.slots:
                busy.append(cost)
            else:
                busy[busy.index(min(busy))] += cost
        jobs = self.make_jobs(render_plan.replan([job.piece for job in movable], busy, self.slots, self.pixels),
                              movable)
        self.jobs = [job for job in self.jobs if job not in movable] + jobs
        self.replans += 1
        self.planned_at = now
        return kept + jobs

    def measured(self, plugin):
        """The plug-in's Costs as its pieces' reports have them so far."""
        return render_plan.measured_costs([job.times for job in self.jobs if job.piece.plugin is plugin and job.times],
                                          self.scale)

    def spread_of_ends(self):
        """Seconds from the first of the slots falling idle for good to the last: how far apart
        the last piece of each slot ended (each a piece's end as it was seen)."""
        for job in self.jobs:
            job.read_times(time.monotonic())
        ends = sorted(job.times.ended for job in self.jobs if job.times and job.times.ended is not None)[-self.slots:]
        return ends[-1] - ends[0] if ends else 0.0


def piece_files(work, name, raw):
    return {"log": os.path.join(work, name + ".log"), "encoder_log": os.path.join(work, name + "-encoder.log"),
            "output": os.path.join(work, name + (".raw" if raw else ".mp4")),
            "grey_copy": os.path.join(work, name + ".grey")}


def start_render_host(runner, o, plugin, wav, work, name):
    """A PieceHost of the render's, its files named by name: its frames on its standard output,
    yuv420p for the encoders of its pieces or RGBA for their raw files (o.raw), or into the PNG
    files of its one piece (o.png)."""
    files = piece_files(work, name, o.raw)
    with open(files["log"], "w") as log:
        if o.png:
            outputs = ["--png", qvnames.winpath(os.path.join(work, "frames"))]
            host = runner.spawn(None, host_command(plugin, wav, outputs, o.piece_options), stdin=subprocess.PIPE,
                                stdout=log, stderr=log)
            return PieceHost(plugin, host, files, continues=False)
        host = runner.spawn(None, host_command(plugin, wav, ["--raw" if o.raw else "--yuv", "-"], o.piece_options),
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log)
    widen_pipe(host.stdout.fileno())
    return PieceHost(plugin, host, files, continues=True)


class RenderPiece(TimedPiece):
    """One piece drawn by a PieceHost (the pool's, or one of its own): into an ffmpeg of its own
    (o.raw and o.png unset), or a raw file or PNG files."""

    def __init__(self, o, plan, piece, wav, work, user_paths, converted, tiles=None, pool=None):
        self.tiles = tiles  # the plug-in's contact_sheet.TilesAsJudged, told of the piece as it ends
        super().__init__(piece, None, pool, plan.pixels / render_plan.REFERENCE_PIXELS)
        files = piece_files(work, self.name, o.raw)
        self.log = files["log"]
        self.o, self.plan, self.wav, self.work = o, plan, wav, work
        self.total = piece.frames
        self.user_paths = user_paths
        self.stand_ins = converted
        self.encoder_log, self.output, self.grey_copy = files["encoder_log"], files["output"], files["grey_copy"]
        self.scores = None  # every frame's, for the contact sheet, once the piece has ended
        self.relay = None   # its frames' FrameRelay, once it has started into an encoder

    tells_textures = False  # the one piece of its plug-in whose texture report the user sees

    def label(self):
        return "%s frames %d-%d (%d made)" % (self.piece.plugin.name, self.piece.first, self.piece.last, self.done)

    def news(self):
        # qvhost reports the textures before its first frame.
        if not self.tells_textures or not self.done:
            return []
        self.tells_textures = False
        return [qvnames.user_words(l, self.user_paths, self.stand_ins) for l in texture_troubles(self.log)]

    def start(self, runner):
        self.relay = None
        host = self.take_host(lambda: start_render_host(runner, self.o, self.piece.plugin, self.wav, self.work,
                                                        self.name))
        if not host.continues:  # its frames go into a folder of the host's own
            self.share_of(host, lambda: False)
            return
        relay = FrameRelay(host.process.stdout.fileno(), None, self.piece.frames * self.frame_bytes())
        self.relay = relay
        self.share_of(host, relay.whole)
        if self.o.raw:
            relay.sink = open(self.output, "wb", buffering=0)
            relay.start()
            return
        with open(self.encoder_log, "w") as encoder_log:
            encoder = runner.spawn(self, encoder_command(self.plan, self.o.preset, self.output, self.grey_copy),
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=encoder_log,
                                   encoding="utf-8", errors="replace")
        widen_pipe(encoder.stdin.fileno())
        relay.sink = encoder.stdin
        relay.start()
        threading.Thread(target=self.count_encoded, args=(encoder.stdout,), daemon=True).start()

    def frame_bytes(self):
        if self.o.raw:
            return self.plan.width * self.plan.height * 4
        width, height = self.plan.even_size()
        return width * height * 3 // 2

    def extend(self, frames):
        return bool(self.relay) and self.relay.extend(frames * self.frame_bytes())

    def cause(self, process):
        """Why the piece failed: an encoder that failed, of which qvhost saw nothing (its frames
        stop at the relay).
        A process killed by a signal is the cause, though its encoder then failed on the part of
        a frame it left. (A full disk is named by the run's work folder, where even the logs
        could not say so.)"""
        encoder = self.processes[1] if len(self.processes) > 1 else None
        if encoder is not None and process.returncode > 0:
            encoder.wait()  # its input has ended with qvhost: it ends by itself, at once
            said = last_line(self.encoder_log) if encoder.returncode > 0 else ""
            if said:
                return qvnames.user_words("ffmpeg: " + said, self.user_paths, self.stand_ins)
        return super().cause(process)

    def finished(self):
        # Judged as each piece ends, so that only the last piece's judging waits for the join.
        if self.o.raw or self.o.png:
            return
        try:
            self.scores = contact_sheet.grey_copy_scores(self.grey_copy)
            os.remove(self.grey_copy)  # judged: over hours, the copies would fill a disk
        except (OSError, contact_sheet.SheetError) as e:
            raise Problem("%s: cannot read its grey copy: %s" % (self.label(), e))
        if len(self.scores) != self.piece.frames:
            raise Problem("%s: its grey copy holds %d frames" % (self.label(), len(self.scores)))
        if self.tiles:
            self.tiles.judged(self.piece.first - self.plan.first, self.scores, self.output)

    def count_encoded(self, stream):
        for line in stream:
            if line.startswith("frame="):
                try:
                    self.done = min(self.total, int(line[6:]))
                except ValueError:
                    pass

    def update(self):
        if self.o.raw:
            try:
                self.done = min(self.total, os.path.getsize(self.output) // self.frame_bytes())
            except OSError:
                pass


class EncodeSound(Job):
    """The sound under the frames, as AAC, once for every plug-in: muxed by copy in the join."""

    def __init__(self, plan, wav, work):
        super().__init__()
        self.plan, self.wav, self.work = plan, wav, work
        self.output = os.path.join(work, "sound.m4a")
        self.log = os.path.join(work, "sound.log")

    def label(self):
        return "the sound's AAC encode"

    def start(self, runner):
        with open(self.log, "w") as log:
            runner.spawn(self, sound_encoder_command(self.plan, self.wav, self.output),
                         stdin=subprocess.DEVNULL, stdout=log, stderr=log)


def count_png_frames(jobs, folder):
    """Progress of a --png render, from the files made so far (named by their frame)."""
    made = set()
    for name in os.listdir(folder):
        match = re.fullmatch(r"frame_(\d+)\.png", name)
        if match:
            made.add(int(match.group(1)))
    for job in jobs:
        job.done = sum(1 for n in range(job.piece.first, job.piece.last + 1) if n in made)


def hosts_continue(o):
    """Whether the render's hosts draw piece after piece: where each piece's frames go through
    their host's standard output (into an encoder or a raw file of the piece's own), not into
    a folder of the host's."""
    return not o.png


def render_pieces(o, pieces, plan, wav, work, user_paths, converted, sound_job, slots, cores, checks, sheets=None,
                  beside=0):
    """Every piece drawn, slots at once on cores, by hosts that go on from piece to piece where
    they can (hosts_continue; beside: how many pieces may end their encode beside the slots),
    the sound's encode beside them, each plug-in's sheet
    (sheets_as_judged) told of its pieces as they end; returns the CostWatch that planned
    them (its jobs: every piece that ran) and {plug-in name: Problem} of the plug-ins whose
    pieces failed (the others' pieces all ended). The pieces start on qvhost's plan while its
    checks (RenderChecks) still judge the size and the DLL: a refusal of theirs ends the pieces
    and is the one problem said."""
    runner = Runner(piece_environment(slots, len(pieces), cores))
    pool = HostPool(runner, plan.pixels / render_plan.REFERENCE_PIXELS, lambda job: watch.jobs.remove(job))

    def make_jobs(pieces, replaced=()):
        jobs = [RenderPiece(o, plan, piece, wav, work, user_paths, converted, sheets and sheets[piece.plugin], pool)
                for piece in pieces]
        # The first piece of a plug-in to start tells the user of its textures.
        telling = set(job.piece.plugin for job in replaced if job.tells_textures) if replaced else \
            set(piece.plugin for piece in pieces)
        for plugin in telling:
            next(job for job in jobs if job.piece.plugin is plugin).tells_textures = True
        return jobs
    watch = CostWatch(make_jobs(pieces), slots, plan.pixels, make_jobs, hosts_continue(o))
    frames = os.path.join(work, "frames")
    if o.png:
        os.mkdir(frames)
    progress = ProgressBar(sum(j.total for j in watch.jobs))

    def said_when_checked():
        if checks.passed_yet():
            for line in checks.passed_notes():
                progress.say(line)
    try:
        failed = runner.run(list(watch.jobs), slots, progress,
                            measure=(lambda: count_png_frames(watch.jobs, frames)) if o.png else None,
                            background=[sound_job] if sound_job else [], part=lambda job: job.piece.plugin.name,
                            replan=pool.replanning(watch, said_when_checked), beside=beside)
    except Problem:
        checks.verdict()  # a piece that failed as the check did says it less plainly
        raise
    checks.verdict()
    said_when_checked()
    return watch, failed


SHEET_TILES = 16


@contextlib.contextmanager
def sheets_as_judged(plugins, plan, work):
    """{plug-in: its contact_sheet.TilesAsJudged}, their decoders shared; leaving the block ends
    every take."""
    # Most tiles are taken as the last pieces end, when cores come free: as many decoders as the
    # sheet alone would have.
    with concurrent.futures.ThreadPoolExecutor(contact_sheet.DECODERS) as pool, contextlib.ExitStack() as stack:
        sheets = {}
        for plugin in plugins:
            folder = os.path.join(work, plugin.name + "-tiles")
            os.mkdir(folder)
            sheets[plugin] = stack.enter_context(
                contact_sheet.TilesAsJudged(plan.last - plan.first + 1, SHEET_TILES, folder, pool, plan.fps,
                                            plan.pixels))
        yield sheets


# --- Joining ------------------------------------------------------------------------------
def pieces_of(plugin, jobs):
    return sorted((j for j in jobs if j.piece.plugin is plugin), key=lambda j: j.piece.first)


def index_room(frames):
    """Bytes kept at the head of a joined video for its index: ample for a video of this many
    frames with its sound at any usual rate. Written there in place, the index needs no second
    pass over the file, as +faststart makes to move it to the head."""
    return 64 * 1024 + 40 * frames


# ffmpeg's word for an index larger than the room kept for it (with exit status 0).
ROOM_TOO_SMALL = "reserved_moov_size is too small"


def concat_listing(parts, fps):
    """The concat demuxer's list of the pieces [(path, frames)] in order, each with its exact
    length. Left to itself the demuxer takes a piece's length from the file's header, rounded
    up to the millisecond, and the rounding piles up piece after piece (4.4 ms by frame 1873 of
    the demo). The lengths are in microseconds, so each is written as the step between its
    piece's rounded start and the next one's: the starts never drift, and every frame lands on
    its own tick of the video's time base."""
    def microseconds(frame):  # rounded, in whole numbers however long the render
        return (frame * 2000000 + fps) // (2 * fps)
    lines, start = [], 0
    for path, frames in parts:
        step = microseconds(start + frames) - microseconds(start)
        lines.append("file '%s'\nduration %d.%06d\n" % (path.replace("'", "'\\''"), step // 1000000, step % 1000000))
        start += frames
    return "".join(lines)


# glibc gives large freed blocks back to the system (mapped apart, or trimmed off the heap's top)
# and maps them anew when next asked. The join opens a decoder for every piece, to probe its first
# frame, and at 3840x2160 the page faults of each new decoder's buffers cost more than the probe.
# With blocks up to 32 MB kept in an untrimmed heap, each piece's decoder takes the pages of the
# one before it; the bytes out are the same.
HEAP_KEPT = "glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=1073741824"


def heap_kept_environment():
    """The environment for an ffmpeg that opens input after input; the user's own tunables,
    after ours, still hold."""
    theirs = os.environ.get("GLIBC_TUNABLES")
    return dict(os.environ, GLIBC_TUNABLES=HEAP_KEPT + (":" + theirs if theirs else ""))


def join_video(parts, fps, sound, video, listing):
    """The pieces [(path, frames)] in order, copied, with the sound copied under them; listing is
    the file the concat demuxer reads them from. Raises Problem with ffmpeg's last line."""
    with open(listing, "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write(concat_listing(parts, fps))
    command = ["ffmpeg", "-loglevel", "error", "-nostdin", "-y", "-f", "concat", "-safe", "0", "-i", listing,
               "-i", sound, "-map", "0:v", "-map", "1:a", "-c", "copy"]
    room = index_room(sum(frames for _, frames in parts))
    for placing in (["-moov_size", str(room)], ["-movflags", "+faststart"]):
        result = subprocess.run(command + placing + ["-f", "mp4", video], stdin=subprocess.DEVNULL,
                                env=heap_kept_environment(),
                                capture_output=True, encoding="utf-8", errors="replace")
        if ROOM_TOO_SMALL not in result.stderr:
            break
    if result.returncode != 0 or "Error" in result.stderr:
        lines = result.stderr.strip().splitlines()
        raise Problem(lines[-1] if lines else "ffmpeg ended with status %d" % result.returncode)


def join_raw(jobs, path, work):
    ordered = sorted(jobs, key=lambda j: j.piece.first)
    if path == "-":
        for job in ordered:
            with open(job.output, "rb") as part:
                shutil.copyfileobj(part, sys.stdout.buffer, 1 << 22)
        sys.stdout.buffer.flush()
        return
    whole = os.path.join(work, "frames.raw")
    try:
        with open(whole, "wb") as out:
            for job in ordered:
                with open(job.output, "rb") as part:
                    shutil.copyfileobj(part, out, 1 << 22)
        with signals_held():
            os.replace(whole, path)
    except OSError as e:
        raise Problem("cannot write %s: %s" % (path, e.strerror))


def move_frames(work, folder):
    os.makedirs(folder, exist_ok=True)
    frames = os.path.join(work, "frames")
    for name in sorted(os.listdir(frames)):
        os.replace(os.path.join(frames, name), os.path.join(folder, name))


def finish_video(plugin, jobs, sound, plan, out, work, phases, tiles):
    """The plug-in's video and its contact sheet (tiles: its TilesAsJudged, every piece in), made
    side by side in the work folder; returns their final and working paths. phases gains the wall
    seconds of the join and of the sheet."""
    video, sheet = os.path.join(work, plugin.name + ".mp4"), os.path.join(work, plugin.name + "-sheet.png")
    parts = [(job.output, job.piece.frames) for job in pieces_of(plugin, jobs)]

    def draw():
        started = time.monotonic()
        try:
            # Labelled in the track's time: the video starts at the plan's first frame.
            tiles.draw(sheet, plan.first, plan.fps, plugin.name)
        except Exception as e:
            raise Problem("cannot make the contact sheet of %s: %s" % (plugin.name, e))
        phases["sheet " + plugin.name] = time.monotonic() - started

    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        drawn = pool.submit(draw)
        started = time.monotonic()
        try:
            join_video(parts, plan.fps, sound, video, os.path.join(work, "%s-pieces.txt" % plugin.name))
        except Problem as e:
            raise Problem("joining the video of %s failed: %s" % (plugin.name, e))
        phases["join " + plugin.name] = time.monotonic() - started
        drawn.result()
    return [(video, os.path.join(out, plugin.name + ".mp4")), (sheet, os.path.join(out, plugin.name + "-sheet.png"))]
