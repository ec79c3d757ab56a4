"""qvhost render's own outputs, run as the Linux side runs them: the real qvhost.exe under Wine
beside the real ffmpeg. yuv420p frames against ffmpeg's own conversion of the same RGBA frames,
and several processes writing PNG frames into one folder at once."""
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "host", "linux"))
import qvnames  # noqa: E402
import render_tests  # noqa: E402
from render_tests import FPS  # noqa: E402

BUILD = os.environ.get("QV_BUILD", os.path.join(ROOT, "build"))
QVHOST = os.path.join(BUILD, "bin", "qvhost.exe")


def dll(name):
    return qvnames.winpath(os.path.join(BUILD, "bin", name + ".dll"))


def qvhost_command(*args):
    return ["wine", QVHOST, "render"] + list(args) + ["--fps", str(FPS), "--no-progress"]


def render(*args):
    """qvhost render's standard output; the test fails with its standard error if it fails."""
    result = subprocess.run(qvhost_command(*args), stdin=subprocess.DEVNULL, capture_output=True, timeout=600)
    if result.returncode != 0:
        raise AssertionError("qvhost %s failed (%d): %s" % (args, result.returncode, result.stderr.decode()))
    return result.stdout


def even(n):
    return n + (n & 1)


def ffmpeg_yuv420p(rgba, width, height):
    """ffmpeg's own conversion of RGBA frames, odd sides padded with black first."""
    result = subprocess.run(["ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "rgba", "-s",
                             "%dx%d" % (width, height), "-i", "-", "-vf", "pad=%d:%d" % (even(width), even(height)),
                             "-pix_fmt", "yuv420p", "-f", "rawvideo", "-"], input=rgba, capture_output=True, check=True)
    return result.stdout


class Fixture(render_tests.Fixture):
    """Three seconds of music in a folder of the tests' own."""

    def path(self, name):
        return os.path.join(self.folder, name)


