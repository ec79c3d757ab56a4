"""./qv render's parallel path, driven as ./qv drives it: host/linux/render.py running the real
qvhost.exe under Wine and the real ffmpeg, at small sizes over short sounds written here."""
import array
import math
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
RENDER = os.path.join(ROOT, "host", "linux", "render.py")
sys.path.insert(0, os.path.dirname(RENDER))
import render  # noqa: E402

RATE = 22050
FPS = 30


def write_wav(path, seconds, sample):
    """A stereo 16-bit WAV whose sample n is sample(n) for both channels, give or take a detune."""
    frames = array.array("h")
    for n in range(int(seconds * RATE)):
        value = max(-32767, min(32767, int(32767 * sample(n))))
        frames.extend((value, value // 2))
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(frames.tobytes())


def music(n):
    """Loud and changing, so both plug-ins draw something different every frame."""
    t = n / RATE
    return 0.8 * math.sin(2 * math.pi * (110 + 200 * t) * t) * (0.6 + 0.4 * math.sin(7 * t))


class Noise:
    """The same numbers on every run: a track in which every stretch is unlike every other."""

    def __init__(self):
        self.state = 12345

    def __call__(self, n):
        self.state = (self.state * 1103515245 + 12345) & 0x7FFFFFFF
        return (self.state / 0x7FFFFFFF) * 1.6 - 0.8


def run_render(*args, timeout=600):
    return subprocess.run([sys.executable, RENDER] + list(args), capture_output=True, text=True, timeout=timeout)


def files_below(folder):
    return sorted(os.path.relpath(os.path.join(d, f), folder) for d, _, names in os.walk(folder) for f in names)


class Fixture(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory(prefix="qv-render-tests-")
        cls.folder = cls.temp.name
        cls.music = os.path.join(cls.folder, "music.wav")
        write_wav(cls.music, 3.0, music)

    @classmethod
    def tearDownClass(cls):
        cls.temp.cleanup()

    def raw_frames(self, plugin, jobs, size="48x32", frames=None):
        out = os.path.join(self.folder, "%s-%d-%s.raw" % (plugin, jobs, frames or "all"))
        args = [self.music, "--plugin", plugin, "--raw", out, "--jobs", str(jobs), "--size", size,
                "--fps", str(FPS)] + (["--frames", frames] if frames else [])
        result = run_render("render", *args)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(out, "rb") as f:
            return f.read()


class SegmentsTests(Fixture):
    def test_segments_cover_the_range_in_order_and_end_together(self):
        cases = [  # first, last, segments, pre-roll cost
            (0, 89, 4, 0.0), (0, 89, 4, 0.3), (30, 89, 3, 0.5), (0, 2, 8, 0.0), (5, 5, 3, 0.2)]
        for first, last, count, cost in cases:
            with self.subTest(first=first, last=last, count=count, cost=cost):
                ranges = render.plan_segments(first, last, count, cost)
                self.assertEqual(ranges[0][0], first)
                self.assertEqual(ranges[-1][1], last)
                self.assertLessEqual(len(ranges), min(count, last - first + 1))
                for (a, b), (c, _) in zip(ranges, ranges[1:]):
                    self.assertLessEqual(a, b)
                    self.assertEqual(c, b + 1)
                work = [a * cost + (b - a + 1) for a, b in ranges]
                self.assertLessEqual(max(work) - min(work), 2 + cost, ranges)

    def test_parallel_frames_are_byte_identical_to_one_process(self):
        for plugin in ("vortane", "sallowmere"):
            with self.subTest(plugin=plugin):
                one = self.raw_frames(plugin, 1)
                frame = 48 * 32 * 4
                self.assertEqual(len(one), 90 * frame)
                self.assertEqual(self.raw_frames(plugin, 8), one, "8 segments differ from one process")
                # A stretch starting late, in three segments, is that stretch of the whole render.
                self.assertEqual(self.raw_frames(plugin, 3, frames="40-79"), one[40 * frame:80 * frame])

    def test_png_frames_come_out_of_every_segment(self):
        folder = os.path.join(self.folder, "png")
        result = run_render("render", self.music, "--plugin", "vortane", "--png", folder, "--jobs", "4",
                            "--size", "32x24", "--fps", str(FPS), "--frames", "10-29")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(os.listdir(folder) and sorted(os.listdir(folder)),
                         ["frame_%06d.png" % n for n in range(10, 30)])


class VideoTests(Fixture):
    def probe(self, video, entries, stream="v:0"):
        result = subprocess.run(["ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", entries,
                                 "-of", "csv=p=0", video], capture_output=True, text=True)
        return result.stdout.strip()

    def test_frames_give_the_sound_under_them(self):
        noise = os.path.join(self.folder, "noise.wav")
        write_wav(noise, 4.0, Noise())
        out = os.path.join(self.folder, "stretch")
        result = run_render("render", noise, "--plugin", "vortane", "--out", out, "--size", "32x24",
                            "--fps", str(FPS), "--frames", "45-89", "--jobs", "3")
        self.assertEqual(result.returncode, 0, result.stderr)
        video = os.path.join(out, "Gauge_Vortane.mp4")
        self.assertEqual(self.probe(video, "stream=nb_frames"), "45")
        heard = decode_mono(video, 2000)
        track = decode_mono(noise, 2000)
        self.assertAlmostEqual(len(heard) / 2000, 1.5, delta=0.05)
        offset = best_offset(heard[200:700], track) - 200
        self.assertAlmostEqual(offset / 2000, 45 / FPS, delta=0.01, msg="the video's sound starts elsewhere")

    def test_an_odd_size_is_padded_once_for_the_video_and_kept_in_the_frames(self):
        out = os.path.join(self.folder, "odd")
        result = run_render("render", self.music, "--out", out, "--size", "33x19", "--fps", str(FPS),
                            "--frames", "0-9")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr.count("34x20"), 1, result.stderr)
        for name in ("Gauge_Vortane", "QVP_Sallowmere"):
            self.assertEqual(self.probe(os.path.join(out, name + ".mp4"), "stream=width,height"), "34,20")
        self.assertEqual(len(self.raw_frames("vortane", 2, size="33x19", frames="0-9")), 10 * 33 * 19 * 4)


def decode_mono(path, rate):
    pcm = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:a", "-ac", "1", "-ar", str(rate), "-f",
                          "s16le", "-"], capture_output=True, check=True).stdout
    return array.array("h", pcm).tolist()


