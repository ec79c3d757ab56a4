#!/usr/bin/env python3
"""qvhost over WAV files as ffmpeg writes them, and over file names of every kind.

  wav_files_tests.py formats BUILD   RF64, extensible, 192 kHz and 5.1 files made by ffmpeg: sound
                                     --check says what they are, and the two channels qvhost
                                     makes of them hold the samples their definition gives; a
                                     sparse RF64 of 5 GB read to its last frames
  wav_files_tests.py names BUILD     Cyrillic, CJK, quotes, spaces, &, % and $ in sound and output
                                     names through sound --check, sound and render; a missing
                                     one named back in UTF-8, and so are names Windows cannot hold
  wav_files_tests.py cut BUILD       a sound file cut while a render reads it: one line, exit 1,
                                     nothing left behind
  wav_files_tests.py played BUILD    play streams a file to the audio output: eight seconds heard
                                     through a PulseAudio server of the test's own

Wine runs in a UTF-8 locale, as ./qv runs it, so that the names reach qvhost whole.
"""
import math
import os
import select
import shutil
import struct
import subprocess
import tempfile
import threading
import time

from script_cases import check, run_named_case

HALF_POWER = math.sqrt(0.5)


def wine_env():
    return dict(os.environ, LC_ALL="C.UTF-8")


def qvhost(build, *arguments):
    command = [os.path.join(build, "wine-run"), os.path.join(build, "bin", "qvhost.exe")] + list(arguments)
    return subprocess.run(command, env=wine_env(), capture_output=True, timeout=600)


def told(result):
    """A run's exit and what it said but the texture report, for a failure's message."""
    lines = [line for line in result.stderr.decode("utf-8", "replace").splitlines() if " looks for " not in line]
    return f"exit {result.returncode}: {' | '.join(lines)}"


def ffmpeg(*arguments):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y"] + list(arguments), check=True)


def read_pcm16_stereo(path):
    """The pairs of a 16-bit stereo WAV as qvhost sound writes it (44-byte header)."""
    with open(path, "rb") as f:
        data = f.read()
    check(data[:4] == b"RIFF" and data[36:40] == b"data", f"{path} is not the WAV qvhost writes")
    count = struct.unpack_from("<I", data, 40)[0] // 4
    values = struct.unpack_from(f"<{2 * count}h", data, 44)
    return list(zip(values[0::2], values[1::2]))


def pcm16(value):
    return max(-32768, min(32767, round(value * 32767)))


def expect_pairs(what, pairs, expected):
    check(len(pairs) == len(expected), f"{what}: {len(pairs)} pairs, expected {len(expected)}")
    for n, (got, want) in enumerate(zip(pairs, expected)):
        check(abs(got[0] - want[0]) <= 1 and abs(got[1] - want[1]) <= 1,
              f"{what}: pair {n} is {got}, its definition gives {want}")