class YuvTests(Fixture):
    def test_yuv_frames_are_ffmpegs_conversion_of_the_raw_frames_within_one_level(self):
        cases = [("Gauge_Vortane", 160, 90), ("QVP_Sallowmere", 160, 90), ("Gauge_Vortane", 33, 19),
                 ("QVP_Sallowmere", 33, 19), ("QVP_Sallowmere", 45, 28), ("QVP_Sallowmere", 64, 35)]
        for plugin, width, height in cases:
            with self.subTest(plugin=plugin, size="%dx%d" % (width, height)):
                common = [dll(plugin), qvnames.winpath(self.music), "--size", "%dx%d" % (width, height),
                          "--frames", "20-25", "--pre-roll"]
                raw = render(*common, "--raw", "-")
                yuv = render(*common, "--yuv", "-")
                self.assertEqual(len(raw), 6 * width * height * 4)
                self.assertEqual(len(yuv), 6 * even(width) * even(height) * 3 // 2)
                luma = raw[0::4] + raw[1::4] + raw[2::4]
                self.assertGreater(max(luma), 100, "the frames are dark: the comparison would show little")
                expected = ffmpeg_yuv420p(raw, width, height)
                self.assertEqual(len(expected), len(yuv))
                worst = max(abs(a - b) for a, b in zip(yuv, expected))
                self.assertLessEqual(worst, 1, "a level differs by %d from ffmpeg's conversion" % worst)

    def test_standard_output_gives_the_file_and_segments_join_to_the_whole(self):
        common = [dll("QVP_Sallowmere"), qvnames.winpath(self.music), "--size", "41x23"]
        whole = self.path("whole.yuv")
        render(*common, "--frames", "0-11", "--yuv", qvnames.winpath(whole))
        with open(whole, "rb") as f:
            expected = f.read()
        self.assertEqual(len(expected), 12 * 42 * 24 * 3 // 2)
        joined = b"".join(render(*common, "--frames", frames, "--pre-roll", "--yuv", "-")
                          for frames in ("0-4", "5-5", "6-11"))
        self.assertEqual(joined, expected, "segments of frames differ from the whole render")

    def test_ranges_read_from_standard_input_draw_what_the_same_frames_option_draws(self):
        frame = 42 * 24 * 3 // 2
        pre_rolled = [dll("QVP_Sallowmere"), qvnames.winpath(self.music), "--size", "41x23", "--pre-roll", "--yuv", "-"]
        given = render(*pre_rolled, "--frames", "5-9")
        self.assertEqual(len(given), 5 * frame)
        stateless = [dll("Gauge_Vortane"), qvnames.winpath(self.music), "--size", "41x23", "--yuv", "-"]
        vortane = render(*stateless, "--frames", "5-9")

        def frames(whole, *numbers):  # of the frames 5-9 in whole
            return b"".join(whole[(n - 5) * frame:(n - 4) * frame] for n in numbers)
        cases = [  # the command, standard input, exit status, standard output, the line on standard error
            (pre_rolled, b"5-9\n", 0, given, None), (pre_rolled, b"5-9", 0, given, None), (pre_rolled, b"", 0, b"", None),
            (pre_rolled, b"9-5\n", 1, b"", "frame range '9-5' is not FIRST-LAST"),
            (pre_rolled, b"5-900\n", 1, b"", "frame range 5-900 lies past the track's"),
            # Range after range, the frames between two sent unread: the state is the whole render's.
            (pre_rolled, b"5-6\n7-7\n9-9\n", 0, frames(given, 5, 6, 7, 9), None),
            (pre_rolled, b"6-7\n5-5\n", 1, frames(given, 6, 7),
             "frame range 5-5 starts before frame 8, the next of a pre-rolled plug-in"),
            (stateless, b"8-9\n5-6\n", 0, frames(vortane, 8, 9, 5, 6), None),
        ]
        for common, said, status, expected, refusal in cases:
            with self.subTest(plugin=common[0], input=said):
                result = subprocess.run(qvhost_command(*common, "--frames", "-"), input=said, capture_output=True,
                                        timeout=600)
                self.assertEqual(result.returncode, status, result.stderr.decode())
                self.assertEqual(result.stdout, expected)
                problems = [l for l in result.stderr.decode().splitlines() if " looks for " not in l]
                self.assertEqual(len(problems), 1 if refusal else 0, result.stderr.decode())
                if refusal:
                    self.assertTrue(problems[0].startswith("qvhost: " + refusal), problems[0])


class SharedFolderTests(Fixture):
    def test_processes_writing_pngs_into_one_folder_at_once_all_succeed(self):
        frames = self.path("frames")
        ranges = [(n * 4, n * 4 + 3) for n in range(12)]
        processes = [subprocess.Popen(qvhost_command(dll("Gauge_Vortane"), qvnames.winpath(self.music), "--size",
                                                     "32x24", "--frames", "%d-%d" % r, "--png",
                                                     qvnames.winpath(frames)),
                                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                     for r in ranges]
        failures = []
        for process, r in zip(processes, ranges):
            _, errors = process.communicate(timeout=600)
            if process.returncode != 0:
                failures.append("frames %d-%d: exit %d: %s" % (r + (process.returncode, errors.decode().strip())))
        self.assertEqual(failures, [])
        self.assertEqual(sorted(os.listdir(frames)), ["frame_%06d.png" % n for n in range(48)])


class DrawOnlyTests(Fixture):
    def test_draw_only_draws_every_frame_and_writes_nothing(self):
        before = sorted(os.listdir(self.folder))
        # The probe logs each message on standard output, from create on.
        log = render(qvnames.winpath(os.path.join(BUILD, "bin", "probe_plugin.dll")), qvnames.winpath(self.music),
                     "--size", "16x16", "--frames", "3-9", "--draw-only", "--background", "ff000003")
        self.assertEqual(log.decode().split(), ["create", "size", "16x16"] + ["render"] * 7 + ["destroy"])
        self.assertEqual(sorted(os.listdir(self.folder)), before)

    def test_times_say_the_pre_roll_then_the_frames_so_far_from_the_first_to_the_last(self):
        def times(*extra):
            result = subprocess.run(qvhost_command(dll("QVP_Sallowmere"), qvnames.winpath(self.music), "--size",
                                                   "32x18", "--frames", "30-89", "--draw-only") + list(extra),
                                    stdin=subprocess.DEVNULL, capture_output=True, timeout=600, text=True)
            self.assertEqual(result.returncode, 0, result.stderr)
            said = [l.split() for l in result.stderr.splitlines() if l.startswith("qvhost: times: ")]
            for words in said:
                self.assertEqual((words[4], words[6]), ("frames", "ms"), words)
            return [(words[2], int(words[3]), int(words[5])) for words in said]
        self.assertEqual(times(), [], "said only when asked")
        said = times("--pre-roll", "--times")
        self.assertEqual(said[0][:2], ("pre-roll", 30))
        drawn = said[1:]
        self.assertEqual([what for what, _, _ in drawn], ["drawn"] * len(drawn))
        counts, ms = [n for _, n, _ in drawn], [t for _, _, t in drawn]
        self.assertEqual((counts[0], counts[-1]), (1, 60), "the first frame at once, the last one at the end")
        self.assertEqual(counts, sorted(set(counts)), "each line counts more frames than the one before")
        self.assertEqual(ms, sorted(ms))


if __name__ == "__main__":
    unittest.main()
