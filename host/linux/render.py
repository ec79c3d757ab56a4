#!/usr/bin/env python3
"""./qv render and ./qv demo: a render cut into pieces of frames, each drawn by its own qvhost
process and encoded by its own ffmpeg, taken from one queue by as many processes as there are
jobs, then joined in order without re-encoding. Run by ./qv inside the environment it sets up
(WINEPREFIX, DISPLAY, a running wineserver); with `--check` it checks only what it alone knows
(output folders, ffmpeg, the sound files ffmpeg must read), before anything is built. What
qvhost knows (sizes, rates, frame ranges, the DLL, a WAV file) qvhost judges: `render --check`.
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import contact_sheet  # noqa: E402
import qvnames  # noqa: E402
from qvrunner import (Job, Problem, ProgressBar, Runner, main_guard, number_option, signals_held,  # noqa: E402
                      work_folder)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("QV_BUILD", os.path.join(ROOT, "build"))
QVHOST = os.path.join(BUILD, "bin", "qvhost.exe")
PRESETS = ["ultrafast", "superfast", "veryfast", "faster", "fast", "medium", "slow", "slower", "veryslow"]


class BadCommandLine(Problem):
    """A Problem of the command line itself: exit 2."""


# --- Plug-ins -----------------------------------------------------------------------------
# What a frame costs each plug-in on one core at 1280x720 (drawn, read back, converted and
# encoded by x264 veryfast), and a pre-roll frame's cost against it: measured over seven
# stretches of 60 frames of the demo track on the 15-core build machine on 25 December 2026
# (Vortane 49 to 82 ms, 60 on average; Sallowmere 604 32 to 98 ms, 61 on average; its pre-roll
# 1.1 ms). Only their ratios and their size against a process's start-up steer the plan.
FRAME_SECONDS = {"Gauge_Vortane": 0.060, "QVP_Sallowmere": 0.061}
PREROLL_SHARE = {"Gauge_Vortane": 0.0, "QVP_Sallowmere": 0.018}
# How far a frame's cost strays from that average along a track, as a share of it: a frame
# costs what the music makes the plug-in draw, which no plan knows (from the same stretches).
COST_SWING = {"Gauge_Vortane": 0.3, "QVP_Sallowmere": 0.55}
# What one more piece costs a slot: its start-up (Wine, the window, the GL context, the
# textures and ffmpeg) takes 0.45 CPU-s alone, but 15 processes starting against one
# wineserver take longer: plans of 73, 36, 26 and 15 pieces of Vortane over the demo track at
# 15 jobs went best at about 1.5 s a piece (measured here on 25 December 2026, load 14 to 23).
START_SECONDS = 1.5
REFERENCE_PIXELS = 1280 * 720


class Plugin:
    def __init__(self, name, dll, frame_seconds, preroll_share, cost_swing):
        self.name = name          # the video's file name, without .mp4
        self.dll = dll
        self.frame_seconds = frame_seconds
        self.preroll_share = preroll_share  # > 0: it carries state from frame to frame
        self.cost_swing = cost_swing

    @property
    def stateful(self):
        return self.preroll_share > 0


def built_plugin(name):
    return Plugin(name, os.path.join(BUILD, "bin", name + ".dll"), FRAME_SECONDS[name], PREROLL_SHARE[name],
                  COST_SWING[name])


def chosen_plugins(value):
    """--plugin's value: a name of ours or a DLL's path (which qvhost judges)."""
    if value is None:
        return [built_plugin(name) for name in qvnames.ALL_PLUGINS]
    name = qvnames.plugin_named(value)
    if name:
        return [built_plugin(name)]
    if not os.path.exists(value):
        raise Problem("unknown plug-in %s (%s or a DLL's path)" % (value, qvnames.PLUGIN_WORDS))
    # Nothing is known of it: it may keep state, so its pieces are given a pre-roll.
    return [Plugin(os.path.splitext(os.path.basename(value))[0], value, FRAME_SECONDS["Gauge_Vortane"], 0.5, 0.55)]


# --- The command line ---------------------------------------------------------------------
class Parser(argparse.ArgumentParser):
    """argparse whose every complaint is one line of ours, exit 2."""

    def error(self, message):
        raise BadCommandLine(plain_error(message))

    def exit(self, status=0, message=None):
        if message:
            sys.stderr.write(message)
        sys.exit(status)


def plain_error(message):
    """argparse's wording as qvhost words the same fault."""
    match = re.match(r"argument (\S+?)(?:/\S+)?: expected one argument$", message)
    if match:
        return "%s needs a value" % match.group(1)
    match = re.match(r"unrecognized arguments: (.*)$", message)
    if match:
        word = match.group(1).split()[0]
        return ("unknown option %s" if word.startswith("-") and word != "-" else "unexpected argument %s") % word
    match = re.match(r"argument (\S+?): (.*)$", message)
    if match:
        return match.group(2)
    return message


