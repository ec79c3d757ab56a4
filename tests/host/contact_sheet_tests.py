"""The contact sheet on a synthetic video: black but for one bright frame in each sixteenth,
and one sixteenth black throughout; and its labels, in the track's time."""
import os
import subprocess
import sys
import tempfile
import unittest
from fractions import Fraction
from unittest import mock

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "host", "linux"))
import contact_sheet  # noqa: E402

RATE = 10
STRETCH = 10           # frames in each sixteenth
BLACK_STRETCH = 5      # the sixteenth without a bright frame
WIDTH, HEIGHT = 160, 90
TILE_WIDTH, TILE_HEIGHT, PADDING = 320, 180, 4


def bright_frames():
    """One frame per stretch, at a different place in each, none in BLACK_STRETCH."""
    return {i: i * STRETCH + (3 * i + 1) % STRETCH for i in range(16) if i != BLACK_STRETCH}


def write_video(path):
    shown = "+".join(f"eq(n,{n})" for n in bright_frames().values())
    # A white box on black, on the chosen frames only; a bright one, not all white, as a scene is.
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi",
                    "-i", f"color=black:s={WIDTH}x{HEIGHT}:r={RATE}:d={16 * STRETCH / RATE}",
                    "-vf", f"drawbox=x=40:y=20:w=80:h=40:color=white:t=fill:enable='{shown}'",
                    # A key frame every 17 frames: the judging's pieces start off the stretches' bounds.
                    "-c:v", "libx264", "-qp", "0", "-x264-params", "keyint=17:min-keyint=17:scenecut=0",
                    "-pix_fmt", "yuv420p", path], check=True)


def grey_pixels(path):
    """The picture as (width, height, bytes) of grey levels."""
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0", path],
                           check=True, stdout=subprocess.PIPE, text=True).stdout.strip().split(",")
    pixels = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "gray", "-"],
                            check=True, stdout=subprocess.PIPE).stdout
    return int(probe[0]), int(probe[1]), pixels


