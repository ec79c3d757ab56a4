#!/usr/bin/env python3
"""How far the picture of qvhost play --capture trails the sound, under Wine with PulseAudio:
clicks are played into a null sink of a PulseAudio server of our own, and the time from each
click reaching the sink to the first frame of the probe plug-in that shows it is printed.

    python3 bench/live_latency.py BUILD [PLAY OPTION...]   (a display in DISPLAY; the probe built)

Options after BUILD go to qvhost play as they are (--fps 100, say).

The server, the probe's player and their helpers are the live-sound tests' own.
"""
import os
import statistics
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "host"))
from live_sound_tests import (LOUD, RATE, Failure, PulseServer, Qvhost, listening, silence,  # noqa: E402
                              tone)


def listen_to_monitor(server):
    """parec on the sink's monitor, in 2.5 ms reads: when each loud stretch reached the sink (the
    monitor hears a sink's sound as the sink takes it, so the writer's own buffers do not count)."""
    recorder = subprocess.Popen(["parec", "--raw", "--format=s16le", f"--rate={RATE}", "--channels=2",
                                 "--latency-msec=5", "-d", "qv_sink.monitor"], stdout=subprocess.PIPE,
                                env=server.env, bufsize=0)
    onsets = []

    def read():
        loud_before = False
        while True:
            block = recorder.stdout.read(441)
            if not block:
                return
            values = struct.unpack(f"<{len(block) // 2}h", block[:len(block) // 2 * 2])
            loud = max(abs(v) for v in values) > LOUD / 2
            if loud and not loud_before:
                onsets.append(time.monotonic())
            loud_before = loud

    threading.Thread(target=read, daemon=True).start()
    return recorder, onsets


def measure(build, options=()):
    """Clicks into the sink, and the first frame that shows each: the time from the click
    reaching the sink to the probe's line about that frame. The clicks are 0.4933 s apart, a
    spacing that no common frame rate divides, so that they fall at every point of a frame's slot
    (0.5 s is 30 frames at 60 fps: every click would land at the same phase)."""
    with PulseServer(build, "measure") as server:
        host = Qvhost(build, server, seconds=16, extra=options)
        listening(host)
        recorder, onsets = listen_to_monitor(server)
        click = tone(1000, 0.02, amplitude=0.9)
        player = server.play(b"".join(silence(0.4733) + click for _ in range(24)))
        player.wait(timeout=30)
        time.sleep(0.5)
        recorder.kill()
        host.finish()
    latencies = []
    for at in onsets:
        seen = [t for t, left, right, _ in host.frames if t >= at and max(left, right) > LOUD]
        if seen and seen[0] - at < 0.4:
            latencies.append(1000 * (seen[0] - at))
    fps = len(host.frames) / (host.frames[-1][0] - host.frames[0][0])
    print(f"clicks heard on the monitor: {len(onsets)}, shown by a frame: {len(latencies)}; "
          f"{fps:.0f} frames a second")
    if latencies:
        print(f"latency ms: median {statistics.median(latencies):.1f}, lowest {min(latencies):.1f}, "
              f"highest {max(latencies):.1f}")
    for _, line in host.errors:
        if "frames in" in line:
            print(line)


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        measure(os.path.abspath(sys.argv[1]), sys.argv[2:])
    except Failure as failure:
        print("live_latency: " + str(failure), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
