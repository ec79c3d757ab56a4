"""./qv render's parallel path, driven as ./qv drives it: host/linux/render.py running the real
qvhost.exe under Wine and the real ffmpeg, at small sizes over short sounds written here."""
import array
import contextlib
import concurrent.futures
import math
import os
import re
import shlex
import signal
import subprocess
import sys
import tempfile
import time
import types
import unittest
import unittest.mock
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
RENDER = os.path.join(ROOT, "host", "linux", "render.py")
sys.path.insert(0, os.path.dirname(RENDER))
import contact_sheet  # noqa: E402
import qvnames  # noqa: E402
import render  # noqa: E402
import render_encode  # noqa: E402
import render_plan  # noqa: E402
from qvrunner import Problem  # noqa: E402

QV = os.path.join(ROOT, "qv")
QVHOST = os.path.join(qvnames.BUILD, "bin", "qvhost.exe")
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


def run_render(*args, timeout=600, env=None):
    return subprocess.run([sys.executable, RENDER] + list(args), capture_output=True, text=True, timeout=timeout,
                          env=env)


def files_below(folder):
    return sorted(os.path.relpath(os.path.join(d, f), folder) for d, _, names in os.walk(folder) for f in names)


def wine_path(path):
    """How Wine's Z: drive shows a Unix path to a Windows program."""
    return "Z:" + os.path.realpath(path).replace("/", "\\")


def qv_lines(errors, prefix="qv: "):
    return [l for l in errors.replace("\r", "\n").splitlines() if l.startswith(prefix)]