def preset_value(text):
    if text not in PRESETS:
        raise argparse.ArgumentTypeError("--preset '%s' is not one of %s" % (text, ", ".join(PRESETS)))
    return text


def parser_for(command):
    p = Parser(prog="./qv " + command, allow_abbrev=False,
               description="Renders %s through the plug-ins into videos with sound and contact sheets, "
                           "in pieces drawn by many qvhost processes at once."
                           % ("sound files" if command == "render" else "the built-in demo track"))
    if command == "render":
        p.add_argument("sounds", nargs="*", metavar="SOUND",
                       help="a sound file (WAV, or anything ffmpeg reads); several are rendered in turn, "
                            "each into OUT/NAME/")
    p.add_argument("--plugin", help="vortane, sallowmere or a DLL's path (default: both)")
    p.add_argument("--out", default=os.path.join(ROOT, "out"), help="the videos' folder (default: out/)")
    p.add_argument("--raw", metavar="FILE", help="the frames as RGBA into FILE (- for standard output)")
    p.add_argument("--png", metavar="DIR", help="the frames as PNG files into DIR")
    p.add_argument("--jobs", type=number_option("--jobs", 1, 256), default=os.cpu_count() or 1, metavar="N",
                   help="processes at once (default: every core)")
    p.add_argument("--preset", type=preset_value, default="veryfast", metavar="P",
                   help="x264's preset: %s (default: veryfast)" % ", ".join(PRESETS))
    p.add_argument("--check", action="store_true", help="check the files and folders only, and render nothing")
    # qvhost's own options, passed on as they are: qvhost judges them.
    for name, value, text in (("--fps", "N", "frames a second (default 60)"),
                              ("--size", "WxH", "the frames' size (default 1280x720)"),
                              ("--frames", "A-B", "only frames A to B (A- for the rest); the sound is theirs"),
                              ("--background", "AARRGGBB", "the colour behind the plug-in's drawing"),
                              ("--clock-start", "MS", "the plug-in's clock at the first frame")):
        p.add_argument(name, dest="host_" + name[2:].replace("-", "_"), metavar=value, help=text)
    p.add_argument("--inspect", action="store_true", help="draw what the plug-in is given over its picture")
    return p


def parse_options(command, args):
    o = parser_for(command).parse_intermixed_args(args)
    o.command = command
    o.sounds = getattr(o, "sounds", [])
    if command == "render" and not o.sounds:
        raise BadCommandLine("usage: ./qv render SOUND... [--plugin vortane|sallowmere|DLL] [--out DIR] [--fps N] "
                             "[--size WxH] [--frames A-B] [--jobs N] [--preset P] [--raw FILE | --png DIR] "
                             "[--inspect]")
    if o.raw and o.png:
        raise BadCommandLine("--raw and --png both give the frames: choose one")
    # Every piece draws with them; the range of each is its own.
    o.piece_options = []
    for name in ("fps", "size", "background", "clock_start"):
        value = getattr(o, "host_" + name)
        if value is not None:
            o.piece_options += ["--" + name.replace("_", "-"), value]
    if o.inspect:
        o.piece_options.append("--inspect")
    o.host_options = o.piece_options + (["--frames", o.host_frames] if o.host_frames is not None else [])
    return o


# --- What only the Linux side knows -------------------------------------------------------
def check_writable_folder(what, folder):
    """A folder that exists or can be made, and in which files can be written."""
    probe = os.path.abspath(folder)
    while not os.path.exists(probe):
        probe = os.path.dirname(probe)
    if not os.path.isdir(probe):
        raise Problem("%s %s cannot be made: %s is a file" % (what, folder, probe))
    # A read-only file system refuses root too, and says nothing of permissions.
    if os.statvfs(probe).f_flag & os.ST_RDONLY:
        raise Problem("%s %s cannot be written (%s is on a read-only file system)" % (what, folder, probe))
    if not os.access(probe, os.W_OK | os.X_OK):
        raise Problem("%s %s cannot be written (no permission in %s)" % (what, folder, probe))


