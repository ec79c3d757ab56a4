#!/usr/bin/env python3
"""./qv render and ./qv demo: a render cut into segments of frames, each drawn by its own
qvhost process and encoded by its own ffmpeg at once, then joined in order without
re-encoding. Run by ./qv inside the environment it sets up (WINEPREFIX, DISPLAY, a running
wineserver); `--check` checks the command line and the files alone, before anything is built.
"""
import concurrent.futures
import math
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import contact_sheet  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("QV_BUILD", os.path.join(ROOT, "build"))


class Problem(Exception):
    """Ends the render with one line naming the cause."""


# --- Plug-ins -----------------------------------------------------------------------------
class Plugin:
    def __init__(self, name, dll, stateful, preroll_cost, weight):
        self.name = name          # the video's file name, without .mp4
        self.dll = dll
        self.stateful = stateful  # carries something from frame to frame: segments need a pre-roll
        self.preroll_cost = preroll_cost  # a pre-roll frame's cost against a frame drawn and encoded
        self.weight = weight      # its share of the cores when it renders beside another


def built_plugin(name):
    dll = os.path.join(BUILD, "bin", name + ".dll")
    if name == "Gauge_Vortane":  # draws from the clock and the sound alone
        return Plugin(name, dll, stateful=False, preroll_cost=0.0, weight=1.0)
    # Sallowmere 604 turns its row a little every frame.
    return Plugin(name, dll, stateful=True, preroll_cost=0.04, weight=0.8)


PLUGIN_NAMES = {"vortane": "Gauge_Vortane", "gauge_vortane": "Gauge_Vortane",
                "sallowmere": "QVP_Sallowmere", "qvp_sallowmere": "QVP_Sallowmere"}
ALL_PLUGINS = ["Gauge_Vortane", "QVP_Sallowmere"]


def pe_problem(path):
    """Why the file is not a 32-bit Windows DLL, or None if it is one."""
    try:
        with open(path, "rb") as f:
            head = f.read(64)
            if len(head) < 64 or head[:2] != b"MZ":
                return "is not a Windows DLL (no MZ header)"
            f.seek(struct.unpack_from("<I", head, 0x3C)[0])
            pe = f.read(24)
    except OSError as e:
        return "cannot be read: " + e.strerror
    if len(pe) < 24 or pe[:4] != b"PE\0\0":
        return "is not a Windows DLL (an MZ file without a PE header)"
    machine, characteristics = struct.unpack_from("<H", pe, 4)[0], struct.unpack_from("<H", pe, 22)[0]
    if machine != 0x14C:
        return "is not a 32-bit Windows DLL (machine 0x%04x; the player loads only i386 ones)" % machine
    if not characteristics & 0x2000:
        return "is a Windows program, not a DLL"
    return None


def chosen_plugins(value):
    """--plugin's value: a name of ours or a DLL's path."""
    if value is None:
        return [built_plugin(name) for name in ALL_PLUGINS]
    if value.lower() in PLUGIN_NAMES:
        return [built_plugin(PLUGIN_NAMES[value.lower()])]
    if not os.path.exists(value):
        raise Problem("unknown plug-in %s (vortane, sallowmere or a DLL's path)" % value)
    if os.path.isdir(value):
        raise Problem("plug-in %s is a folder, not a DLL" % value)
    problem = pe_problem(value)
    if problem:
        raise Problem("plug-in %s %s" % (value, problem))
    name = os.path.splitext(os.path.basename(value))[0]
    # Nothing is known of it: it may keep state, so its segments are given a pre-roll.
    return [Plugin(name, os.path.abspath(value), stateful=True, preroll_cost=0.5, weight=1.0)]


