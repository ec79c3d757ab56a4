#!/usr/bin/env python3
"""qvhost play --capture against a real PulseAudio server of the test's own: a known signal is
played into a null sink, and the probe plug-in says what each frame was given.

  live_sound_tests.py follows BUILD     1 kHz, silence, 100 Hz: the frames follow, in order
  live_sound_tests.py vanishes BUILD    the sink unloaded mid-run and loaded again

The server runs in BUILD/pulse-tests/NAME (its own XDG_RUNTIME_DIR) and is stopped by its PID.
"""
import math
import os
import queue
import struct
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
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
        self.lines = queue.Queue()
        self.frames = []   # (time seen, left, right, peak bin)
        self.errors = []   # (time seen, line)
        command = [os.path.join(build, "wine-run"), os.path.join(build, "bin", "qvhost.exe"), "play",
                   os.path.join(build, "bin", "probe_plugin.dll"), "--capture", SINK_MONITOR,
                   "--seconds", str(seconds), "--size", "160x120", "--background", "00000005", *extra]
        self.process = subprocess.Popen(command, env=server.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        stdin=subprocess.DEVNULL, text=True)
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


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def listening(host):
    check(host.wait_for_error("listening to '" + SINK_MONITOR + "'"), "qvhost did not say what it listens to: "
          + repr(host.errors))
    check(host.wait_for_frame(lambda f: True), "no frame was drawn")


def test_follows(build):
    with PulseServer(build, "follows") as server:
        host = Qvhost(build, server, seconds=6.5)
        listening(host)
        player = server.play(tone(1000, 1.5) + silence(1.5) + tone(100, 1.5))
        player.wait(timeout=30)
        code = host.finish()
    check(code == 0, f"qvhost ended with {code}: {host.errors}")
    sequence = runs(host.frames)
    print("frames by kind:", sequence)
    kinds = [kind for kind, length in sequence if length >= 5]
    check(kinds == ["silence", "1 kHz", "silence", "100 Hz", "silence"],
          f"the frames did not follow 1 kHz, silence, 100 Hz: {sequence}")
    # A stray frame of another kind would be a late or garbled block.
    check(all(length >= 5 for _, length in sequence), f"short runs among the frames: {sequence}")
    between = sum(1 for f in host.frames if kind_of(f) == "between")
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


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("follows", "vanishes"):
        print(__doc__, file=sys.stderr)
        return 2
    build = os.path.abspath(sys.argv[2])
    try:
        {"follows": test_follows, "vanishes": test_vanishes}[sys.argv[1]](build)
    except Failure as failure:
        print("FAILED:", failure, file=sys.stderr)
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