def tile_peak(picture, index):
    """The brightest grey level of the upper part of a tile, above where its label goes."""
    width, _, pixels = picture
    x0 = (index % 4) * (TILE_WIDTH + PADDING)
    y0 = (index // 4) * (TILE_HEIGHT + PADDING)
    return max(max(pixels[y * width + x0:y * width + x0 + TILE_WIDTH]) for y in range(y0, y0 + TILE_HEIGHT // 2))


class ContactSheet(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.video = os.path.join(cls.folder.name, "bright frames.mp4")
        cls.sheet = os.path.join(cls.folder.name, "sheet.png")
        write_video(cls.video)
        cls.tiles = contact_sheet.make_sheet(cls.video, cls.sheet)
        cls.picture = grey_pixels(cls.sheet)
        # The same frames in another container, whose packets and seeks are its own.
        cls.other_container = os.path.join(cls.folder.name, "bright frames.mkv")
        subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-i", cls.video, "-c", "copy",
                        cls.other_container], check=True)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_each_tile_shows_the_bright_frame_of_its_sixteenth_labelled_with_its_time(self):
        self.assertEqual(len(self.tiles), 16)
        for i, tile in enumerate(self.tiles):
            with self.subTest(tile=i):
                self.assertEqual((tile.first_frame, tile.end_frame), (i * STRETCH, (i + 1) * STRETCH))
                if i == BLACK_STRETCH:
                    self.assertTrue(tile.black)
                    continue
                frame = bright_frames()[i]
                self.assertEqual(tile.frame, frame)
                self.assertAlmostEqual(tile.seconds, frame / RATE)
                self.assertEqual(tile.label, contact_sheet.time_label(frame / RATE))
                self.assertFalse(tile.black)

    def test_sheet_is_black_only_where_a_whole_sixteenth_is(self):
        width, height, _ = self.picture
        self.assertEqual((width, height), (4 * TILE_WIDTH + 3 * PADDING, 4 * TILE_HEIGHT + 3 * PADDING))
        for i in range(16):
            with self.subTest(tile=i):
                if i == BLACK_STRETCH:
                    self.assertLess(tile_peak(self.picture, i), 24)
                else:
                    self.assertGreater(tile_peak(self.picture, i), 200)

    def test_labels_read_minutes_seconds_and_tenths(self):
        for seconds, label in [(0.0, "0:00.0"), (3.7, "0:03.7"), (59.96, "1:00.0"), (754.31, "12:34.3")]:
            with self.subTest(seconds=seconds):
                self.assertEqual(contact_sheet.time_label(seconds), label)

    def test_labels_round_a_half_up(self):
        # 243 frames at 60 fps are 4.05 s exactly.
        self.assertEqual(contact_sheet.time_label(Fraction(243, 60)), "0:04.1")
        self.assertEqual(contact_sheet.time_label(Fraction(243, 60), 2), "0:04.05")

    def test_labels_take_the_fewest_decimals_that_tell_them_apart(self):
        cases = [
            ([Fraction(0), Fraction(3, 2), Fraction(3)], ["0:00.0", "0:01.5", "0:03.0"]),
            ([Fraction(100, 60), Fraction(102, 60)], ["0:01.67", "0:01.70"]),
            ([Fraction(0), Fraction(1, 1000), Fraction(61)], ["0:00.000", "0:00.001", "1:01.000"]),
        ]
        for times, labels in cases:
            with self.subTest(times=times):
                self.assertEqual(contact_sheet.distinct_labels(times), labels)

    def test_a_range_of_the_track_is_labelled_from_its_first_frame(self):
        # The video of --frames 100- at 60 fps: its frame n is the track's frame 100 + n.
        scores = [(0, 0)] * (2160 - 100)
        scores[0] = (500, 200)
        tiles = contact_sheet.choose_tiles(scores, 16, first_frame=100, fps=60)
        self.assertEqual((tiles[0].frame, tiles[0].label), (0, "0:01.7"))
        for tile in tiles:
            with self.subTest(frame=tile.frame):
                self.assertAlmostEqual(tile.seconds, (100 + tile.frame) / 60)
                self.assertEqual(tile.label, contact_sheet.time_label(Fraction(100 + tile.frame, 60)))

    def test_tiles_a_frame_or_two_apart_still_differ(self):
        # 32 frames at 60 fps: tiles 1/30 s apart, which tenths cannot tell apart.
        scores = [(1, 1)] * 32
        tiles = contact_sheet.choose_tiles(scores, 16, first_frame=100, fps=60)
        labels = [tile.label for tile in tiles]
        self.assertEqual(len(set(labels)), 16, labels)
        self.assertEqual(labels, [contact_sheet.time_label(Fraction(100 + tile.frame, 60), 2) for tile in tiles])

    def test_a_sheet_of_part_of_a_track_reads_the_tracks_time(self):
        sheet = os.path.join(self.folder.name, "from frame 100.png")
        tiles = contact_sheet.make_sheet(self.video, sheet, first_frame=100, fps=RATE)
        self.assertTrue(os.path.isfile(sheet))
        self.assertEqual([tile.frame for tile in tiles], [tile.frame for tile in self.tiles])
        for tile in tiles:
            with self.subTest(frame=tile.frame):
                self.assertAlmostEqual(tile.seconds, (100 + tile.frame) / RATE)
                self.assertEqual(tile.label, contact_sheet.time_label((100 + tile.frame) / RATE))

    def test_the_same_sheet_from_another_container_and_from_one_decoder(self):
        # One decoder reads the video whole; several read it in pieces from its key frames.
        self.assertGreater(len(contact_sheet.key_frame_pieces(self.video, RATE, 4) or []), 1,
                           "the fixture should be judged in pieces")
        for video, decoders in [(self.video, 4), (self.other_container, 4), (self.video, 1)]:
            with self.subTest(video=os.path.basename(video), decoders=decoders), \
                    mock.patch.object(contact_sheet, "DECODERS", decoders):
                sheet = os.path.join(self.folder.name, "again.png")
                tiles = contact_sheet.make_sheet(video, sheet)
                self.assertEqual(tiles, self.tiles)
                self.assertEqual(grey_pixels(sheet), self.picture)

    def test_scores_judged_elsewhere_give_the_same_sheet_without_decoding_the_video(self):
        grey = os.path.join(self.folder.name, "grey copy")
        subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-i", self.video,
                        "-vf", contact_sheet.judging_filter(), "-f", "rawvideo", grey], check=True)
        scores = contact_sheet.grey_copy_scores(grey)
        self.assertEqual(len(scores), 16 * STRETCH)
        sheet = os.path.join(self.folder.name, "from scores.png")
        with mock.patch.object(contact_sheet, "frame_scores", side_effect=AssertionError("the video was decoded")):
            tiles = contact_sheet.make_sheet(self.video, sheet, scores=scores)
        self.assertEqual(tiles, self.tiles)
        self.assertEqual(grey_pixels(sheet), self.picture)

    def test_scores_pick_the_frames_shown_whatever_the_video_holds(self):
        # Each stretch's brightest frame by the scores alone: here the last of every stretch.
        scores = [(0, 0)] * (16 * STRETCH)
        for i in range(16):
            scores[i * STRETCH + STRETCH - 1] = (1000, 255)
        tiles = contact_sheet.make_sheet(self.video, os.path.join(self.folder.name, "last frames.png"), scores=scores)
        self.assertEqual([tile.frame for tile in tiles], [i * STRETCH + STRETCH - 1 for i in range(16)])
        self.assertFalse(any(tile.black for tile in tiles))

    def test_a_grey_copy_cut_inside_a_frame_or_no_scores_at_all_are_refused(self):
        cut = os.path.join(self.folder.name, "cut grey copy")
        with open(cut, "wb") as f:
            f.write(bytes(contact_sheet.PROBE_WIDTH * contact_sheet.PROBE_HEIGHT + 1))
        with self.assertRaisesRegex(contact_sheet.SheetError, "part of a frame"):
            contact_sheet.grey_copy_scores(cut)
        sheet = os.path.join(self.folder.name, "no scores.png")
        with self.assertRaisesRegex(contact_sheet.SheetError, "no frames judged"):
            contact_sheet.make_sheet(self.video, sheet, scores=[])
        self.assertFalse(os.path.exists(sheet))

    def test_missing_video_is_one_line_and_writes_nothing(self):
        sheet = os.path.join(self.folder.name, "none.png")
        result = subprocess.run([sys.executable, contact_sheet.__file__, os.path.join(self.folder.name, "no.mp4"), sheet],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.assertNotEqual(result.returncode, 0)
        self.assertRegex(result.stderr, r"^qv: contact sheet: video .*no\.mp4 does not exist\n$")
        self.assertEqual([name for name in os.listdir(self.folder.name) if name.startswith("none")], [])


if __name__ == "__main__":
    unittest.main()