def wait_for(condition, what, timeout=120):
    """condition()'s first true value; the time-out is only a safety net."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def streams_of(video):
    result = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", video],
                            capture_output=True, text=True)
    return sorted(result.stdout.split())


def video_frames(video):
    result = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v", "-count_packets", "-show_entries",
                             "stream=nb_read_packets", "-of", "csv=p=0", video], capture_output=True, text=True)
    return int(result.stdout.strip() or -1)


def decoded_pngs(folder):
    """The PNG frames of folder, in order, as RGBA bytes decoded by ffmpeg."""
    return subprocess.run(["ffmpeg", "-v", "error", "-i", os.path.join(folder, "frame_%06d.png"), "-f", "rawvideo",
                           "-pix_fmt", "rgba", "-"], capture_output=True, check=True).stdout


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
    def test_parallel_frames_are_byte_identical_to_one_process(self):
        for plugin in ("vortane", "sallowmere"):
            with self.subTest(plugin=plugin):
                one = self.raw_frames(plugin, 1)
                frame = 48 * 32 * 4
                self.assertEqual(len(one), 90 * frame)
                self.assertEqual(self.raw_frames(plugin, 8), one, "8 segments differ from one process")
                # A stretch starting late, in three segments, is that stretch of the whole render.
                self.assertEqual(self.raw_frames(plugin, 3, frames="40-79"), one[40 * frame:80 * frame])
                # Into standard output: the same bytes, and no list of files made, as none is.
                piped = subprocess.run([sys.executable, RENDER, "render", self.music, "--plugin", plugin, "--raw", "-",
                                        "--jobs", "4", "--size", "48x32", "--fps", str(FPS), "--out",
                                        os.path.join(self.folder, "piped")], capture_output=True, timeout=600)
                self.assertEqual(piped.returncode, 0, piped.stderr)
                self.assertEqual(piped.stdout, one)
                self.assertNotIn(b"done:", piped.stderr)

    def test_a_render_held_to_less_memory_runs_fewer_processes_and_draws_the_same_frames(self):
        one = self.raw_frames("sallowmere", 1)
        plugin = render.built_plugin("QVP_Sallowmere")
        piece = render_plan.piece_bytes([plugin], 48 * 32)
        held = int(render_plan.RUN_BYTES + 3 * piece) // (1 << 20)  # MB for three pieces beside the run's own
        out = os.path.join(self.folder, "held.raw")
        env = dict(os.environ, **{render_plan.MEMORY_VARIABLE: str(held + 1)})
        result = run_render("render", self.music, "--plugin", "sallowmere", "--raw", out, "--size", "48x32",
                            "--fps", str(FPS), env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("qv: 3 processes at once, not %d: the memory holds no more at 48x32" % (os.cpu_count() or 1),
                      result.stderr)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), one)
        for value in ("lots", "0", "-5"):
            with self.subTest(value=value):
                env[render_plan.MEMORY_VARIABLE] = value
                result = run_render("render", self.music, "--out", os.path.join(self.folder, "never"), env=env)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(qv_lines(result.stderr), ["qv: %s '%s' is not a whole number of MB above 0"
                                                           % (render_plan.MEMORY_VARIABLE, value)])
                self.assertFalse(os.path.exists(os.path.join(self.folder, "never")))

    def test_png_frames_come_out_of_every_segment(self):
        folder = os.path.join(self.folder, "png")
        result = run_render("render", self.music, "--plugin", "vortane", "--png", folder, "--jobs", "4",
                            "--size", "32x24", "--fps", str(FPS), "--frames", "10-29")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(os.listdir(folder) and sorted(os.listdir(folder)),
                         ["frame_%06d.png" % n for n in range(10, 30)])

    def test_png_frames_at_every_core_have_the_pixels_of_one_process(self):
        made = {}
        for jobs in (1, 15):
            folder = os.path.join(self.folder, "png-%d" % jobs)
            result = run_render("render", self.music, "--plugin", "sallowmere", "--png", folder, "--jobs", str(jobs),
                                "--size", "48x32", "--fps", str(FPS))
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(sorted(os.listdir(folder)), ["frame_%06d.png" % n for n in range(90)])
            made[jobs] = decoded_pngs(folder)
        self.assertEqual(len(made[1]), 90 * 48 * 32 * 4)
        self.assertEqual(made[15], made[1], "15 processes drew other pixels than one")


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
        # yuv420p as qvhost makes it: BT.601 in limited range, and the file says so.
        self.assertEqual(self.probe(video, "stream=color_space,color_range,color_primaries,color_transfer"),
                         "tv,smpte170m,smpte170m,smpte170m")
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

    def test_each_pieces_encode_judges_its_frames_for_the_sheet_as_they_pass(self):
        # Black frames but for a bright box on a few, through the encode a piece runs.
        frames, bright = 12, {3: 235, 8: 160}
        width, height = 34, 20
        yuv = bytearray()
        for n in range(frames):
            luma = bytearray([16]) * (width * height)
            for row in range(4, 16):
                luma[row * width + 8:row * width + 26] = bytes([bright.get(n, 16)]) * 18
            yuv += luma + bytes([128]) * (width * height // 2)
        plan = render_encode.Plan(render_encode.PLAN.search("plan: frames=%d first=0 last=%d fps=%d size=%dx%d seconds=1.0 "
                                              "rate=22050" % (frames, frames - 1, FPS, width, height)))
        video, grey = os.path.join(self.folder, "judged piece.mp4"), os.path.join(self.folder, "judged piece.grey")
        subprocess.run(render_encode.encoder_command(plan, "veryfast", video, grey), input=bytes(yuv), capture_output=True,
                       check=True)
        scores = contact_sheet.grey_copy_scores(grey)
        self.assertEqual(len(scores), frames)
        peaks = [peak for _, peak in scores]
        self.assertEqual(sorted(range(frames), key=lambda n: -peaks[n])[:2], [3, 8])
        for n in range(frames):
            with self.subTest(frame=n):
                if n in bright:
                    self.assertGreater(peaks[n], contact_sheet.BLACK_LEVEL)
                else:
                    self.assertLessEqual(peaks[n], contact_sheet.BLACK_LEVEL)
        # The copy is of the video's own frames, in its order: the video read back agrees.
        decoded = contact_sheet.frame_scores(video, FPS)
        self.assertEqual(len(decoded), frames)
        self.assertEqual(contact_sheet.choose_tiles(decoded, 4, 0, FPS),
                         contact_sheet.choose_tiles(scores, 4, 0, FPS))


    def encoded_pieces(self, work, lengths, width=64, height=36):
        """Pieces of Vortane's as a render encodes them, of uneven lengths, of frames each unlike
        the others (a box whose place and brightness are the frame's own), with a sound for them:
        (their jobs, the sound, the frames in all)."""
        def frame(n):
            luma = bytearray([16]) * (width * height)
            left, level = (n * 5) % 48, 40 + (n * 37 % 23) * 8
            for row in range(8, 28):
                luma[row * width + left:row * width + left + 12] = bytes([level]) * 12
            return bytes(luma) + bytes([128]) * (width * height // 2)

        def plan_of(count):
            return render_encode.Plan(render_encode.PLAN.search(
                "plan: frames=%d first=0 last=%d fps=%d size=%dx%d seconds=1.0 rate=22050"
                % (count, count - 1, FPS, width, height)))

        plugin = render.built_plugin("Gauge_Vortane")
        jobs, first = [], 0
        for length in lengths:
            output = os.path.join(work, "piece-%02d.mp4" % first)
            subprocess.run(render_encode.encoder_command(plan_of(length), "veryfast", output, output + ".grey"),
                           input=b"".join(frame(n) for n in range(first, first + length)), capture_output=True,
                           check=True)
            jobs.append(types.SimpleNamespace(piece=render_plan.Piece(plugin, first, first + length - 1, 1.0),
                                              output=output, scores=contact_sheet.grey_copy_scores(output + ".grey")))
            first += length
        sound = os.path.join(work, "sound.m4a")
        subprocess.run(render_encode.sound_encoder_command(plan_of(first), self.music, sound), capture_output=True,
                       check=True)
        return jobs, sound, first

    def test_the_sheet_taken_as_the_pieces_end_is_the_sheet_of_the_joined_video(self):
        tiles, lengths = 8, [7, 13, 9, 11]
        work = tempfile.mkdtemp(dir=self.folder)
        jobs, sound, count = self.encoded_pieces(work, lengths)
        joined = os.path.join(work, "joined.mp4")
        render_encode.join_video(pieces_listed(jobs), FPS, sound, joined, os.path.join(work, "pieces.txt"))
        theirs = os.path.join(work, "theirs.png")
        contact_sheet.make_sheet(joined, theirs, tiles, first_frame=5, fps=FPS,
                                 scores=[score for job in jobs for score in job.scores])
        tiles_folder = os.path.join(work, "tiles")
        os.mkdir(tiles_folder)
        with concurrent.futures.ThreadPoolExecutor(2) as pool, \
                contact_sheet.TilesAsJudged(count, tiles, tiles_folder, pool, FPS) as sheet:
            # In the order pieces may end: the last piece first, the first last.
            for job in (jobs[3], jobs[1], jobs[2]):
                sheet.judged(job.piece.first, job.scores, job.output)
            # The frame each stretch shows is being taken already where every frame of the
            # stretch is in a piece that has ended.
            scores = [score for job in jobs for score in job.scores]
            ended = [(a, b) for a, b in contact_sheet.stretches(count, tiles) if a >= lengths[0]]
            self.assertEqual(len(ended), 6)
            for a, b in ended:
                self.assertIn(contact_sheet.brightest_frame(scores, a, b), sheet.taken)
            with self.assertRaisesRegex(contact_sheet.SheetError, r"^early: 7 frames were never judged$"):
                sheet.draw(os.path.join(work, "early.png"), 5, FPS, "early")
            sheet.judged(jobs[0].piece.first, jobs[0].scores, jobs[0].output)
            ours = os.path.join(work, "ours.png")
            sheet.draw(ours, 5, FPS, "ours")
        with open(theirs, "rb") as a, open(ours, "rb") as b:
            self.assertEqual(b.read(), a.read(), "the sheet taken from the pieces differs from the joined video's")

    def test_the_join_writes_the_index_at_the_head_and_every_frame_whatever_room_it_kept(self):
        work = tempfile.mkdtemp(dir=self.folder)
        jobs, sound, count = self.encoded_pieces(work, [12, 5, 20])
        for room in (None, 600):  # the room the join keeps; then far too little for the index
            with self.subTest(room=room):
                joined = os.path.join(work, "joined-%s.mp4" % room)
                with unittest.mock.patch.object(render_encode, "index_room", lambda frames: room) if room \
                        else contextlib.nullcontext():
                    render_encode.join_video(pieces_listed(jobs), FPS, sound, joined, os.path.join(work, "pieces.txt"))
                self.assertEqual(top_boxes(joined)[:2], ["ftyp", "moov"])
                self.assertEqual(self.probe(joined, "stream=nb_frames"), str(count))
                self.assertEqual(streams_of(joined), ["audio", "video"])

    def test_a_piece_whose_grey_copy_is_short_or_missing_fails_in_one_line(self):
        plan = render_encode.Plan(render_encode.PLAN.search("plan: frames=10 first=0 last=9 fps=%d size=34x20 seconds=1.0 "
                                              "rate=22050" % FPS))
        options = render.parse_options("render", [self.music])
        piece = render_plan.Piece(render.built_plugin("Gauge_Vortane"), 0, 9, 1.0)
        size = contact_sheet.PROBE_WIDTH * contact_sheet.PROBE_HEIGHT
        for frames_written, said in [(9, "its grey copy holds 9 frames"), (None, "cannot read its grey copy")]:
            with self.subTest(frames_written=frames_written):
                work = tempfile.mkdtemp(dir=self.folder)
                job = render_encode.RenderPiece(options, plan, piece, self.music, work, [], None)
                if frames_written is not None:
                    with open(job.grey_copy, "wb") as f:
                        f.write(bytes(size * frames_written))
                with self.assertRaisesRegex(Problem, r"^Gauge_Vortane frames 0-9 .*: " + said):
                    job.finished()
        # A whole copy gives every frame's score.
        with open(job.grey_copy, "wb") as f:
            f.write(bytes(size * 10))
        job.finished()
        self.assertEqual(job.scores, [(0, 0)] * 10)


def pieces_listed(jobs):
    """The pieces as a join takes them: (path, frames), in order."""
    return [(job.output, job.piece.frames) for job in jobs]


def top_boxes(path):
    """The kinds of an MP4 file's top-level boxes, in order."""
    kinds = []
    with open(path, "rb") as f:
        while True:
            head = f.read(8)
            if len(head) < 8:
                return kinds
            size = int.from_bytes(head[:4], "big")
            kinds.append(head[4:8].decode("latin-1"))
            if size == 1:
                size = int.from_bytes(f.read(8), "big") - 8
            elif size == 0:
                return kinds
            f.seek(size - 8, os.SEEK_CUR)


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


def truncated_wav(source, path):
    """source's WAV with its last half cut off: the data chunk claims more than follows."""
    with open(source, "rb") as f:
        data = f.read()
    with open(path, "wb") as f:
        f.write(data[:len(data) // 2])


def lying_wav(source, path):
    """source's WAV whose format chunk gives a block align that its channels and bits do not."""
    with open(source, "rb") as f:
        data = bytearray(f.read())
    at = data.index(b"fmt ") + 8
    data[at + 12:at + 14] = (3).to_bytes(2, "little")
    with open(path, "wb") as f:
        f.write(data)


class BadInputTests(Fixture):
    def test_each_bad_option_gives_one_line_and_leaves_nothing(self):
        folder = self.folder
        text = os.path.join(folder, "notes.txt")
        with open(text, "w") as f:
            f.write("not a sound\n")
        not_a_sound = os.path.join(folder, "song.ogg")
        with open(not_a_sound, "wb") as f:
            f.write(b"OggS" + bytes(200))
        wide = os.path.join(folder, "Vortane64.dll")  # our DLL, marked as one for x86-64
        with open(os.path.join(qvnames.BUILD, "bin", "Gauge_Vortane.dll"), "rb") as f:
            dll = bytearray(f.read())
        pe = int.from_bytes(dll[0x3C:0x40], "little")
        dll[pe + 4:pe + 6] = (0x8664).to_bytes(2, "little")
        with open(wide, "wb") as f:
            f.write(dll)
        out = os.path.join(folder, "bad-out")
        cases = [  # arguments, what the line must say, the exit status (2: the command line itself)
            (["render", folder], "is a folder", 1),
            (["render", os.path.join(folder, "missing.wav")], "does not exist", 1),
            (["render", not_a_sound, "--out", out], "not a sound ffmpeg can read", 1),
            (["render", self.music, "--out", os.path.join(text, "videos")], "is a file", 1),
            # A file not named as a DLL is no plug-in word; a DLL qvhost judges, and its line names
            # the file as it was given here.
            (["render", self.music, "--out", out, "--plugin", text], text, 2),
            (["render", self.music, "--out", out, "--plugin", QVHOST], QVHOST, 2),
            (["render", self.music, "--out", out, "--plugin", wide], wide, 1),
            (["render", self.music, "--out", out, "--jobs", "none"], "--jobs 'none'", 2),
            (["render", self.music, "--out", out, "--preset", "quick"], "--preset 'quick' is not one of ultrafast",
             2),
            (["render", self.music, "--out", out, "--jobs"], "--jobs needs a value", 2),
            (["render", self.music, "--out", out, "--loud"], "unknown option --loud", 2),
            (["render", self.music, "--raw", os.path.join(folder, "x.raw")], "choose it with --plugin", 2),
            (["demo", "--plugin", "nosuch"], "unknown plug-in nosuch", 2),
        ]
        before = files_below(folder)
        for args, says, status in cases:
            with self.subTest(args=args):
                result = run_render(*args)
                self.assertEqual(result.returncode, status, result.stderr)
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertTrue(lines[0].startswith("qv: ") and says in lines[0], lines[0])
                self.assertNotIn("Z:\\", lines[0])
                self.assertEqual(files_below(folder), before)

    def qvhost_refusal(self, dll, sound, args):
        """qvhost render --check's one line and exit status, with its paths as given here."""
        result = subprocess.run(["wine", QVHOST, "render", wine_path(dll), wine_path(sound), "--check"] + args,
                                capture_output=True, text=True, stdin=subprocess.DEVNULL)
        lines = qv_lines(result.stderr, "qvhost: ")
        self.assertEqual(len(lines), 1, result.stderr)
        line = lines[0][len("qvhost: "):].replace(wine_path(sound), sound).replace(wine_path(dll), dll)
        return line, result.returncode

    def test_qv_render_and_qvhost_refuse_a_bad_option_in_the_same_words(self):
        dll = os.path.join(qvnames.BUILD, "bin", "Gauge_Vortane.dll")
        out = os.path.join(self.folder, "refused")
        cases = [["--fps", "0"], ["--fps"], ["--size", "64"], ["--size", "0x48"], ["--size", "100000x100"],
                 ["--frames", "9-3"], ["--frames", "80-200"], ["--frames", "x"], ["--background", "red"],
                 ["--clock-start", "-5"], ["--loud"]]
        # A sound that must be converted first is judged as converted, and named as the user's.
        flac = os.path.join(self.folder, "music.flac")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", self.music, "-c:a", "flac", flac], check=True,
                       capture_output=True)
        for sound, args in [(self.music, args) for args in cases] + [(flac, ["--frames", "80-200"])]:
            with self.subTest(sound=sound, args=args):
                theirs, status = self.qvhost_refusal(dll, self.music, args)
                theirs = theirs.replace(self.music, sound)
                result = subprocess.run([QV, "render", sound, "--plugin", "vortane", "--out", out] + args,
                                        capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=600)
                lines = qv_lines(result.stderr)
                self.assertEqual(len(lines), 1, result.stderr)
                # Each points to its own usage.
                ours = lines[0][len("qv: "):]
                if status == 2:
                    self.assertTrue(ours.endswith(" (./qv render --help for usage)"), ours)
                    self.assertTrue(theirs.endswith(" (qvhost --help for usage)"), theirs)
                    ours, theirs = ours.rsplit(" (", 1)[0], theirs.rsplit(" (", 1)[0]
                self.assertEqual(ours, theirs)
                self.assertEqual(result.returncode, status)
                self.assertFalse(os.path.exists(out))

    def test_a_bad_sound_is_refused_in_one_line_before_any_work(self):
        truncated, lying = os.path.join(self.folder, "cut.wav"), os.path.join(self.folder, "lies.wav")
        truncated_wav(self.music, truncated)
        lying_wav(self.music, lying)
        silent_video = os.path.join(self.folder, "no-sound.mp4")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-t", "1",
                        silent_video], check=True, capture_output=True)
        dll = os.path.join(qvnames.BUILD, "bin", "QVP_Sallowmere.dll")
        out = os.path.join(self.folder, "bad-sound")
        for sound in (truncated, lying):
            with self.subTest(sound=sound):
                theirs, _ = self.qvhost_refusal(dll, sound, [])
                result = run_render("render", sound, "--out", out)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr.splitlines(), ["qv: " + theirs])
                self.assertFalse(os.path.exists(out))
        with self.subTest(sound=silent_video):
            # ./qv runs this before it builds anything.
            result = run_render("render", silent_video, "--out", out, "--check")
            self.assertEqual(result.returncode, 1)
            self.assertEqual(result.stderr.splitlines(),
                             ["qv: sound file %s has no sound in it (no audio stream)" % silent_video])
            self.assertFalse(os.path.exists(out))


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


