#!/usr/bin/env python3
"""qvhost play --capture against a real PulseAudio server of the test's own: a known signal is
played into a null sink, and the probe plug-in says what each frame was given.

  live_sound_tests.py follows BUILD     1 kHz, silence, 100 Hz: the frames follow, in order
  live_sound_tests.py vanishes BUILD    the sink unloaded mid-run and loaded again
  live_sound_tests.py play_heard BUILD  ./qv play of a FLAC file without DISPLAY and with no server:
                                        converted into a cache, heard on the sink, seen on the display
  live_sound_tests.py play_own_display BUILD   ./qv play --fullscreen beside a render: its own size
  live_sound_tests.py play_stopped BUILD       three at once, each with its own PulseAudio; Ctrl-C
                                               and TERM end them: "qv: stopped", 130

The server runs in BUILD/pulse-tests/NAME (its own XDG_RUNTIME_DIR) and is stopped by its PID.
"""
import hashlib
import math
import os
import queue
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import threading
import time

from script_cases import Failure, check, run_named_case

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "host", "linux"))
from qvrunner import process_alive  # noqa: E402

SESSION = os.path.join(HERE, "..", "..", "host", "linux", "pulse_session.sh")
RATE = 44100
SINK_MONITOR = "Monitor of Null Output"
BIN_HZ = RATE / 1024.0  # the width of one spectrum value at 44.1 kHz
LOUD = 0.3 * 65535  # a level this high is the tone (played at 0.5)
QUIET = 0.01 * 65535  # below this, silence


def pcm(samples):
    return b"".join(struct.pack("<hh", v, v) for v in (int(32767 * s) for s in samples))


def tone(hz, seconds, amplitude=0.5):
    return pcm(amplitude * math.sin(2 * math.pi * hz * n / RATE) for n in range(int(seconds * RATE)))


def silence(seconds):
    return b"\0\0\0\0" * int(seconds * RATE)


class PulseServer:
    """The server of one test, in a runtime folder of its own."""

    def __init__(self, build, name):
        self.runtime = os.path.join(build, "pulse-tests", name)
        os.makedirs(self.runtime, exist_ok=True)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime)

    def __enter__(self):
        subprocess.run([SESSION, "start", self.runtime], check=True, stdout=subprocess.DEVNULL)
        return self

    def __exit__(self, *_):
        subprocess.run([SESSION, "stop", self.runtime], check=False)

    def pactl(self, *arguments):
        return subprocess.run(["pactl", *arguments], env=self.env, check=True, capture_output=True, text=True).stdout

    def play(self, data):
        """Plays raw PCM into the default sink; returns the pacat process."""
        player = subprocess.Popen(["pacat", "--raw", "--format=s16le", f"--rate={RATE}", "--channels=2"],
                                  stdin=subprocess.PIPE, env=self.env, stderr=subprocess.DEVNULL)
        threading.Thread(target=feed, args=(player, data), daemon=True).start()
        return player


def feed(player, data):
    try:
        player.stdin.write(data)
        player.stdin.close()
    except BrokenPipeError:
        pass  # the sink went away under it