def check_outputs(o, plugins):
    if (o.raw or o.png) and len(plugins) > 1:
        raise BadCommandLine("--raw and --png give one plug-in's frames: choose it with --plugin")
    if (o.raw or o.png) and len(o.sounds) > 1:
        raise BadCommandLine("--raw and --png give the frames of one sound file")
    if o.raw == "-":  # standard output; the pieces wait in the output folder
        check_writable_folder("output folder", o.out)
    elif o.raw:
        if os.path.isdir(o.raw):
            raise Problem("raw frame file %s is a folder" % o.raw)
        check_writable_folder("the folder of raw frame file", os.path.dirname(os.path.abspath(o.raw)))
    elif o.png:
        if os.path.exists(o.png) and not os.path.isdir(o.png):
            raise Problem("PNG folder %s is a file" % o.png)
        check_writable_folder("PNG folder", o.png)
    else:
        if os.path.exists(o.out) and not os.path.isdir(o.out):
            raise Problem("output folder %s is a file" % o.out)
        check_writable_folder("output folder", o.out)
    for tool in ("ffmpeg", "ffprobe"):
        if not shutil.which(tool):
            raise Problem("%s is not installed (./qv setup installs it)" % tool)
    stems = {}
    for sound in o.sounds if len(o.sounds) > 1 else []:
        stem = sound_stem(sound)
        if stem in stems:
            raise BadCommandLine("%s and %s would both render into %s" % (stems[stem], sound,
                                                                           os.path.join(o.out, stem)))
        stems[stem] = sound


def sound_stem(path):
    return os.path.splitext(os.path.basename(path))[0]


def check_sound(path):
    """What a sound file must be before qvhost sees it. A WAV is qvhost's to judge; anything
    else must be a file ffmpeg reads with a stream of sound in it."""
    if not os.path.exists(path):
        raise Problem("sound file %s does not exist" % path)
    if os.path.isdir(path):
        raise Problem("sound file %s is a folder" % path)
    if not os.access(path, os.R_OK):
        raise Problem("sound file %s cannot be read (no permission)" % path)
    if qvnames.is_wav(path):
        return
    result = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of",
                             "default=nw=1:nk=1", path], capture_output=True, text=True)
    if result.returncode != 0:
        lines = [l for l in result.stderr.splitlines() if l.strip()]
        cause = lines[-1].split(": ", 1)[-1].strip() if lines else "no reason given"
        raise Problem("sound file %s is not a sound ffmpeg can read (%s)" % (path, cause))
    if "audio" not in result.stdout.split():
        raise Problem("sound file %s has no sound in it (no audio stream)" % path)


def as_wav(path, folder):
    """The sound as a WAV file qvhost reads: the file itself or a converted copy in folder."""
    if qvnames.is_wav(path):
        return path
    wav = os.path.join(folder, "sound.wav")
    result = subprocess.run(["ffmpeg", "-loglevel", "error", "-nostdin", "-y", "-i", path, "-vn",
                             "-c:a", "pcm_s16le", "-f", "wav", wav], capture_output=True, text=True)
    if result.returncode != 0 or not qvnames.is_wav(wav):
        lines = result.stderr.strip().splitlines()
        raise Problem("ffmpeg could not convert %s to WAV (%s)" % (path, lines[-1] if lines else "no sound"))
    return wav


# --- What qvhost judges -------------------------------------------------------------------
PLAN = re.compile(r"plan: frames=(\d+) first=(\d+) last=(\d+) fps=(\d+) size=(\d+)x(\d+) "
                  r"seconds=([0-9.]+) rate=(\d+)")


class Plan:
    def __init__(self, match):
        self.frames, self.first, self.last, self.fps, self.width, self.height = map(int, match.groups()[:6])
        self.seconds, self.rate = float(match.group(7)), int(match.group(8))

    def even_size(self):
        return self.width + (self.width & 1), self.height + (self.height & 1)


def stand_ins(wav, sound):
    """The converted WAV reads as the user's sound file in a message."""
    return {wav: sound} if sound and wav != sound else None