def is_piece(command):
    """A piece's qvhost itself, not the watcher of its group, whose command line holds it."""
    return "--frames" in command and "qvhost.exe" in command and "group_watch.py" not in command


def given_frames(pid):
    """The frames a pieces' qvhost was last given, "FIRST-LAST" as its log (its standard error)
    says, or None before it was given any (a process started before its first piece)."""
    try:
        with open(os.readlink("/proc/%d/fd/2" % pid), errors="replace") as log:
            said = [l.split()[-1] for l in log if l.startswith("qvhost: times: frames ")]
    except OSError:
        return None
    return said[-1] if said else None


def drawing_pieces(process, out, count, plugin):
    """The qvhost processes of the plug-in's pieces below the render, once count of them are
    running and their encoders have begun to write."""
    pieces = [p for p in children_of(process.pid) if is_piece(command_line(p)) and plugin in command_line(p)
              and given_frames(p)]
    work = [os.path.join(out, n) for n in os.listdir(out) if n.startswith(".qv-render-")] if os.path.isdir(out) else []
    written = [n for w in work if os.path.isdir(w) for n in os.listdir(w)
               if n.startswith(plugin) and n.endswith(".mp4") and os.path.getsize(os.path.join(w, n)) > 0]
    return pieces if len(pieces) >= count and len(written) >= count else None