class Qvhost:
    """qvhost play --capture with the probe, its lines collected as they come, with their time."""

    def __init__(self, build, server, seconds, extra=()):
        command = [os.path.join(build, "wine-run"), os.path.join(build, "bin", "qvhost.exe"), "play",
                   os.path.join(build, "bin", "probe_plugin.dll"), "--capture", SINK_MONITOR,
                   "--seconds", str(seconds), "--size", "160x120", "--background", "00000005", *extra]
        self._start(command, server.env)

    def _start(self, command, env, **popen):
        self.lines = queue.Queue()
        self.frames = []   # (time seen, left, right, peak bin)
        self.errors = []   # (time seen, line)
        self.process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        stdin=subprocess.DEVNULL, text=True, **popen)
        threading.Thread(target=self._read, args=(self.process.stdout, "out"), daemon=True).start()
        threading.Thread(target=self._read, args=(self.process.stderr, "err"), daemon=True).start()

    def _read(self, stream, kind):
        for line in stream:
            self.lines.put((time.monotonic(), kind, line.rstrip("\n")))
        self.lines.put((time.monotonic(), kind, None))

    def _take(self, timeout):
        seen, kind, line = self.lines.get(timeout=timeout)
        if line is None:
            return seen, kind, None
        if kind == "out" and line.startswith("render "):
            _, left, right, peak = line.split()
            self.frames.append((seen, int(left), int(right), int(peak)))
        elif kind == "err":
            self.errors.append((seen, line))
        return seen, kind, line

    def wait_for(self, found, timeout=20.0):
        """Reads lines until found(kind, line) is true; false when qvhost ends or time runs out."""
        deadline = time.monotonic() + timeout
        ended = 0
        while ended < 2:
            try:
                _, kind, line = self._take(max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                return False
            if line is None:
                ended += 1
            elif found(kind, line):
                return True
        return False

    def wait_for_error(self, text, timeout=20.0):
        return self.wait_for(lambda kind, line: kind == "err" and text in line, timeout)

    def wait_for_frame(self, test, timeout=20.0):
        return self.wait_for(lambda kind, line: kind == "out" and line.startswith("render ") and test(self.frames[-1]),
                             timeout)

    def finish(self):
        self.wait_for(lambda kind, line: False, timeout=60.0)
        return self.process.wait(timeout=30)


def kind_of(frame):
    _, left, right, peak = frame
    level = max(left, right)
    if level < QUIET:
        return "silence"
    if level > LOUD and abs(peak * BIN_HZ - 1000) <= BIN_HZ:
        return "1 kHz"
    if level > LOUD and abs(peak * BIN_HZ - 100) <= BIN_HZ:
        return "100 Hz"
    return "between"


def runs(frames):
    """The kinds of the frames in order, each run as (kind, length), passing frames left out."""
    result = []
    for frame in frames:
        kind = kind_of(frame)
        if kind == "between":
            continue
        if result and result[-1][0] == kind:
            result[-1] = (kind, result[-1][1] + 1)
        else:
            result.append((kind, 1))
    return result


def listening(host):
    check(host.wait_for_error("listening to '" + SINK_MONITOR + "'"), "qvhost did not say what it listens to: "
          + repr(host.errors))
    check(host.wait_for_frame(lambda f: True), "no frame was drawn")


def capture_delivers(host, server):
    """Waits until what plays into the sink reaches the frames, and then for silence: a busy
    machine can connect the capture stream seconds after the first frame, and the sound before
    that is never recorded."""
    primer = server.play(tone(1000, 60))
    check(host.wait_for_frame(lambda f: kind_of(f) == "1 kHz", timeout=60), "the capture never delivered the tone")
    primer.kill()
    check(host.wait_for_frame(lambda f: kind_of(f) == "silence", timeout=30), "the tone did not stop")
    start = len(host.frames) - 1
    check(host.wait_for_frame(lambda f: len(host.frames) - start >= 5, timeout=30), "no frames after the tone")
    return start


def test_follows(build):
    with PulseServer(build, "follows") as server:
        host = Qvhost(build, server, seconds=16)
        listening(host)
        start = capture_delivers(host, server)
        player = server.play(tone(1000, 1.5) + silence(1.5) + tone(100, 1.5))
        player.wait(timeout=30)
        code = host.finish()
    check(code == 0, f"qvhost ended with {code}: {host.errors}")
    sequence = runs(host.frames[start:])
    print("frames by kind:", sequence)
    kinds = [kind for kind, length in sequence if length >= 5]
    check(kinds == ["silence", "1 kHz", "silence", "100 Hz", "silence"],
          f"the frames did not follow 1 kHz, silence, 100 Hz: {sequence}")
    # A stray frame of another kind would be a late or garbled block.
    check(all(length >= 5 for _, length in sequence), f"short runs among the frames: {sequence}")
    between = sum(1 for f in host.frames[start:] if kind_of(f) == "between")
    check(between <= 12, f"{between} frames were neither a tone nor silence")


def test_vanishes(build):
    with PulseServer(build, "vanishes") as server:
        host = Qvhost(build, server, seconds=14)
        listening(host)
        player = server.play(tone(1000, 10))
        check(host.wait_for_frame(lambda f: kind_of(f) == "1 kHz"), "the tone never reached the plug-in")
        server.pactl("unload-module", "module-null-sink")
        player.wait(timeout=10)
        check(host.wait_for_error("stopped", timeout=10), "qvhost did not say that the device stopped")
        stopped_at = len(host.frames)
        check(host.wait_for_frame(lambda f: True, timeout=10), "no frame was drawn after the device stopped")
        server.pactl("load-module", "module-null-sink", "sink_name=qv_sink")
        server.pactl("set-default-sink", "qv_sink")
        player = server.play(tone(1000, 10))
        check(host.wait_for_error("is back", timeout=15), "qvhost did not follow the device when it came back")
        back_at = len(host.frames)
        check(host.wait_for_frame(lambda f: kind_of(f) == "1 kHz", timeout=10), "the tone did not come back")
        code = host.finish()
        player.kill()
    check(code == 0, f"qvhost ended with {code}: {host.errors}")
    said = [line for _, line in host.errors if "capture device" in line]
    check(len(said) == 2 and "stopped" in said[0] and "is back" in said[1],
          f"expected one line for the stop and one for the return: {said}")
    between = host.frames[stopped_at:back_at]
    check(between and all(kind_of(f) == "silence" for f in between),
          "frames while the device was gone were not silent: "
          + repr(sorted(set(kind_of(f) for f in between))))


QV = os.path.join(HERE, "..", "..", "qv")
PROBE_LOGS_MESSAGES = "00000003"  # the probe's background: one line a message, sizes among them


class QvRun(Qvhost):
    """./qv as a user runs it, its lines collected as they come (standard error's as errors)."""

    def __init__(self, build, arguments, **env):
        """env: variables to set, or with None to leave out."""
        environment = {name: value for name, value in dict(os.environ, QV_BUILD=build, **env).items()
                       if value is not None}
        self._start([QV, *arguments], environment, start_new_session=True)

    def said(self, start):
        return [line for _, line in self.errors if line.startswith(start)]

    def finish(self):
        self.wait_for(lambda kind, line: False, timeout=240.0)
        try:
            return self.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            raise Failure(f"./qv did not end; it said {[line for _, line in self.errors]}")


def fresh_runtime(build, name):
    """A runtime folder where no PulseAudio server runs: ./qv finds none there."""
    runtime = os.path.join(build, "pulse-tests", name)
    subprocess.run([SESSION, "stop", runtime], check=False)
    subprocess.run(["rm", "-rf", runtime], check=True)
    os.makedirs(runtime)
    return runtime


def write_wav(path, data, rate=RATE):
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<IHHIIHH", 16, 1, 2, rate, rate * 4, 4, 16))
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def only_null_sinks(env):
    drivers = [line.split(":", 1)[1].strip() for line in
               subprocess.run(["pactl", "list", "sinks"], env=env, capture_output=True, text=True).stdout.splitlines()
               if line.strip().startswith("Driver:")]
    return all(driver.startswith("module-null-sink") for driver in drivers)


def wav_data(path):
    """The bytes of a WAV file's data chunk."""
    with open(path, "rb") as f:
        data = f.read()
    at = 12
    while at + 8 <= len(data):
        chunk, length = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        if chunk == b"data":
            return data[at + 8:at + 8 + length]
        at += 8 + length + (length & 1)
    return b""


def to_flac(wav, flac):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-nostdin", "-y", "-i", wav, "-c:a", "flac", flac], check=True)


def cached_wav(build, source):
    with open(source, "rb") as f:
        return os.path.join(build, "sound-cache", hashlib.sha256(f.read()).hexdigest() + ".wav")


CACHE_KEEPS = 8  # converted sounds kept, the newest


def cache_entries(build):
    folder = os.path.join(build, "sound-cache")
    return [os.path.join(folder, name) for name in os.listdir(folder) if name.endswith(".wav")] \
        if os.path.isdir(folder) else []


def fill_cache_with_old_entries(build, count):
    """count entries older than any other (oldest first), so that the cache is full."""
    folder = os.path.join(build, "sound-cache")
    os.makedirs(folder, exist_ok=True)
    oldest = min([os.path.getmtime(path) for path in cache_entries(build)], default=time.time())
    paths = []
    for n in range(count):
        path = os.path.join(folder, f"{'0' * 62}{n:02d}.wav")
        write_wav(path, silence(0.01))
        os.utime(path, (oldest - 3600 * (count - n), oldest - 3600 * (count - n)))
        paths.append(path)
    return paths


def picture_has_light(png):
    """True when some pixel of the picture is not black."""
    gray = subprocess.run(["ffmpeg", "-loglevel", "error", "-nostdin", "-i", png, "-f", "rawvideo", "-pix_fmt", "gray",
                           "-"], check=True, capture_output=True).stdout
    return max(gray, default=0) > 16


def periods(samples):
    """The lengths, in samples, between rising zero crossings (each placed between its two
    samples); their median holds through a gap that a loaded machine leaves in a recording."""
    rising = [i + a / (a - b) for i, (a, b) in enumerate(zip(samples, samples[1:])) if a < 0 <= b]
    return [later - earlier for earlier, later in zip(rising, rising[1:])]


def test_play_heard(build):
    """A FLAC file played without DISPLAY and with no sound server running: it is converted once
    into a cache by its content, heard on PulseAudio's default sink, and the window is in a hidden
    display that the command ./qv gives takes a picture of."""
    runtime = fresh_runtime(build, "play-heard")
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
    wav, flac = os.path.join(runtime, "tone.wav"), os.path.join(runtime, "tone.flac")
    later_wav, later_flac = os.path.join(runtime, "later.wav"), os.path.join(runtime, "later.flac")
    write_wav(later_wav, tone(500, 1))
    to_flac(later_wav, later_flac)
    write_wav(wav, tone(1000, 6))
    to_flac(wav, flac)
    cached, second = cached_wav(build, flac), cached_wav(build, later_flac)
    for path in (cached, second):
        if os.path.exists(path):
            os.remove(path)
    # Entries older than any other, that the cache's bound drops first: with E others, the two
    # conversions below drop the oldest E + 2 of the cache's newest CACHE_KEEPS.
    others = len(cache_entries(build))
    old_entries = fill_cache_with_old_entries(build, CACHE_KEEPS)
    qv = QvRun(build, ["play", os.path.join(build, "bin", "probe_plugin.dll"), flac, "--seconds", "6",
                       "--size", "160x120", "--background", "00000005"], XDG_RUNTIME_DIR=runtime, DISPLAY=None)
    check(qv.wait_for_error("qv: started PulseAudio", timeout=120), f"./qv started no PulseAudio: {qv.errors}")
    nobody_hears = only_null_sinks(env)
    recorder = subprocess.Popen(["parec", "--raw", "--format=s16le", f"--rate={RATE}", "--channels=2",
                                 "-d", "@DEFAULT_MONITOR@"], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, env=env)
    recorded = []
    reader = threading.Thread(target=lambda: recorded.append(recorder.stdout.read()), daemon=True)
    reader.start()
    check(qv.wait_for_error("take a picture of it with: ", timeout=60), f"./qv did not say how to see the window: "
          f"{qv.errors}")
    picture = qv.said("qv: run with DISPLAY set to see it, or take a picture of it with: ")[-1].split(" with: ", 1)[1]
    check(qv.wait_for_frame(lambda f: kind_of(f) == "1 kHz", timeout=60), "the tone never reached the plug-in")
    subprocess.run(picture, shell=True, cwd=runtime, check=True, timeout=60)
    check(picture_has_light(os.path.join(runtime, "screen.png")), "the picture of the hidden display is all black")
    code = qv.finish()
    recorder.wait(timeout=30)  # the server stops with ./qv, and parec with it
    reader.join(timeout=30)
    check(code == 0, f"./qv play ended with {code}: {qv.errors}")
    said_unheard = qv.said("qv: PulseAudio finds no sound device here")
    check(bool(said_unheard) == nobody_hears,
          f"only null sinks: {nobody_hears}, but ./qv said {said_unheard or 'nothing of it'}")
    data = recorded[0] if recorded else b""
    left = struct.unpack(f"<{len(data) // 4 * 2}h", data[:len(data) // 4 * 4])[0::2]
    block = RATE // 100
    loud = [i for i in range(0, len(left) - block, block) if max(abs(v) for v in left[i:i + block]) > LOUD / 2 / 2]
    check(len(loud) >= 200, f"the monitor heard {len(loud) * 10} ms of the tone in {len(left) / RATE:.1f} s")
    # The tone's own stretch: from its first loud block to its last, less a block at each end.
    heard = left[loud[0] + block:loud[-1]]
    hz = RATE / statistics.median(periods(heard))
    peak = statistics.median(max(abs(v) for v in heard[i:i + block]) for i in range(0, len(heard) - block, block))
    print(f"heard {len(heard) / RATE:.2f} s at {hz:.1f} Hz, peak {peak / 32767:.3f} of full scale")
    check(abs(hz - 1000) < 10, f"the monitor heard {hz:.1f} Hz, not 1 kHz")
    check(abs(peak / 32767 - 0.5) < 0.05, f"the tone, played at 0.5, was heard at {peak / 32767:.3f}")
    # FLAC is lossless: the cached WAV holds the very samples of the tone.
    check(os.path.exists(cached) and wav_data(cached) == wav_data(wav), "the converted tone is not in the cache")

    # Another file by the same name has a cache entry of its own, and the first one stays.
    shutil.copyfile(later_flac, flac)
    again = QvRun(build, ["play", os.path.join(build, "bin", "probe_plugin.dll"), flac, "--seconds", "0.5",
                          "--size", "160x120"], XDG_RUNTIME_DIR=runtime)
    check(again.finish() == 0, f"the second play failed: {again.errors}")
    check(second != cached and os.path.exists(second) and wav_data(second) == wav_data(later_wav),
          "the second file of the same name was not converted into a cache entry of its own")
    check(wav_data(cached) == tone(1000, 6), "the first file's cache entry changed")
    left = [path for path in old_entries if os.path.exists(path)]
    for path in left:
        os.remove(path)
    entries = cache_entries(build)
    dropped = min(len(old_entries), others + 2)
    check(len(entries) + len(left) <= CACHE_KEEPS and left == old_entries[dropped:],
          f"after two conversions the cache kept {len(left)} of {len(old_entries)} older entries "
          f"(wanted the newest {len(old_entries) - dropped}) and {len(entries)} others")


def start_xvfb(size):
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", size + "x24", "-nolisten", "tcp"],
                              pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as numbers:
        number = numbers.readline().strip()
    check(number.isdigit(), "Xvfb gave no display number")
    return server, ":" + number


def test_play_own_display(build):
    """play --fullscreen beside a render that has a hidden display of its own: the play's window
    has the size of the play's display."""
    runtime = fresh_runtime(build, "play-own-display")
    sound = os.path.join(runtime, "tone.wav")
    write_wav(sound, tone(1000, 2))
    display_size = "1024x768"
    xvfb, display = start_xvfb(display_size)
    render = None
    try:
        # Its frames go to a pipe nobody reads beyond the first bytes: the render stays alive,
        # blocked, with its Wine server and its own Xvfb.
        render = subprocess.Popen([QV, "render", sound, "--plugin", os.path.join(build, "bin", "probe_plugin.dll"),
                                   "--size", "64x48", "--raw", "-", "--jobs", "1"],
                                  env={k: v for k, v in dict(os.environ, QV_BUILD=build).items() if k != "DISPLAY"},
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                                  start_new_session=True)
        check(select.select([render.stdout], [], [], 240)[0] and os.read(render.stdout.fileno(), 16),
              "the render gave no frames")
        play = QvRun(build, ["play", os.path.join(build, "bin", "probe_plugin.dll"), "--fullscreen", "--seconds", "2",
                             "--background", PROBE_LOGS_MESSAGES], DISPLAY=display, XDG_RUNTIME_DIR=runtime)
        sizes = []
        play.wait_for(lambda kind, line: kind == "out" and line.startswith("size ") and sizes.append(line[5:])
                      and False, timeout=120)
        code = play.process.wait(timeout=60)
    finally:
        if render:
            os.kill(render.pid, signal.SIGTERM)
            render.stdout.close()
            render.wait(timeout=60)
        xvfb.terminate()
        xvfb.wait(timeout=30)
    check(code == 0, f"./qv play ended with {code}: {play.errors}")
    print("sizes the plug-in was given:", sizes)
    width, height = map(int, display_size.split("x"))
    check(sizes and sizes[-1] == display_size, f"full screen on a {display_size} display gave the sizes {sizes}")
    check(all(int(w) <= width and int(h) <= height for w, h in (s.split("x") for s in sizes)),
          f"a size past the play's own display: {sizes}")


def test_play_stopped(build):
    """Three plays at once, with no PulseAudio anywhere: each starts a server of its own. Ctrl-C
    (INT to ./qv, or to its whole process group as a terminal sends it) or TERM ends each with
    "qv: stopped" and 130, and leaves nothing of its run behind."""
    home = fresh_runtime(build, "play-stopped")  # no session's folder, no home's server
    alone = dict(os.environ, HOME=home)
    alone.pop("XDG_RUNTIME_DIR", None)
    check(subprocess.run(["pactl", "info"], env=alone, capture_output=True).returncode != 0,
          "a PulseAudio server answers without XDG_RUNTIME_DIR: this test needs none")
    cases = [("INT to ./qv", signal.SIGINT, False), ("TERM to ./qv", signal.SIGTERM, False),
             ("Ctrl-C: INT to the group", signal.SIGINT, True)]
    plays = [QvRun(build, ["play", os.path.join(build, "bin", "probe_plugin.dll"), "--seconds", "600", "--size",
                           "160x120", "--background", PROBE_LOGS_MESSAGES], HOME=home, XDG_RUNTIME_DIR=None)
             for _ in cases]
    for (name, _, _), play in zip(cases, plays):
        check(play.wait_for(lambda kind, line: kind == "out" and line == "render", timeout=120),
              f"{name}: no frame was drawn: {play.errors}")
    servers = []
    for (name, number, to_group), play in zip(cases, plays):
        started = play.said("qv: started PulseAudio (PID ")
        check(len(started) == 1, f"{name}: ./qv said {started} of PulseAudio")
        servers.append(int(started[0].split("(PID ")[1].split(")")[0]))
        (os.killpg if to_group else os.kill)(play.process.pid, number)
    check(len(set(servers)) == len(cases), f"the plays at once shared a PulseAudio server: {servers}")
    for (name, _, _), play, server in zip(cases, plays, servers):
        code = play.finish()
        last = play.errors[-1][1] if play.errors else None
        check(code == 130 and last == "qv: stopped", f"{name}: exit {code}, last line {last!r}")
        check(not os.path.exists(os.path.join(build, "runs", str(play.process.pid))),
              f"{name}: the run's folder (its Wine prefix) was left behind")
        # Ended, though PID 1 may not have reaped it yet.
        check(not process_alive(server), f"{name}: the PulseAudio server {server} still runs")


def main():
    cases = {"follows": test_follows, "vanishes": test_vanishes, "play_heard": test_play_heard,
             "play_own_display": test_play_own_display, "play_stopped": test_play_stopped}
    return run_named_case(cases, __doc__)


if __name__ == "__main__":
    sys.exit(main())