def best_offset(needle, haystack):
    """Where in haystack the needle correlates best, in samples."""
    norm = math.sqrt(sum(v * v for v in needle)) or 1.0
    best, where = -2.0, -1
    for at in range(len(haystack) - len(needle)):
        window = haystack[at:at + len(needle)]
        energy = math.sqrt(sum(v * v for v in window)) or 1.0
        score = sum(a * b for a, b in zip(needle, window)) / (norm * energy)
        if score > best:
            best, where = score, at
    return where


class BadInputTests(Fixture):
    def test_each_bad_option_gives_one_line_and_leaves_nothing(self):
        folder = self.folder
        text = os.path.join(folder, "notes.txt")
        with open(text, "w") as f:
            f.write("not a sound\n")
        not_a_sound = os.path.join(folder, "song.ogg")
        with open(not_a_sound, "wb") as f:
            f.write(b"OggS" + bytes(200))
        exe = os.path.join(render.BUILD, "bin", "qvhost.exe")
        wide = os.path.join(folder, "Vortane64.dll")  # our DLL, marked as one for x86-64
        with open(os.path.join(render.BUILD, "bin", "Gauge_Vortane.dll"), "rb") as f:
            dll = bytearray(f.read())
        pe = int.from_bytes(dll[0x3C:0x40], "little")
        dll[pe + 4:pe + 6] = (0x8664).to_bytes(2, "little")
        with open(wide, "wb") as f:
            f.write(dll)
        out = os.path.join(folder, "bad-out")
        cases = [  # arguments, what the line must say
            (["render", folder], "is a folder"),
            (["render", os.path.join(folder, "missing.wav")], "does not exist"),
            (["render", not_a_sound, "--out", out], "not a sound ffmpeg can read"),
            (["render", self.music, "--out", os.path.join(text, "videos")], "is a file"),
            (["render", self.music, "--out", out, "--plugin", text], "is not a Windows DLL"),
            (["render", self.music, "--out", out, "--plugin", exe], "is a Windows program, not a DLL"),
            (["render", self.music, "--out", out, "--plugin", wide], "is not a 32-bit Windows DLL (machine 0x8664"),
            (["render", self.music, "--out", out, "--frames", "80-200"], "lies past the track's 180 frames"),
            (["render", self.music, "--out", out, "--frames", "9-3"], "ends before it starts"),
            (["render", self.music, "--out", out, "--size", "64"], "is not WIDTHxHEIGHT"),
            (["render", self.music, "--out", out, "--fps", "0"], "frame rate '0'"),
            (["render", self.music, "--out", out, "--jobs", "none"], "--jobs 'none'"),
            (["render", self.music, "--out", out, "--loud"], "unknown option --loud"),
            (["render", self.music, "--raw", os.path.join(folder, "x.raw")], "choose it with --plugin"),
            (["demo", "--plugin", "winamp"], "unknown plug-in winamp"),
        ]
        before = files_below(folder)
        for args, says in cases:
            with self.subTest(args=args):
                result = run_render(*args)
                self.assertNotEqual(result.returncode, 0)
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertTrue(lines[0].startswith("qv: ") and says in lines[0], lines[0])
                self.assertEqual(files_below(folder), before)