def frames_of(pid):
    first, last = given_frames(pid).split("-")
    return int(last) - int(first)


class InterruptTests(Fixture):
    def start_long_render(self, out, plugins=("--plugin", "vortane"), drawing="Gauge_Vortane", count=4):
        long_music = os.path.join(self.folder, "long.wav")
        if not os.path.exists(long_music):
            write_wav(long_music, 20.0, music)
        process = subprocess.Popen([sys.executable, RENDER, "render", long_music, *plugins, "--out",
                                    out, "--size", "640x480", "--jobs", "4"], stderr=subprocess.PIPE, text=True)
        try:
            return process, wait_for(lambda: drawing_pieces(process, out, count, drawing), "pieces drawing")
        except AssertionError:
            process.kill()
            raise

    def kill_piece(self, process, pieces, times):
        """SIGKILL to the piece with the most frames to draw (the one surest to be still drawing),
        and to its second drawing when times is 2."""
        piece = max(pieces, key=frames_of)
        frames = given_frames(piece)
        os.kill(piece, signal.SIGKILL)
        if times == 2:
            again = wait_for(lambda: [p for p in children_of(process.pid) if p != piece and is_piece(command_line(p))
                                      and given_frames(p) == frames], "the piece drawn again")
            os.kill(again[0], signal.SIGKILL)

    def test_a_piece_killed_is_drawn_again_once_and_a_signal_ends_everything_and_leaves_nothing(self):
        again = r"^qv: Gauge_Vortane frames \d+-\d+ \(\d+ made\) killed by signal 9: drawing it again$"
        failed = r"^qv: Gauge_Vortane frames \d+-\d+ \(\d+ made\) failed: killed by signal 9$"
        stopped = r"^qv: stopped$"
        cases = [  # what is sent a signal, the signal, how many times, the render's lines, its exit status
            ("a piece", signal.SIGKILL, 1, [again], 0),
            ("a piece", signal.SIGKILL, 2, [again, failed], 1),
            ("the render", signal.SIGINT, 1, [stopped], 130),
            ("the render", signal.SIGTERM, 1, [stopped], 130)]
        for what, number, times, says, status in cases:
            with self.subTest(killed=what, signal=number, times=times):
                out = os.path.join(self.folder, "killed-%s-%d-%d" % (what.replace(" ", "-"), number, times))
                process, pieces = self.start_long_render(out)
                started = children_of(process.pid)
                if what == "a piece":
                    self.kill_piece(process, pieces, times)
                else:
                    os.kill(process.pid, number)
                _, errors = process.communicate(timeout=300)
                self.assertEqual(process.returncode, status, errors)
                lines = [l for l in qv_lines(errors) if "done:" not in l and "real time" not in l]
                self.assertEqual(len(lines), len(says), errors)
                for line, said in zip(lines, says):
                    self.assertRegex(line, said)
                if status:
                    self.assertEqual(os.listdir(out) if os.path.isdir(out) else [], [])
                else:
                    # The piece drawn again is whole: every frame of the 20 s at 60 frames a second.
                    self.assertEqual(video_frames(os.path.join(out, "Gauge_Vortane.mp4")), 20 * 60)
                left = [p for p in started if os.path.exists("/proc/%d" % p) and command_line(p)]
                self.assertEqual(left, [], "children still running: %s" % [command_line(p) for p in left])


    def test_one_plug_ins_failure_keeps_the_others_video(self):
        out = os.path.join(self.folder, "one-failed")
        process, pieces = self.start_long_render(out, plugins=(), drawing="QVP_Sallowmere", count=1)
        self.kill_piece(process, pieces, 2)
        _, errors = process.communicate(timeout=300)
        self.assertEqual(process.returncode, 1, errors)
        self.assertRegex(qv_lines(errors)[-1],
                         r"^qv: QVP_Sallowmere frames \d+-\d+ \(\d+ made\) failed: killed by signal 9$")
        self.assertEqual(sorted(os.listdir(out)), ["Gauge_Vortane-sheet.png", "Gauge_Vortane.mp4"])
        self.assertEqual(video_frames(os.path.join(out, "Gauge_Vortane.mp4")), 20 * 60)