def case_formats(build):
    work = tempfile.mkdtemp(prefix="qv-wav-formats-")
    try:
        sine = "0.5*sin(2*PI*440*t)"
        # (what, ffmpeg's arguments, the check line, the pair at sample n)
        cases = [
            ("5.1 in 24 bits at 192 kHz (extensible)",
             ["-f", "lavfi", "-i", "aevalsrc=0.5|-0.25|0.25|0.9|0.125|0:c=5.1:s=192000:d=0.05", "-c:a", "pcm_s24le"],
             "rate=192000 channels=6 format=pcm24 frames=9600",
             lambda n: (pcm16(0.5 + HALF_POWER * 0.25 + HALF_POWER * 0.125), pcm16(-0.25 + HALF_POWER * 0.25))),
            ("RF64 of 64-bit float stereo",
             ["-f", "lavfi", "-i", f"aevalsrc={sine}|-{sine}:c=stereo:s=44100:d=0.2", "-rf64", "always",
              "-c:a", "pcm_f64le"],
             "rate=44100 channels=2 format=float64 frames=8820",
             lambda n: (pcm16(0.5 * math.sin(2 * math.pi * 440 * n / 44100)),
                        pcm16(-0.5 * math.sin(2 * math.pi * 440 * n / 44100)))),
            ("mono 32-bit float at 96 kHz (extensible above two channels or 16 bits)",
             ["-f", "lavfi", "-i", f"aevalsrc={sine}:s=96000:d=0.1", "-c:a", "pcm_f32le"],
             "rate=96000 channels=1 format=float32 frames=9600",
             lambda n: (pcm16(0.5 * math.sin(2 * math.pi * 440 * n / 96000)),) * 2),
            ("unsigned 8-bit stereo at 11025 Hz",
             ["-f", "lavfi", "-i", "aevalsrc=0.5|-0.5:c=stereo:s=11025:d=0.1", "-c:a", "pcm_u8"],
             "rate=11025 channels=2 format=pcm8 frames=1103",
             lambda n: (pcm16(64 / 128), pcm16(-64 / 128))),
        ]
        for index, (what, arguments, line, pair) in enumerate(cases):
            source = os.path.join(work, f"in{index}.wav")
            ffmpeg(*arguments, source)
            checked = qvhost(build, "sound", source, "--check")
            out = checked.stdout.decode()
            check(checked.returncode == 0 and out.startswith("sound: seconds=") and out.endswith(line + "\n"),
                  f"{what}: sound --check said {out!r} {checked.stderr.decode()!r}, expected ... {line}")
            frames = int(line.rsplit("=", 1)[1])
            exported = os.path.join(work, f"out{index}.wav")
            made = qvhost(build, "sound", source, exported)
            check(made.returncode == 0, f"{what}: sound failed: {told(made)}")
            expect_pairs(what, read_pcm16_stereo(exported), [pair(n) for n in range(frames)])
        # An RF64 of 5 GB (sparse: it costs no disk), its last frames read from past 4 GB.
        huge = os.path.join(work, "huge.wav")
        data_size = 5_000_000_000
        fmt = struct.pack("<HHIIHH", 1, 2, 44100, 44100 * 4, 4, 16)
        ds64 = struct.pack("<QQQI", 0xFFFFFFFF, data_size, data_size // 4, 0)
        header = (b"RF64" + struct.pack("<I", 0xFFFFFFFF) + b"WAVE" + b"ds64" + struct.pack("<I", len(ds64)) + ds64
                  + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", 0xFFFFFFFF))
        tail = 2 * 44100  # the last two seconds at half scale, the rest silence
        with open(huge, "wb") as f:
            f.write(header)
            f.truncate(len(header) + data_size)
            f.seek(len(header) + data_size - 4 * tail)
            f.write(struct.pack("<hh", 16384, 16384) * tail)
        checked = qvhost(build, "sound", huge, "--check")
        check(checked.stdout.decode() == "sound: seconds=28344.671202 rate=44100 channels=2 format=pcm16 "
              "frames=1250000000\n", f"the 5 GB RF64: {checked.stdout!r} {told(checked)}")
        last = 1700680  # ceil(1250000000 / 44100 * 60) frames, 0 to this
        # The probe says each frame's levels: silence ten seconds before the end, half scale
        # (32768 of 65535) at the end, which only a read from its place past 4 GB can give.
        drawn = qvhost(build, "render", os.path.join(build, "bin", "probe_plugin.dll"), huge, "--size", "16x16",
                       "--frames", f"{last - 600}-{last}", "--draw-only", "--no-progress", "--background", "00000005")
        levels = [line.split()[1:3] for line in drawn.stdout.decode().splitlines() if line.startswith("render ")]
        check(drawn.returncode == 0 and len(levels) == 601 and levels[0] == ["0", "0"]
              and levels[-1] == ["32768", "32768"], f"the 5 GB RF64's last frames: {levels[:1]} ... "
              f"{levels[-1:]} of {len(levels)}, {told(drawn)}")
        past = qvhost(build, "render", os.path.join(build, "bin", "Gauge_Vortane.dll"), huge, "--check",
                      "--frames", f"{last + 1}-{last + 1}")
        check(past.returncode == 1 and f"track's {last + 1} frames" in past.stderr.decode(),
              f"a frame past the 5 GB RF64's end: {told(past)}")
    finally:
        shutil.rmtree(work)


NAMES = ["Песня", "音楽 ファイル", "it's here", "rock & roll", "100% loud", "$HOME", "ü音 mix"]
# Windows names cannot hold these, so Wine shows such a file under a mangled name; the argument
# must still reach qvhost whole and be named back in its refusal.
UNNAMEABLE = ['say "hi"', "a*b?"]


def case_names(build):
    work = tempfile.mkdtemp(prefix="qv-wav-names-")
    try:
        plain = os.path.join(work, "plain.wav")
        ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=0.25", plain)
        dll = os.path.join(build, "bin", "Gauge_Vortane.dll")
        reference = os.path.join(work, "reference.raw")
        drawn = qvhost(build, "render", dll, plain, "--size", "32x18", "--frames", "3-3", "--raw", reference,
                       "--no-progress")
        check(drawn.returncode == 0, f"render of the plain name failed: {told(drawn)}")
        with open(reference, "rb") as f:
            expected = f.read()
        for name in NAMES:
            folder = os.path.join(work, name + " folder")
            os.makedirs(folder)
            sound = os.path.join(folder, name + ".wav")
            shutil.copy(plain, sound)
            checked = qvhost(build, "sound", sound, "--check")
            check(checked.returncode == 0 and checked.stdout.decode().endswith("frames=2000\n"),
                  f"{name}: sound --check said {checked.stdout!r} {checked.stderr.decode()!r}")
            raw = os.path.join(folder, name + " out.raw")
            drawn = qvhost(build, "render", dll, sound, "--size", "32x18", "--frames", "3-3", "--raw", raw,
                           "--no-progress")
            check(drawn.returncode == 0, f"{name}: render failed: {told(drawn)}")
            with open(raw, "rb") as f:
                check(f.read() == expected, f"{name}: the frame differs from the plain name's")
            exported = os.path.join(folder, name + " out.wav")
            made = qvhost(build, "sound", sound, exported)
            check(made.returncode == 0 and os.path.getsize(exported) == 44 + 4 * 2000,
                  f"{name}: sound export failed: {told(made)}")
            missing = os.path.join(folder, "missing " + name + ".wav")
            refused = qvhost(build, "sound", missing, "--check")
            said = refused.stderr.decode("utf-8")
            check(refused.returncode == 1 and said.rstrip("\r\n") == f"qvhost: sound file {missing} does not exist"
                  and said.count("\n") == 1,
                  f"{name}: a missing file was refused with {refused.returncode} {said!r}")
        # The plug-ins take ANSI paths: a host folder outside the ANSI code page is said, in one
        # line, and one inside it (Müsik is in every Western code page) is not.
        for folder, unreachable in [("音楽 host", True), ("Müsik host", False)]:
            host = os.path.join(work, folder)
            os.makedirs(host)
            for part in ["qvhost.exe", "Gauge_Vortane.dll"]:
                shutil.copy(os.path.join(build, "bin", part), host)
            shutil.copytree(os.path.join(build, "bin", "QVplugin"), os.path.join(host, "QVplugin"))
            command = [os.path.join(build, "wine-run"), os.path.join(host, "qvhost.exe"), "render",
                       os.path.join(host, "Gauge_Vortane.dll"), "--size", "16x16", "--frames", "0-0", "--draw-only",
                       "--no-progress"]
            drawn = subprocess.run(command, env=wine_env(), capture_output=True, timeout=600)
            said = drawn.stderr.decode("utf-8").splitlines()
            ansi_lines = [line for line in said if "cannot be written in the system's ANSI code page" in line]
            check(drawn.returncode == 0 and len(ansi_lines) == (1 if unreachable else 0)
                  and all(folder in line for line in ansi_lines), f"{folder}: exit {drawn.returncode}, said {said}")
        for name in UNNAMEABLE:
            missing = os.path.join(work, name + ".wav")
            refused = qvhost(build, "sound", missing, "--check")
            said = refused.stderr.decode("utf-8")
            check(refused.returncode == 1 and name in said and said.count("\n") == 1,
                  f"{name}: refused with {refused.returncode} {said!r}")
    finally:
        shutil.rmtree(work)


def wait_for(condition, process, what):
    """Until condition() holds; a process that ends first fails the test."""
    while not condition():
        check(process.poll() is None, f"qvhost ended ({process.returncode}) before {what}")
        select.select([], [], [], 0.02)


def case_cut(build):
    """A render whose sound file is cut under it: one line naming the file and the cut, exit 1,
    and neither the output nor its partial file left behind."""
    work = tempfile.mkdtemp(prefix="qv-wav-cut-")
    try:
        sound = os.path.join(work, "ten minutes.wav")
        ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=600", sound)
        raw = os.path.join(work, "frames.raw")
        command = [os.path.join(build, "wine-run"), os.path.join(build, "bin", "qvhost.exe"), "render",
                   os.path.join(build, "bin", "Gauge_Vortane.dll"), sound, "--size", "16x16", "--raw", raw,
                   "--no-progress"]
        process = subprocess.Popen(command, env=wine_env(), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            partial = raw + ".partial"
            wait_for(lambda: os.path.exists(partial) and os.path.getsize(partial) > 0, process, "its first frame")
            os.truncate(sound, 44 + 2 * 8000)  # a second of it left
            said = process.stderr.read().decode()
            process.wait()
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        lines = [line for line in said.splitlines() if "looks for" not in line]
        check(process.returncode == 1, f"exit {process.returncode} after the cut, expected 1; said {said!r}")
        check(len(lines) == 1 and lines[0].startswith(f"qvhost: {sound}: the file ends at byte 16044 now")
              and lines[0].endswith("it was cut after it was opened"), f"the cut was told as {said!r}")
        check(not os.path.exists(raw) and not os.path.exists(raw + ".partial"),
              f"output left behind: {os.listdir(work)}")
    finally:
        shutil.rmtree(work)


def case_played(build):
    """qvhost play streams the file to waveOut a block at a time: through a PulseAudio server of
    the test's own, eight seconds of a tone are heard, far more than the blocks queued at once."""
    from live_sound_tests import PulseServer, RATE
    work = tempfile.mkdtemp(prefix="qv-wav-played-")
    try:
        with PulseServer(build, "wav-files-played") as server:
            sound = os.path.join(work, "tone.wav")
            ffmpeg("-f", "lavfi", "-i", f"aevalsrc=0.5*sin(2*PI*1000*t):c=stereo:s={RATE}:d=12", sound)
            recorder = subprocess.Popen(["parec", "--raw", "--format=s16le", f"--rate={RATE}", "--channels=2",
                                         "--latency-msec=20", "-d", "@DEFAULT_MONITOR@"], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, env=server.env)
            recorded = []
            reader = threading.Thread(target=lambda: recorded.append(recorder.stdout.read()), daemon=True)
            reader.start()
            try:
                started = time.monotonic()
                played = subprocess.run(
                    [os.path.join(build, "wine-run"), os.path.join(build, "bin", "qvhost.exe"), "play",
                     os.path.join(build, "bin", "Gauge_Vortane.dll"), sound, "--seconds", "8", "--size", "64x48"],
                    env=dict(wine_env(), XDG_RUNTIME_DIR=server.runtime), capture_output=True, timeout=600)
            finally:
                took = time.monotonic() - started
                recorder.terminate()
                recorder.wait(timeout=30)
                reader.join(timeout=30)
            data = recorded[0] if recorded else b""
            said = played.stderr.decode()
            check(played.returncode == 0 and "playing without sound" not in said, f"play: {played.returncode} {said!r}")
        left = struct.unpack(f"<{len(data) // 4 * 2}h", data[:len(data) // 4 * 4])[0::2]
        block = RATE // 100
        loud = sum(1 for i in range(0, len(left) - block, block)
                   if max(abs(v) for v in left[i:i + block]) > 0.4 * 32767)
        check(loud >= 600, f"the monitor heard {loud * 10} ms of the tone over {len(left) / RATE:.1f} s, "
              f"expected most of the 8 s played; play ended after {took:.1f} s and said {said!r}")
        print(f"heard {loud / 100:.2f} s of the tone in {len(left) / RATE:.2f} s recorded")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    cases = {"formats": case_formats, "names": case_names, "cut": case_cut, "played": case_played}
    raise SystemExit(run_named_case(cases, __doc__))