def qvhost_plans(o, plugins, wav, sound):
    """qvhost's plan of the render for each plug-in, checked at once (each makes a GL context),
    or the first refusal as our one line. The checks are children of the run: a signal ends
    them too."""
    runner = Runner()
    try:
        checks = [runner.spawn(None, ["wine", QVHOST, "render", qvnames.winpath(plugin.dll), qvnames.winpath(wav),
                                      "--check"] + o.host_options,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                  for plugin in plugins]
        said = [check.communicate() + (check.returncode,) for check in checks]
    finally:
        runner.end_all()
    plans = []
    for plugin, (out, errors, code) in zip(plugins, said):
        match = PLAN.search(out)
        if code == 0 and match:
            plans.append(Plan(match))
            continue
        lines = [l for l in errors.splitlines() if l.startswith("qvhost: ")]
        # Our own usage is the one to read, not qvhost's.
        line = lines[-1][len("qvhost: "):].replace(" (qvhost --help for usage)", "") if lines else \
            "qvhost render --check ended with status %d and no plan" % code
        users = [p for p in (o.plugin if plugin.dll == o.plugin else None, sound) if p]
        line = qvnames.user_words(line, users, stand_ins(wav, sound))
        raise (BadCommandLine if code == 2 else Problem)(line)
    return plans


def qvhost_plan(o, plugin, wav, sound):
    return qvhost_plans(o, [plugin], wav, sound)[0]


# --- The plan of pieces -------------------------------------------------------------------
class Piece:
    def __init__(self, plugin, first, last, cost):
        self.plugin, self.first, self.last, self.cost = plugin, first, last, cost

    @property
    def frames(self):
        return self.last - self.first + 1


def piece_cost(plugin, first, count, scale):
    preroll = first * plugin.preroll_share if first > 0 else 0.0
    return START_SECONDS + (count + preroll) * plugin.frame_seconds * scale


def guided_sizes(plugins_left, slots, split, least, scale, beside=0.0):
    """Piece sizes for stretches {plugin: frames}, largest first: each piece takes
    1/(split*slots) of the work left, from the plug-in with the most left, down to pieces of
    least CPU-seconds. beside: other work that runs at the same pace alongside."""
    left = dict(plugins_left)
    sizes = {plugin: [] for plugin in left}
    total = sum(count * p.frame_seconds * scale for p, count in left.items())
    while any(left.values()):
        work_left = sum(count * p.frame_seconds * scale for p, count in left.items())
        plugin = max(left, key=lambda p: left[p] * p.frame_seconds)
        target = max(least, work_left * (1 + beside / total) / (slots * split))
        count = max(1, min(left[plugin], round(target / (plugin.frame_seconds * scale))))
        if left[plugin] - count < count / 2:  # no crumb after it
            count = left[plugin]
        sizes[plugin].append(count)
        left[plugin] -= count
    return sizes


def smallest_first(plugin, first, sizes, scale):
    """Pieces along a stretch, smallest first: the small pieces run last, and a stateful
    plug-in's then have the shortest pre-rolls."""
    pieces, at = [], first
    for count in sorted(sizes):
        pieces.append(Piece(plugin, at, at + count - 1, piece_cost(plugin, at, count, scale)))
        at += count
    return pieces


def equal_chain(plugin, first, count, pieces, scale):
    """A stateful plug-in's stretch in pieces of equal cost, pre-roll included: each piece
    shorter than the one before it by its longer pre-roll."""
    last = first + count - 1
    pieces = max(1, min(pieces, count))
    c = plugin.preroll_share
    q = 1.0 - c
    # a(k+1) = q a(k) + T with a(0) = first and a(pieces) = last + 1
    qn = q ** pieces
    per_piece = (last + 1 - qn * first) * c / (1 - qn)
    starts = [q ** k * first + per_piece * (1 - q ** k) / c for k in range(pieces)]
    bounds = sorted(set(int(round(s)) for s in starts)) + [last + 1]
    return [Piece(plugin, a, b - 1, piece_cost(plugin, a, b - a, scale)) for a, b in zip(bounds, bounds[1:]) if b > a]


def candidate_plans(stretches, slots, scale):
    """Queues of pieces at a few granularities: finer pieces even out the tail, but each costs
    a start-up and, for a plug-in with state, a pre-roll. A stateful plug-in's stretch may also
    end in a chain of equal pieces (few pre-rolls), its start cut like the others' (short
    pre-rolls) for the tail."""
    def work(plugin, count):
        return count * plugin.frame_seconds * scale
    total = sum(work(p, count) for p, _, count in stretches)
    fronts = (1.0, 0.5, 0.25, 0.0) if any(p.stateful for p, _, _ in stretches) else (1.0,)
    for split in (1, 2, 3, 4, 6):
        for least in (0.5, 1.0, 2.0, 4.0):
            for front in fronts:
                cut, chains = {}, []
                for p, first, count in stretches:
                    head = round(count * front) if p.stateful else count
                    if head:
                        cut[p] = (first, head)
                    if head < count:
                        chains.append((p, first + head, count - head))
                chained = sum(work(p, count) for p, _, count in chains)
                sizes = guided_sizes({p: n for p, (_, n) in cut.items()}, slots, split, least, scale, chained) \
                    if cut else {}
                guided = [piece for p, (first, _) in cut.items() for piece in smallest_first(p, first, sizes[p], scale)]
                for per_slot in (1, 2) if chains else (1,):
                    yield guided + [piece for p, first, count in chains for piece in
                                    equal_chain(p, first, count, max(1, round(per_slot * slots * work(p, count) / total)),
                                                scale)]


def simulated_end(pieces, slots, actual=lambda piece: piece.cost):
    """When the queue ends if each piece, in order, goes to the slot that is free first and
    takes actual(piece) there."""
    free = [0.0] * slots
    for piece in pieces:
        at = free.index(min(free))
        free[at] += actual(piece)
    return max(free)


# The ways a frame's cost may change along a stretch, by as much as the plug-in's swing:
# each as its integral from the stretch's start, x the share of the stretch, a the swing.
COST_PROFILES = [
    lambda x, a: x,                                   # even
    lambda x, a: x + a * (x * x - x),                 # rising from 1 - a to 1 + a
    lambda x, a: x - a * (x * x - x),                 # falling from 1 + a to 1 - a
    lambda x, a: x * (1 - a * 3 / 7) + a * (10 / 7) * min(max(x - 0.35, 0.0), 0.3),  # 1 + a in the middle
]


def with_profile(profile, stretches, scale):
    """A piece's cost were its frames to cost as profile says at their place in the stretch."""
    where = {p: (first, count) for p, first, count in stretches}

    def actual(piece):
        first, count = where[piece.plugin]
        a = piece.plugin.cost_swing
        drawn = count * (profile((piece.last + 1 - first) / count, a) - profile((piece.first - first) / count, a))
        preroll = piece.first * piece.plugin.preroll_share if piece.first > 0 else 0.0
        return START_SECONDS + (drawn + preroll) * piece.plugin.frame_seconds * scale
    return actual


def in_step(plan):
    """The plan's queue: each plug-in's pieces largest first, the plug-ins taken in step (by
    the share of its own work before each piece), so that they end together on the smallest."""
    totals, before, keyed = {}, {}, []
    for piece in plan:
        totals[piece.plugin] = totals.get(piece.plugin, 0.0) + piece.cost
    for piece in sorted(plan, key=lambda piece: -piece.cost):
        done = before.get(piece.plugin, 0.0)
        keyed.append((done / totals[piece.plugin], -piece.cost, piece))
        before[piece.plugin] = done + piece.cost
    return [piece for _, _, piece in sorted(keyed, key=lambda k: k[:2])]


def plan_pieces(stretches, slots, pixels=REFERENCE_PIXELS):
    """The queue of pieces for stretches [(plugin, first, count)], so that any free process
    takes the next and all end together: of the candidate plans, the one that ends earliest on
    the average of the cost profiles (by the worst of them, Sallowmere 604 alone was cut into
    more pieces than paid: 1.28 against 1.55 times real time for main's 15 segments, same run)."""
    scale = pixels / REFERENCE_PIXELS
    actuals = [with_profile(profile, stretches, scale) for profile in COST_PROFILES]
    best = None
    for plan in candidate_plans(stretches, slots, scale):
        plan = in_step(plan)
        end = sum(simulated_end(plan, slots, actual) for actual in actuals) / len(actuals)
        if best is None or end < best[0]:
            best = (end, plan)
    return best[1]


# --- Running the pieces -------------------------------------------------------------------
def host_command(o, plugin, wav, piece, outputs):
    command = ["wine", QVHOST, "render", qvnames.winpath(plugin.dll), qvnames.winpath(wav),
               "--frames", "%d-%d" % (piece.first, piece.last), "--no-progress"] + outputs
    if plugin.stateful and piece.first > 0:
        command.append("--pre-roll")
    return command + o.piece_options


def encoder_command(o, plan, output, grey_copy):
    """The piece's encode, which also writes the small grey copy that judges its frames for the
    contact sheet: judged as they pass, the finished video need not be decoded again."""
    # yuv420p from qvhost, tagged as what it is: BT.601 in limited range.
    colour = ["-color_range", "tv", "-colorspace", "smpte170m", "-color_primaries", "smpte170m",
              "-color_trc", "smpte170m"]
    graph = "[0:v]split[video][judged];[judged]%s[grey]" % contact_sheet.judging_filter()
    return (["ffmpeg", "-loglevel", "error", "-nostdin", "-y", "-nostats", "-progress", "pipe:1",
             "-stats_period", "0.2", "-filter_complex_threads", "1", "-f", "rawvideo", "-pix_fmt", "yuv420p",
             "-s", "%dx%d" % plan.even_size(), "-r", str(plan.fps)] + colour + ["-i", "-", "-filter_complex", graph] +
            ["-map", "[video]", "-c:v", "libx264", "-preset", o.preset, "-crf", "20", "-threads", "1"] + colour +
            ["-an", "-f", "mp4", output, "-map", "[grey]", "-f", "rawvideo", grey_copy])


class RenderPiece(Job):
    def __init__(self, o, plan, piece, wav, work, user_paths, converted):
        super().__init__()
        self.o, self.plan, self.piece, self.wav, self.work = o, plan, piece, wav, work
        self.total = piece.frames
        self.user_paths = user_paths
        self.stand_ins = converted
        name = "%s-%06d" % (piece.plugin.name, piece.first)
        self.log = os.path.join(work, name + ".log")
        self.output = os.path.join(work, name + (".raw" if o.raw else ".mp4"))
        self.grey_copy = os.path.join(work, name + ".grey")
        self.scores = None  # every frame's, for the contact sheet, once the piece has ended

    def label(self):
        return "%s frames %d-%d (%d made)" % (self.piece.plugin.name, self.piece.first, self.piece.last, self.done)

    def start(self, runner):
        with open(self.log, "w") as log:
            if self.o.raw or self.o.png:
                outputs = (["--raw", qvnames.winpath(self.output)] if self.o.raw
                           else ["--png", qvnames.winpath(os.path.join(self.work, "frames"))])
                runner.spawn(self, host_command(self.o, self.piece.plugin, self.wav, self.piece, outputs),
                             stdin=subprocess.DEVNULL, stdout=log, stderr=log)
                return
            host = runner.spawn(self, host_command(self.o, self.piece.plugin, self.wav, self.piece, ["--yuv", "-"]),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=log)
            encoder = runner.spawn(self, encoder_command(self.o, self.plan, self.output, self.grey_copy),
                                   stdin=host.stdout, stdout=subprocess.PIPE, stderr=log, text=True)
            host.stdout.close()  # the encoder holds it now: qvhost sees a broken pipe if it ends
            threading.Thread(target=self.count_encoded, args=(encoder.stdout,), daemon=True).start()

    def finished(self):
        # Judged as each piece ends, so that only the last piece's judging waits for the join.
        if self.o.raw or self.o.png:
            return
        try:
            self.scores = contact_sheet.grey_copy_scores(self.grey_copy)
        except (OSError, contact_sheet.SheetError) as e:
            raise Problem("%s: cannot read its grey copy: %s" % (self.label(), e))
        if len(self.scores) != self.piece.frames:
            raise Problem("%s: its grey copy holds %d frames" % (self.label(), len(self.scores)))

    def count_encoded(self, stream):
        for line in stream:
            if line.startswith("frame="):
                try:
                    self.done = min(self.total, int(line[6:]))
                except ValueError:
                    pass

    def update(self):
        if self.o.raw:
            frame_bytes = self.plan.width * self.plan.height * 4
            for path in (self.output + ".partial", self.output):
                try:
                    self.done = min(self.total, os.path.getsize(path) // frame_bytes)
                    return
                except OSError:
                    continue


class EncodeSound(Job):
    """The sound under the frames, as AAC, once for every plug-in: muxed by copy in the join."""

    def __init__(self, plan, wav, work):
        super().__init__()
        self.plan, self.wav = plan, wav
        self.output = os.path.join(work, "sound.m4a")
        self.log = os.path.join(work, "sound.log")

    def label(self):
        return "the sound's AAC encode"

    def start(self, runner):
        first, count = self.plan.first, self.plan.last - self.plan.first + 1
        with open(self.log, "w") as log:
            runner.spawn(self, ["ffmpeg", "-loglevel", "error", "-nostdin", "-y", "-ss", "%.6f" % (first / self.plan.fps),
                                "-t", "%.6f" % (count / self.plan.fps), "-i", self.wav, "-vn", "-c:a", "aac",
                                "-b:a", "192k", "-f", "mp4", self.output],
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


def render_pieces_of(o, plugins, plan):
    """The pieces of every plug-in's stretch, in the order the queue hands them out."""
    stretches = [(plugin, plan.first, plan.last - plan.first + 1) for plugin in plugins]
    return plan_pieces(stretches, o.jobs, plan.width * plan.height)


def piece_environment(o, pieces):
    """What the pieces' processes run with: one rasterizer thread a process draws far more
    frames per CPU second than many."""
    return dict(os.environ, LP_NUM_THREADS=str(max(1, o.jobs // min(o.jobs, len(pieces)))))


def render_pieces(o, plugins, plan, wav, work, user_paths, converted, sound_job):
    pieces = render_pieces_of(o, plugins, plan)
    jobs = [RenderPiece(o, plan, piece, wav, work, user_paths, converted) for piece in pieces]
    frames = os.path.join(work, "frames")
    if o.png:
        os.mkdir(frames)
    runner = Runner(piece_environment(o, pieces))
    runner.run(jobs, o.jobs, ProgressBar(sum(j.total for j in jobs)),
               measure=(lambda: count_png_frames(jobs, frames)) if o.png else None,
               background=[sound_job] if sound_job else [])
    return jobs


# --- Joining ------------------------------------------------------------------------------
def pieces_of(plugin, jobs):
    return sorted((j for j in jobs if j.piece.plugin is plugin), key=lambda j: j.piece.first)


def judged_frames(plugin, jobs):
    """Every frame's score for the contact sheet, as the pieces' grey copies judged them."""
    return [score for job in pieces_of(plugin, jobs) for score in job.scores]


def join_video(plugin, jobs, sound, video, work):
    """The plug-in's pieces in order, copied, with the sound copied under them."""
    listing = os.path.join(work, "%s-pieces.txt" % plugin.name)
    with open(listing, "w") as f:
        for job in pieces_of(plugin, jobs):
            f.write("file '%s'\n" % job.output.replace("'", "'\\''"))
    command = ["ffmpeg", "-loglevel", "error", "-nostdin", "-y", "-f", "concat", "-safe", "0", "-i", listing,
               "-i", sound, "-map", "0:v", "-map", "1:a", "-c", "copy", "-movflags", "+faststart", "-f", "mp4",
               video]
    result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if result.returncode != 0:
        lines = result.stderr.strip().splitlines()
        raise Problem("joining the video of %s failed: %s" % (plugin.name, lines[-1] if lines else ""))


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


def finish_video(plugin, jobs, sound, plan, out, work):
    """The plug-in's video and its contact sheet, made in the work folder; returns their final
    and working paths."""
    video, sheet = os.path.join(work, plugin.name + ".mp4"), os.path.join(work, plugin.name + "-sheet.png")
    join_video(plugin, jobs, sound, video, work)
    try:
        # Labelled in the track's time: the video starts at the plan's first frame.
        contact_sheet.make_sheet(video, sheet, first_frame=plan.first, fps=plan.fps,
                                 scores=judged_frames(plugin, jobs))
    except Exception as e:
        raise Problem("cannot make the contact sheet of %s: %s" % (plugin.name, e))
    return [(video, os.path.join(out, plugin.name + ".mp4")), (sheet, os.path.join(out, plugin.name + "-sheet.png"))]


# --- The commands -------------------------------------------------------------------------
def write_demo_track(work):
    """The demo track, synthesised once for every process that needs it."""
    wav = os.path.join(work, "demo-track.wav")
    result = subprocess.run(["wine", QVHOST, "sound", qvnames.winpath(wav)], stdin=subprocess.DEVNULL,
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise Problem("cannot write the demo track: " + (result.stderr.strip().splitlines() or [""])[-1])
    return wav


def output_parent(o):
    target = o.png or (o.raw if o.raw and o.raw != "-" else None)
    return os.path.dirname(os.path.abspath(target)) if target else os.path.abspath(o.out)


def render_sound(o, plugins, sound, out):
    """One sound file (None: the demo track) through the plug-ins; returns the files made."""
    user_paths = [p for p in (sound, o.raw, o.png, o.plugin) if p and p != "-"]
    with work_folder(output_parent(o) if o.raw or o.png else out, ".qv-render-") as work:
        wav = as_wav(sound, work) if sound else write_demo_track(work)
        plan = qvhost_plans(o, plugins, wav, sound)[0]
        video = not (o.raw or o.png)
        if video and (plan.width, plan.height) != plan.even_size():
            print("qv: frames of %dx%d are padded to %dx%d for the video: yuv420p needs even sides"
                  % ((plan.width, plan.height) + plan.even_size()), file=sys.stderr)
        started = time.monotonic()
        sound_job = EncodeSound(plan, wav, work) if video else None
        jobs = render_pieces(o, plugins, plan, wav, work, user_paths, stand_ins(wav, sound), sound_job)
        made = []
        if o.raw:
            join_raw(jobs, o.raw, work)
            made += [o.raw] if o.raw != "-" else []
        elif o.png:
            move_frames(work, o.png)
            made.append(o.png)
        else:
            # The joins and the sheets of the plug-ins run side by side: each is mostly one process.
            with concurrent.futures.ThreadPoolExecutor(len(plugins)) as pool:
                results = [pool.submit(finish_video, plugin, jobs, sound_job.output, plan, out, work)
                           for plugin in plugins]
                moves = [move for result in results for move in result.result()]
            if not sound:
                moves.append((wav, os.path.join(out, "demo-track.wav")))
            with signals_held():
                for source, final in moves:
                    os.replace(source, final)
            made += [final for _, final in moves]
        seconds = (plan.last - plan.first + 1) / plan.fps
        took = time.monotonic() - started
        print("qv: %d frames (%.1f s of sound) of %d plug-in%s in %.1f s: %.2f times real time"
              % ((plan.last - plan.first + 1) * len(plugins), seconds, len(plugins), "s" if len(plugins) > 1 else "",
                 took, seconds / took), file=sys.stderr)
        if made:
            print("qv: done:", file=sys.stderr)
            for path in made:
                print("  " + path, file=sys.stdout if o.raw != "-" else sys.stderr)
    return made


def render(o):
    plugins = chosen_plugins(o.plugin)
    check_outputs(o, plugins)
    bad = {}
    for sound in o.sounds:
        try:
            check_sound(sound)
        except Problem as problem:
            bad[sound] = problem
    if bad and (len(o.sounds) == 1 or o.check and len(bad) == len(o.sounds)):
        for problem in bad.values():
            print("qv: %s" % problem, file=sys.stderr)
        return 1
    if o.check:
        return 0
    if not o.sounds:
        render_sound(o, plugins, None, o.out)
        return 0
    failed = 0
    for number, sound in enumerate(o.sounds, 1):
        if sound in bad:
            print("qv: %s: skipped" % bad[sound], file=sys.stderr)
            failed += 1
            continue
        out = o.out if len(o.sounds) == 1 else os.path.join(o.out, sound_stem(sound))
        if len(o.sounds) > 1:
            print("qv: %s (%d of %d)" % (sound, number, len(o.sounds)), file=sys.stderr)
        try:
            render_sound(o, plugins, sound, out)
        except BadCommandLine:
            raise
        except Problem as problem:
            if len(o.sounds) == 1:
                raise
            said = str(problem) if sound in str(problem) else "%s: %s" % (sound, problem)
            print("qv: %s: skipped" % said, file=sys.stderr)
            failed += 1
    if failed and len(o.sounds) > 1:
        print("qv: %d of %d sound files failed" % (failed, len(o.sounds)), file=sys.stderr)
    return 1 if failed else 0


def run(argv):
    try:
        if not argv or argv[0] not in ("render", "demo"):
            raise BadCommandLine("usage: render.py render|demo [options]")
        return render(parse_options(argv[0], argv[1:]))
    except BadCommandLine as problem:
        print("qv: %s (%s --help for usage)" % (problem, "./qv " + argv[0] if argv else "render.py"), file=sys.stderr)
        return 2


def main(argv):
    return main_guard(run, argv)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