class LongInputTests(Fixture):
    def long_music(self, name="long.wav"):
        path = os.path.join(self.folder, name)
        write_wav(path, 20.0, music)
        return path

    def test_a_sound_cut_during_the_render_is_named_and_nothing_is_left(self):
        cut = self.long_music("cut while drawn.wav")
        out = os.path.join(self.folder, "cut-out")
        process = subprocess.Popen([sys.executable, RENDER, "render", cut, "--plugin", "vortane", "--out", out,
                                    "--size", "640x480", "--jobs", "4"], stderr=subprocess.PIPE, text=True)
        try:
            wait_for(lambda: drawing_pieces(process, out, 4, "Gauge_Vortane"), "four pieces drawing")
        except AssertionError:
            process.kill()
            raise
        with open(cut, "r+b") as f:
            f.truncate(4096)  # a second of sound is left of twenty
        _, errors = process.communicate(timeout=300)
        self.assertEqual(process.returncode, 1, errors)
        lines = qv_lines(errors)
        self.assertEqual(len(lines), 1, errors)
        self.assertIn(cut, lines[0])
        self.assertIn("cut", lines[0].split(cut, 1)[1])
        self.assertEqual(os.listdir(out) if os.path.isdir(out) else [], [])

    def test_a_disk_that_fills_is_named_and_nothing_is_left_on_it(self):
        disk = os.path.join(self.folder, "small-disk")
        os.mkdir(disk)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", disk], capture_output=True)
        if mounted.returncode != 0:
            self.skipTest("a small disk needs a tmpfs mount: %s" % mounted.stderr.decode(errors="replace").strip())
        try:
            cases = [  # the output options, the folder the line must name
                (["--out", os.path.join(disk, "videos")], os.path.join(disk, "videos")),
                (["--png", os.path.join(disk, "frames")], disk),  # the folder that holds the frames' folder
            ]
            for outputs, named in cases:
                with self.subTest(outputs=outputs[0]):
                    # 20 s at 320x180 is many times the disk: its frames, pieces and grey copies.
                    result = run_render("render", self.long_music(), "--plugin", "vortane", "--size", "320x180",
                                        "--fps", str(FPS), *outputs)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    lines = qv_lines(result.stderr)
                    self.assertEqual(len(lines), 1, result.stderr)
                    self.assertIn("the disk of %s is full" % named, lines[0])
                    self.assertEqual(os.listdir(disk), [])
        finally:
            # Wine's server may still hold a folder of it open: it goes once that is let go.
            subprocess.run(["umount", "--lazy", disk], check=True)