def children_of(pid):
    """Every process below pid, by their parents."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                pass
    below, grew = set(), True
    while grew:
        found = {p for p, parent in parents.items() if (parent == pid or parent in below) and p not in below}
        grew = bool(found)
        below |= found
    return below


def command_line(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return ""


class InterruptTests(Fixture):
    def start_long_render(self, out):
        long_music = os.path.join(self.folder, "long.wav")
        if not os.path.exists(long_music):
            write_wav(long_music, 20.0, music)
        process = subprocess.Popen([sys.executable, RENDER, "render", long_music, "--plugin", "vortane", "--out",
                                    out, "--size", "320x240", "--jobs", "4"], stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            segments = [p for p in children_of(process.pid) if "--frames" in command_line(p)
                        and "qvhost.exe" in command_line(p)]
            if len(segments) >= 4:
                time.sleep(0.5)
                return process, segments
            time.sleep(0.1)
        process.kill()
        self.fail("the segments did not start")

    def test_a_killed_segment_or_a_signal_ends_everything_and_leaves_nothing(self):
        cases = [("a segment", signal.SIGKILL, "segment "), ("the render", signal.SIGINT, "stopped by signal")]
        for what, number, says in cases:
            with self.subTest(killed=what):
                out = os.path.join(self.folder, "killed-" + what.replace(" ", "-"))
                process, segments = self.start_long_render(out)
                started = children_of(process.pid)
                os.kill(segments[1] if what == "a segment" else process.pid, number)
                _, errors = process.communicate(timeout=60)
                self.assertNotEqual(process.returncode, 0)
                lines = [l for l in errors.replace("\r", "\n").splitlines() if l.startswith("qv: ")]
                self.assertEqual(len(lines), 1, errors)
                self.assertIn(says, lines[0])
                if what == "a segment":
                    self.assertRegex(lines[0], r"segment \d of 4 of Gauge_Vortane \(frames \d+-\d+\) failed: "
                                               r"killed by signal 9")
                self.assertEqual(os.listdir(out) if os.path.isdir(out) else [], [])
                left = [p for p in started if os.path.exists("/proc/%d" % p) and command_line(p)]
                self.assertEqual(left, [], "children still running: %s" % [command_line(p) for p in left])


def shown_share(raw, frame_bytes):
    """The share of frames in which some pixel is more than a shade above black."""
    frames = [raw[at:at + frame_bytes] for at in range(0, len(raw), frame_bytes)]
    shown = sum(1 for f in frames if max(max(f[0::4]), max(f[1::4]), max(f[2::4])) > 16)
    return shown / len(frames)


class DemoTrackTests(Fixture):
    def test_nearly_every_frame_of_the_demo_shows_each_plugin(self):
        track = os.path.join(self.folder, "demo-track.wav")
        subprocess.run(["wine", os.path.join(render.BUILD, "bin", "qvhost.exe"), "sound", render.winpath(track)],
                       check=True, stdin=subprocess.DEVNULL, capture_output=True)
        for plugin in ("vortane", "sallowmere"):
            with self.subTest(plugin=plugin):
                raw = os.path.join(self.folder, "demo-%s.raw" % plugin)
                result = run_render("render", track, "--plugin", plugin, "--raw", raw, "--size", "160x90",
                                    "--fps", str(FPS))
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(raw, "rb") as f:
                    share = shown_share(f.read(), 160 * 90 * 4)
                print("\n%s shows something on %.1f%% of the demo's frames" % (plugin, 100 * share))
                self.assertGreaterEqual(share, 0.9)


if __name__ == "__main__":
    unittest.main()