# --- Sound --------------------------------------------------------------------------------
def wav_sample_frames(path):
    """(sample rate, sample frames) of a WAV file qvhost reads as it is, or None."""
    try:
        with open(path, "rb") as f:
            data = f.read(1 << 16)
            size = os.fstat(f.fileno()).st_size
    except OSError:
        return None
    if len(data) < 12 or data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        return None
    at, fmt = 12, None
    while at + 8 <= len(data):
        chunk, length = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        if chunk == b"fmt " and at + 24 <= len(data):
            fmt = struct.unpack_from("<HHIIHH", data, at + 8)
        elif chunk == b"data" and fmt:
            tag, channels, rate, _, align, bits = fmt
            plain = (tag == 1 and bits in (8, 16, 24, 32)) or (tag == 3 and bits == 32)
            if not plain or channels not in (1, 2) or rate <= 0 or align <= 0:
                return None
            return rate, min(length, size - at - 8) // align
        at += 8 + length + (length & 1)
    return None


def probe_sound(path):
    """Seconds of sound in a file ffmpeg reads; one line if it cannot."""
    result = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                             "stream=duration:format=duration", "-of", "default=nw=1:nk=1", path],
                            capture_output=True, text=True)
    lines = [l for l in result.stderr.splitlines() if l.strip()]
    if result.returncode != 0:
        cause = lines[-1].split(": ", 1)[-1] if lines else "no reason given"
        raise Problem("sound file %s is not a sound ffmpeg can read (%s)" % (path, cause.strip()))
    values = [v for v in result.stdout.split() if v != "N/A"]
    if not values:
        raise Problem("sound file %s holds no sound" % path)
    return float(values[0])


def check_sound(path):
    """Seconds of sound in the file, after the checks a user's sound file needs."""
    if not os.path.exists(path):
        raise Problem("sound file %s does not exist" % path)
    if os.path.isdir(path):
        raise Problem("sound file %s is a folder" % path)
    if not os.access(path, os.R_OK):
        raise Problem("sound file %s cannot be read (no permission)" % path)
    wav = wav_sample_frames(path)
    if wav:
        if wav[1] == 0:
            raise Problem("sound file %s holds no samples" % path)
        return wav[1] / wav[0]
    return probe_sound(path)


def frame_count(seconds, fps):
    """As qvhost counts them: every frame that starts inside the track."""
    return max(1, math.ceil(seconds * fps - 1e-9))


def as_wav(path, folder):
    """The sound as a WAV file qvhost reads: the file itself or a converted copy in folder."""
    if wav_sample_frames(path):
        return path
    wav = os.path.join(folder, "sound.wav")
    result = subprocess.run(["ffmpeg", "-loglevel", "error", "-nostdin", "-y", "-i", path, "-vn",
                             "-c:a", "pcm_s16le", "-f", "wav", wav], capture_output=True, text=True)
    if result.returncode != 0 or not wav_sample_frames(wav):
        lines = result.stderr.strip().splitlines()
        raise Problem("ffmpeg could not convert %s to WAV (%s)" % (path, lines[-1] if lines else "no sound"))
    return wav


# --- The command line ---------------------------------------------------------------------
class Options:
    def __init__(self):
        self.command = "render"
        self.sound = None
        self.out = os.path.join(ROOT, "out")
        self.fps = 60
        self.width, self.height = 1280, 720
        self.plugin = None
        self.frames = None      # (first, last), last None for the rest
        self.jobs = os.cpu_count() or 1
        self.raw = None
        self.png = None
        self.host_options = []  # passed to qvhost as they are
        self.check_only = False


def whole_number(option, text, low, high):
    try:
        value = int(text, 10)
    except ValueError:
        value = None
    if value is None or not low <= value <= high:
        raise Problem("%s '%s' is not a whole number from %d to %d" % (option, text, low, high))
    return value


def parse_size(text):
    parts = text.lower().split("x")
    if len(parts) != 2 or not all(p.isdigit() for p in parts):
        raise Problem("size '%s' is not WIDTHxHEIGHT" % text)
    width, height = int(parts[0]), int(parts[1])
    if width < 1 or height < 1 or width > 16384 or height > 16384:
        raise Problem("size %s is outside 1x1 to 16384x16384" % text)
    return width, height