class RunsThatMeetTests(Fixture):
    def test_two_renders_into_one_folder_at_once_one_is_refused_and_the_other_finishes_whole(self):
        out = os.path.join(self.folder, "shared")
        args = [sys.executable, RENDER, "render", self.music, "--plugin", "vortane", "--out", out, "--size", "64x48",
                "--fps", str(FPS), "--jobs", "4"]
        first = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        second = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        ended = {}
        for process in (first, second):
            _, errors = process.communicate(timeout=600)
            ended[process.returncode] = errors
        self.assertEqual(sorted(ended), [0, 1], ended)
        self.assertEqual(qv_lines(ended[1]), ["qv: folder %s is in use by another run at once: wait for it to end or "
                                              "choose another" % out])
        self.assertEqual(sorted(os.listdir(out)), ["Gauge_Vortane-sheet.png", "Gauge_Vortane.mp4"])
        self.assertEqual(streams_of(os.path.join(out, "Gauge_Vortane.mp4")), ["audio", "video"])

    def test_several_sound_files_each_into_its_own_folder_one_bad_one_skipped(self):
        cut = os.path.join(self.folder, "cut.wav")
        truncated_wav(self.music, cut)
        ogg = os.path.join(self.folder, "tune.ogg")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", self.music, "-c:a", "libvorbis", ogg], check=True,
                       capture_output=True)
        missing = os.path.join(self.folder, "gone.wav")
        out = os.path.join(self.folder, "many")
        result = run_render("render", self.music, missing, cut, ogg, "--plugin", "sallowmere", "--out", out,
                            "--size", "32x24", "--fps", str(FPS), "--frames", "0-19")
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(files_below(out), ["music/QVP_Sallowmere-sheet.png", "music/QVP_Sallowmere.mp4",
                                            "tune/QVP_Sallowmere-sheet.png", "tune/QVP_Sallowmere.mp4"])
        for name in ("music", "tune"):
            self.assertEqual(streams_of(os.path.join(out, name, "QVP_Sallowmere.mp4")), ["audio", "video"])
        skipped = [l for l in qv_lines(result.stderr) if l.endswith(": skipped")]
        self.assertEqual(len(skipped), 2, result.stderr)
        self.assertIn(missing, skipped[0])
        self.assertIn(cut, skipped[1])
        self.assertIn("qv: 2 of 4 sound files failed", result.stderr)


