"""The contact sheet on a synthetic video: black but for one bright frame in each sixteenth,
and one sixteenth black throughout."""
import os
import subprocess
import sys
import tempfile
import unittest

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
                    "-c:v", "libx264", "-qp", "0", "-pix_fmt", "yuv420p", path], check=True)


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

    def test_missing_video_is_one_line_and_writes_nothing(self):
        sheet = os.path.join(self.folder.name, "none.png")
        result = subprocess.run([sys.executable, contact_sheet.__file__, os.path.join(self.folder.name, "no.mp4"), sheet],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.assertNotEqual(result.returncode, 0)
        self.assertRegex(result.stderr, r"^qv: contact sheet: video .*no\.mp4 does not exist\n$")
        self.assertEqual([name for name in os.listdir(self.folder.name) if name.startswith("none")], [])


if __name__ == "__main__":
    unittest.main()