def parse_frames(text):
    first, dash, last = text.partition("-")
    if not first.isdigit() or (last and not last.isdigit()):
        raise Problem("frame range '%s' is not FIRST-LAST (or FIRST- for the rest)" % text)
    a = int(first)
    b = (int(last) if last else None) if dash else a
    if b is not None and b < a:
        raise Problem("frame range '%s' ends before it starts" % text)
    return a, b


def parse_options(command, args):
    o = Options()
    o.command = command
    valued = {"--out", "--fps", "--size", "--plugin", "--frames", "--jobs", "--raw", "--png",
              "--background", "--clock-start"}
    i = 0
    while i < len(args):
        a = args[i]
        if a in valued:
            if i + 1 >= len(args):
                raise Problem("%s needs a value" % a)
            v = args[i + 1]
            i += 2
            if a == "--out": o.out = v
            elif a == "--fps": o.fps = whole_number("frame rate", v, 1, 1000)
            elif a == "--size": o.width, o.height = parse_size(v)
            elif a == "--plugin": o.plugin = v
            elif a == "--frames": o.frames = parse_frames(v)
            elif a == "--jobs": o.jobs = whole_number("--jobs", v, 1, 256)
            elif a == "--raw": o.raw = v
            elif a == "--png": o.png = v
            elif a == "--background":
                if not v or len(v) > 8 or any(c not in "0123456789abcdefABCDEF" for c in v):
                    raise Problem("background '%s' is not a hexadecimal AARRGGBB colour" % v)
                o.host_options += [a, v]
            elif a == "--clock-start":
                o.host_options += [a, str(whole_number("clock start", v, 0, 1 << 53))]
            continue
        i += 1
        if a == "--check":
            o.check_only = True
        elif a == "--inspect":
            o.host_options.append(a)
        elif a.startswith("-") and a != "-":
            raise Problem("unknown option %s" % a)
        elif o.sound is None and command == "render":
            o.sound = a
        elif command == "demo":
            raise Problem("demo renders the built-in demo track; use ./qv render SOUND for %s" % a)
        else:
            raise Problem("unexpected argument %s" % a)
    if command == "render" and o.sound is None:
        raise Problem("usage: ./qv render SOUND [--plugin vortane|sallowmere|DLL] [--out DIR] [--fps N] "
                      "[--size WxH] [--frames A-B] [--jobs N] [--raw FILE | --png DIR] [--inspect]")
    if o.raw and o.png:
        raise Problem("--raw and --png both give the frames: choose one")
    return o


def check_writable_folder(what, folder):
    """A folder that exists or can be made, and in which files can be written."""
    folder = os.path.abspath(folder)
    probe = folder
    while not os.path.exists(probe):
        probe = os.path.dirname(probe)
    if not os.path.isdir(probe):
        raise Problem("%s %s cannot be made: %s is a file" % (what, folder, probe))
    if not os.access(probe, os.W_OK | os.X_OK):
        raise Problem("%s %s cannot be written (no permission in %s)" % (what, folder, probe))
    if os.statvfs(probe).f_flag & os.ST_RDONLY:
        raise Problem("%s %s cannot be written (%s is on a read-only file system)" % (what, folder, probe))


def check_output_file(what, path):
    if os.path.isdir(path):
        raise Problem("%s %s is a folder" % (what, path))
    check_writable_folder("the folder of " + what, os.path.dirname(os.path.abspath(path)) or ".")