class NamesTests(Fixture):
    def test_any_file_name_renders_and_is_named_as_the_user_wrote_it(self):
        # A stereo WAV (qvhost's to read) and an Ogg file (converted into the run's work folder).
        ogg = os.path.join(self.folder, "tune.ogg")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", self.music, "-c:a", "libvorbis", ogg], check=True,
                       capture_output=True)
        cases = [  # the sound's folder and name, the output folder's name
            ("Музыка", "Песня.wav", "вывод"),
            ("ü音", "ü音.wav", "ü音 out"),
            ("plain", "tune.ogg", 'dq"out'),
            ('it\'s "quoted"', "a & b % c $d.wav", "50% & $HOME"),
            ("spaces  here", "dq\"x.ogg", "out & more"),
        ]
        for number, (folder, name, out_name) in enumerate(cases):
            with self.subTest(sound=os.path.join(folder, name), out=out_name):
                where = os.path.join(self.folder, "names-%d" % number, folder)
                os.makedirs(where)
                sound = os.path.join(where, name)
                with open(ogg if name.endswith(".ogg") else self.music, "rb") as source, open(sound, "wb") as f:
                    f.write(source.read())
                out = os.path.join(self.folder, "names-%d" % number, out_name)
                result = run_render("render", sound, "--plugin", "vortane", "--out", out, "--size", "32x24",
                                    "--fps", str(FPS), "--frames", "0-14", "--jobs", "2")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(sorted(os.listdir(out)), ["Gauge_Vortane-sheet.png", "Gauge_Vortane.mp4"])
                self.assertIn("  " + os.path.join(out, "Gauge_Vortane.mp4"), result.stdout.splitlines())
                self.assertEqual(streams_of(os.path.join(out, "Gauge_Vortane.mp4")), ["audio", "video"])
                # qvhost's refusal of a cut file names it as the user spelled it, never a traceback.
                cut = os.path.join(where, "cut " + os.path.splitext(name)[0] + ".wav")
                truncated_wav(self.music, cut)
                refused = run_render("render", cut, "--plugin", "vortane", "--out", out, "--size", "32x24",
                                     "--fps", str(FPS), "--frames", "0-14")
                self.assertEqual(refused.returncode, 1, refused.stderr)
                lines = refused.stderr.splitlines()
                self.assertEqual(len(lines), 1, refused.stderr)
                self.assertTrue(lines[0].startswith("qv: ") and cut in lines[0], lines[0])
                self.assertEqual(sorted(os.listdir(out)), ["Gauge_Vortane-sheet.png", "Gauge_Vortane.mp4"])


def shown_share(raw, frame_bytes):
    """The share of frames in which some pixel is more than a shade above black."""
    frames = [raw[at:at + frame_bytes] for at in range(0, len(raw), frame_bytes)]
    shown = sum(1 for f in frames if max(max(f[0::4]), max(f[1::4]), max(f[2::4])) > 16)
    return shown / len(frames)


class DemoTrackTests(Fixture):
    def test_nearly_every_frame_of_the_demo_shows_each_plugin(self):
        track = os.path.join(self.folder, "demo-track.wav")
        subprocess.run(["wine", os.path.join(qvnames.BUILD, "bin", "qvhost.exe"), "sound", wine_path(track)],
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


SOAK = os.path.join(ROOT, "host", "linux", "soak.py")


class SoakTests(Fixture):
    def test_soaks_run_together_each_table_kept_and_growth_or_a_crash_fails(self):
        cases = [  # DLLs besides Vortane, exit status, the tables kept, the verdicts printed, qv's one line
            ("faulty_leaks", 1, ["soak-Gauge_Vortane.txt", "soak-faulty_leaks.txt"], ["flat", "GREW"], None),
            ("faulty_crashes", 1, [], [], r"^qv: the soak of faulty_crashes \(frame \d+\) failed: ")]
        for fixture, status, tables, verdicts, says in cases:
            with self.subTest(fixture=fixture):
                out = os.path.join(self.folder, "soak-" + fixture)
                result = subprocess.run([sys.executable, SOAK, "vortane", os.path.join(qvnames.BUILD, "bin", fixture + ".dll"),
                                         "--seconds", "50", "--size", "64x48", "--out", out],
                                        capture_output=True, text=True, timeout=600)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertEqual(sorted(os.listdir(out)) if os.path.isdir(out) else [], tables)
                found = re.findall(r"^soak: (flat|GREW): ", result.stdout, re.M)
                self.assertEqual(found, verdicts, result.stdout)
                for table in tables:
                    with open(os.path.join(out, table)) as f:
                        self.assertIn(f.read(), result.stdout)
                if says:
                    self.assertRegex(qv_lines(result.stderr)[-1], says)


class ManyMachinesTests(Fixture):
    def test_the_documented_parallel_command_renders_each_track_here(self):
        with open(os.path.join(ROOT, "docs", "render-many-machines.md")) as f:
            block = re.search(r"```sh\n(.*?)```", f.read(), re.S).group(1)
        # The same command, with this machine as the only one.
        block = re.sub(r"^MACHINES=.*$", "MACHINES=:", block, flags=re.M)
        block = re.sub(r"^QV=.*$", "QV=" + shlex.quote(QV), block, flags=re.M)
        music = os.path.join(self.folder, "collection")
        os.mkdir(music)
        for name, codec in (("first track.flac", "flac"), ("second.ogg", "libvorbis"), ("third.wav", "pcm_s16le")):
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", self.music, "-t", "0.5", "-c:a", codec,
                            os.path.join(music, name)], check=True, capture_output=True)
        result = subprocess.run(["bash", "-c", block], cwd=music, capture_output=True, text=True, timeout=900)
        self.assertEqual(result.returncode, 0, result.stderr)
        made = ["%s/%s" % (track, name) for track in ("first track", "second", "third")
                for name in ("Gauge_Vortane-sheet.png", "Gauge_Vortane.mp4", "QVP_Sallowmere-sheet.png",
                             "QVP_Sallowmere.mp4")]
        self.assertEqual(files_below(os.path.join(music, "out")), made)
        for track in ("first track", "second", "third"):
            self.assertEqual(streams_of(os.path.join(music, "out", track, "QVP_Sallowmere.mp4")), ["audio", "video"])


if __name__ == "__main__":
    unittest.main()