def check_options(o, plugins):
    """Every check that needs no build and writes nothing; the track's length if it is known."""
    if (o.raw or o.png) and len(plugins) > 1:
        raise Problem("--raw and --png give one plug-in's frames: choose it with --plugin")
    if o.raw == "-":  # standard output; the segments' parts wait in the output folder
        check_writable_folder("output folder", o.out)
    elif o.raw:
        check_output_file("raw frame file", o.raw)
    elif o.png:
        if os.path.exists(o.png) and not os.path.isdir(o.png):
            raise Problem("PNG folder %s is a file" % o.png)
        check_writable_folder("PNG folder", o.png)
    else:
        if os.path.exists(o.out) and not os.path.isdir(o.out):
            raise Problem("output folder %s is a file" % o.out)
        check_writable_folder("output folder", o.out)
    seconds = check_sound(o.sound) if o.sound else None
    if seconds is not None and o.frames:
        check_frame_range(o.frames, frame_count(seconds, o.fps))
    return seconds


def check_frame_range(frames, total):
    first, last = frames
    if first >= total or (last is not None and last >= total):
        raise Problem("frame range %d-%s lies past the track's %d frames (0-%d)"
                      % (first, "" if last is None else last, total, total - 1))


# --- Segments -----------------------------------------------------------------------------
def plan_segments(first, last, count, preroll_cost):
    """Frame ranges (a, b) covering first..last in order. A segment that starts at a first draws
    frames 0..a-1 as a pre-roll at preroll_cost each: later segments are shorter, so that
    every segment costs the same and all end together."""
    frames = last - first + 1
    count = max(1, min(count, frames))
    q = 1.0 - preroll_cost
    if preroll_cost <= 0:
        starts = [first + frames * k / count for k in range(count)]
    else:
        # a(k+1) = q a(k) + T with a(0) = first and a(count) = last + 1
        qn = q ** count
        per_segment = (last + 1 - qn * first) * preroll_cost / (1 - qn)
        starts = [q ** k * first + per_segment * (1 - q ** k) / preroll_cost for k in range(count)]
    bounds = sorted(set(int(round(s)) for s in starts)) + [last + 1]
    return [(a, b - 1) for a, b in zip(bounds, bounds[1:]) if b > a]


def share_jobs(plugins, jobs):
    """Segments of each plug-in when they render at once: by weight, at least one each."""
    total = sum(p.weight for p in plugins)
    shares = [max(1, int(round(jobs * p.weight / total))) for p in plugins]
    while sum(shares) > max(jobs, len(plugins)):
        shares[shares.index(max(shares))] -= 1
    return shares


def winpath(path):
    return "Z:" + os.path.realpath(path).replace("/", "\\")


class Segment:
    def __init__(self, plugin, index, count, first, last):
        self.plugin, self.index, self.count = plugin, index, count
        self.first, self.last = first, last
        self.done = 0          # frames made so far
        self.processes = []
        self.log = None        # where its processes' messages go
        self.output = None     # its part of the result

    def label(self):
        return "segment %d of %d of %s (frames %d-%d)" % (self.index + 1, self.count, self.plugin.name,
                                                           self.first, self.last)


def qvhost_command(o, segment, wav, output_args):
    command = ["wine", os.path.join(BUILD, "bin", "qvhost.exe"), "render", winpath(segment.plugin.dll),
               winpath(wav), "--fps", str(o.fps), "--size", "%dx%d" % (o.width, o.height),
               "--frames", "%d-%d" % (segment.first, segment.last), "--no-progress"] + output_args
    if segment.plugin.stateful and segment.first > 0:
        command.append("--pre-roll")
    return command + o.host_options


def even_size(o):
    return o.width + (o.width & 1), o.height + (o.height & 1)


def encoder_command(o, output, threads):
    command = ["ffmpeg", "-loglevel", "error", "-nostdin", "-y", "-nostats", "-progress", "pipe:1",
               "-stats_period", "0.2", "-f", "rawvideo", "-pix_fmt", "rgba", "-s", "%dx%d" % (o.width, o.height),
               "-r", str(o.fps), "-i", "-"]
    if (o.width, o.height) != even_size(o):
        command += ["-vf", "pad=%d:%d" % even_size(o)]
    return command + ["-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-pix_fmt", "yuv420p",
                      "-threads", str(threads), "-an", "-f", "mp4", output]


class Run:
    """Every child process of the render, so that any failure or signal ends them all."""

    def __init__(self):
        self.segments = []

    def start(self, segment, command, env, **kwargs):
        process = subprocess.Popen(command, env=env, start_new_session=True, **kwargs)
        segment.processes.append(process)
        return process

    def kill_all(self):
        for segment in self.segments:
            for process in segment.processes:
                if process.poll() is None:
                    try:
                        os.killpg(process.pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
        for segment in self.segments:
            for process in segment.processes:
                process.wait()


def last_line(path):
    try:
        with open(path, errors="replace") as f:
            lines = [l.strip() for l in f if l.strip()]
    except OSError:
        return ""
    return lines[-1] if lines else ""


def count_encoded_frames(segment, stream):
    for line in stream:
        if line.startswith("frame="):
            try:
                segment.done = int(line[6:])
            except ValueError:
                pass


def start_segment(run, o, segment, wav, work, threads, env):
    segment.log = os.path.join(work, "seg-%s-%03d.log" % (segment.plugin.name, segment.index))
    log = open(segment.log, "w")
    try:
        if o.raw or o.png:
            if o.raw:
                segment.output = os.path.join(work, "seg-%03d.raw" % segment.index)
                output_args = ["--raw", winpath(segment.output)]
            else:
                output_args = ["--png", winpath(os.path.join(work, "frames"))]
            run.start(segment, qvhost_command(o, segment, wav, output_args), env,
                      stdin=subprocess.DEVNULL, stdout=log, stderr=log)
            return
        segment.output = os.path.join(work, "seg-%s-%03d.mp4" % (segment.plugin.name, segment.index))
        host = run.start(segment, qvhost_command(o, segment, wav, ["--raw", "-"]), env,
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=log)
        encoder = run.start(segment, encoder_command(o, segment.output, threads), env, stdin=host.stdout,
                            stdout=subprocess.PIPE, stderr=log, text=True)
        host.stdout.close()  # the encoder holds it now: qvhost sees a broken pipe if it ends
        threading.Thread(target=count_encoded_frames, args=(segment, encoder.stdout), daemon=True).start()
    finally:
        log.close()


def count_written_frames(o, segments, work):
    """Progress of --raw and --png renders, from the files made so far."""
    if o.png:
        made = sum(1 for n in os.listdir(os.path.join(work, "frames")) if n.endswith(".png"))
        done = made
        for segment in segments:
            segment.done = min(segment.last - segment.first + 1, done)
            done -= segment.done
        return
    frame_bytes = o.width * o.height * 4
    for segment in segments:
        for path in (segment.output + ".partial", segment.output):
            try:
                segment.done = os.path.getsize(path) // frame_bytes
            except OSError:
                continue
            break


class ProgressBar:
    def __init__(self, total):
        self.total = total
        self.start = time.monotonic()
        self.shown = sys.stderr.isatty()

    def update(self, done):
        if not self.shown:
            return
        elapsed = time.monotonic() - self.start
        left = "%d s left" % round(elapsed * (self.total - done) / done) if done else "starting"
        filled = 30 * done // max(1, self.total)
        sys.stderr.write("\rqv: [%s%s] %d/%d frames, %s   " % ("#" * filled, "-" * (30 - filled), done,
                                                             self.total, left))
        sys.stderr.flush()

    def end(self):
        """Leaves the bar's line; a message after it starts on a line of its own."""
        if self.shown:
            sys.stderr.write("\n")
            self.shown = False


def wait_for_segments(run, o, work, progress):
    while True:
        if o.raw or o.png:
            count_written_frames(o, run.segments, work)
        progress.update(sum(s.done for s in run.segments))
        running = False
        for segment in run.segments:
            for process in segment.processes:
                code = process.poll()
                if code is None:
                    running = True
                elif code != 0:
                    run.kill_all()
                    # A killed process says nothing of it; the log's last line would be older news.
                    cause = ("killed by signal %d" % -code if code < 0
                             else last_line(segment.log) or "exit status %d" % code)
                    raise Problem("%s failed: %s" % (segment.label(), cause))
        if not running:
            break
        time.sleep(0.1)
    for segment in run.segments:
        segment.done = segment.last - segment.first + 1
    progress.update(sum(s.done for s in run.segments))


def render_segments(o, plugins, wav, total, work):
    """Starts every segment of every plug-in at once and waits for all; returns the segments."""
    first, last = o.frames if o.frames else (0, None)
    last = total - 1 if last is None else last
    if o.png:
        os.mkdir(os.path.join(work, "frames"))
    run = Run()
    shares = share_jobs(plugins, o.jobs)
    for plugin, share in zip(plugins, shares):
        ranges = plan_segments(first, last, share, plugin.preroll_cost if plugin.stateful else 0.0)
        run.segments += [Segment(plugin, i, len(ranges), a, b) for i, (a, b) in enumerate(ranges)]
    # One or two rasterizer threads a process draw far more frames per CPU second than many.
    env = dict(os.environ, LP_NUM_THREADS=str(max(1, o.jobs // len(run.segments))))
    encoder_threads = max(1, o.jobs // len(run.segments))
    progress = ProgressBar(sum(s.last - s.first + 1 for s in run.segments))
    try:
        for segment in run.segments:
            start_segment(run, o, segment, wav, work, encoder_threads, env)
        wait_for_segments(run, o, work, progress)
    finally:
        progress.end()
        run.kill_all()
    return run.segments, first, last


# --- Joining ------------------------------------------------------------------------------
def join_video(o, segments, wav, first, last, video, work):
    """The segments' videos in order, copied, with the sound under their frames."""
    listing = os.path.join(work, "%s-segments.txt" % segments[0].plugin.name)
    with open(listing, "w") as f:
        for segment in segments:
            f.write("file '%s'\n" % segment.output.replace("'", "'\\''"))
    partial = video + ".partial"
    command = ["ffmpeg", "-loglevel", "error", "-nostdin", "-y", "-f", "concat", "-safe", "0", "-i", listing,
               "-ss", "%.6f" % (first / o.fps), "-t", "%.6f" % ((last - first + 1) / o.fps), "-i", wav,
               "-map", "0:v", "-map", "1:a", "-c:v", "copy", "-c:a", "aac", "-b:a", "192k",
               "-movflags", "+faststart", "-f", "mp4", partial]
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        if os.path.exists(partial):
            os.remove(partial)
        lines = result.stderr.strip().splitlines()
        raise Problem("joining the video of %s failed: %s" % (segments[0].plugin.name, lines[-1] if lines else ""))
    os.replace(partial, video)


def join_raw(segments, path):
    if path == "-":
        for segment in segments:
            with open(segment.output, "rb") as part:
                shutil.copyfileobj(part, sys.stdout.buffer, 1 << 22)
        sys.stdout.buffer.flush()
        return
    partial = path + ".partial"
    try:
        with open(partial, "wb") as out:
            for segment in segments:
                with open(segment.output, "rb") as part:
                    shutil.copyfileobj(part, out, 1 << 22)
        os.replace(partial, path)
    except OSError as e:
        if os.path.exists(partial):
            os.remove(partial)
        raise Problem("cannot write %s: %s" % (path, e.strerror))


def move_frames(work, folder):
    os.makedirs(folder, exist_ok=True)
    frames = os.path.join(work, "frames")
    for name in sorted(os.listdir(frames)):
        os.replace(os.path.join(frames, name), os.path.join(folder, name))


# --- The commands -------------------------------------------------------------------------
def work_folder(o):
    """A private folder beside the result, removed whatever happens."""
    target = o.png or (o.raw if o.raw != "-" else None)
    parent = os.path.dirname(os.path.abspath(target)) if target else os.path.abspath(o.out)
    try:
        os.makedirs(parent, exist_ok=True)
        return tempfile.mkdtemp(prefix=".qv-render-", dir=parent)
    except OSError as e:
        raise Problem("output folder %s cannot be written: %s" % (parent, e.strerror))


def wav_frames(wav, fps):
    rate, samples = wav_sample_frames(wav)
    return frame_count(samples / rate, fps)


def write_demo_track(o, work):
    """The demo track, synthesised once for every process that needs it."""
    wav = os.path.join(work, "demo-track.wav")
    result = subprocess.run(["wine", os.path.join(BUILD, "bin", "qvhost.exe"), "sound", winpath(wav)],
                            stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if result.returncode != 0:
        raise Problem("cannot write the demo track: " + (result.stderr.strip().splitlines() or [""])[-1])
    return wav


def finish_video(o, plugin, segments, wav, first, last, work):
    """The plug-in's video and its contact sheet; returns their paths."""
    video = os.path.join(o.out, plugin.name + ".mp4")
    join_video(o, segments, wav, first, last, video, work)
    sheet = os.path.join(o.out, plugin.name + "-sheet.png")
    try:
        contact_sheet.make_sheet(video, sheet)
    except Exception as e:
        raise Problem("cannot make the contact sheet of %s: %s" % (plugin.name, e))
    return [video, sheet]


def render(o):
    plugins = chosen_plugins(o.plugin)
    check_options(o, plugins)
    if o.check_only:
        return 0
    for plugin in plugins:
        problem = pe_problem(plugin.dll)
        if problem:
            raise Problem("plug-in %s %s" % (plugin.dll, problem))
    if not (o.raw or o.png) and (o.width, o.height) != even_size(o):
        print("qv: frames of %dx%d are padded to %dx%d for the video: yuv420p needs even sides"
              % ((o.width, o.height) + even_size(o)), file=sys.stderr)
    work = work_folder(o)
    try:
        wav = as_wav(o.sound, work) if o.sound else write_demo_track(o, work)
        total = wav_frames(wav, o.fps)
        if o.frames:
            check_frame_range(o.frames, total)
        started = time.monotonic()
        segments, first, last = render_segments(o, plugins, wav, total, work)
        made = []
        if o.raw:
            join_raw(segments, o.raw)
            made += [o.raw] if o.raw != "-" else []
        elif o.png:
            move_frames(work, o.png)
            made.append(o.png)
        else:
            os.makedirs(o.out, exist_ok=True)
            # The joins and the sheets of the plug-ins run side by side: each is mostly one process.
            with concurrent.futures.ThreadPoolExecutor(len(plugins)) as pool:
                jobs = [pool.submit(finish_video, o, plugin, [s for s in segments if s.plugin is plugin], wav,
                                    first, last, work) for plugin in plugins]
                for job in jobs:
                    made += job.result()
            if not o.sound:
                kept = os.path.join(o.out, "demo-track.wav")
                os.replace(wav, kept)
                made.append(kept)
        seconds = (last - first + 1) / o.fps
        took = time.monotonic() - started
        print("qv: %d frames (%.1f s of sound) of %d plug-in%s in %.1f s: %.2f times real time"
              % ((last - first + 1) * len(plugins), seconds, len(plugins), "s" if len(plugins) > 1 else "",
                 took, seconds / took), file=sys.stderr)
        print("qv: done:", file=sys.stderr)
        for path in made:
            print("  " + path, file=sys.stdout if o.raw != "-" else sys.stderr)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


def stop_on_signal(number, frame):
    raise Problem("stopped by signal %d" % number)


def main(argv):
    signal.signal(signal.SIGTERM, stop_on_signal)
    signal.signal(signal.SIGINT, stop_on_signal)
    signal.signal(signal.SIGHUP, stop_on_signal)
    if not argv or argv[0] not in ("render", "demo"):
        print("usage: render.py render|demo [options]", file=sys.stderr)
        return 2
    try:
        options = parse_options(argv[0], argv[1:])
        return render(options)
    except Problem as problem:
        print("qv: %s" % problem, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
