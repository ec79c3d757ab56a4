"""The yuv420p conversion, built natively with the sanitizers, against ffmpeg's own conversion
of the same RGBA frames (odd sides padded with black first): noise, hard edges and flat colours
at every small size, where the chroma filter's window is cut, and at a few larger ones."""
import random
import subprocess
import sys
import unittest

from qvhost_output_tests import even, ffmpeg_yuv420p

CONVERT = sys.argv.pop(1) if len(sys.argv) > 1 else "yuv420p_convert"


def ours(rgba, width, height, code=()):
    """The converter reads the bottom row first; code ("plain",) for the plain code alone."""
    stride = width * 4
    frames = [rgba[at:at + stride * height] for at in range(0, len(rgba), stride * height)]
    bottom_up = b"".join(b"".join(f[y * stride:(y + 1) * stride] for y in reversed(range(height))) for f in frames)
    return subprocess.run([CONVERT, str(width), str(height), *code], input=bottom_up, capture_output=True,
                          check=True).stdout


def pictures(width, height, rng):
    """Frames that stress the conversion differently: noise, bars and blocks of saturated colour,
    and one flat colour."""
    noise = bytes(v for _ in range(width * height) for v in (rng.randrange(256), rng.randrange(256),
                                                             rng.randrange(256), 255))
    saturated = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255), (0, 0, 0), (255, 0, 255)]
    bars = bytes(v for y in range(height) for x in range(width)
                 for v in saturated[(x // 3 + y // 2) % len(saturated)] + (255,))
    flat = bytes((200, 30, 90, 255) * (width * height))
    return noise + bars + flat


class Yuv420pTests(unittest.TestCase):
    def test_every_level_is_within_one_of_ffmpegs(self):
        rng = random.Random(20261225)
        # Up to 12 rows the filter's window is cut to fit; the width only pairs columns.
        sizes = [(w, h) for w in (1, 2, 3, 4, 7) for h in range(1, 13)] + [(33, 19), (64, 35), (161, 91), (320, 240)]
        for width, height in sizes:
            with self.subTest(size="%dx%d" % (width, height)):
                rgba = pictures(width, height, rng)
                expected = ffmpeg_yuv420p(rgba, width, height)
                got = ours(rgba, width, height)
                self.assertEqual(len(got), 3 * even(width) * even(height) * 3 // 2)
                self.assertEqual(len(got), len(expected))
                worst = max(abs(a - b) for a, b in zip(got, expected))
                self.assertLessEqual(worst, 1, "a level differs by %d from ffmpeg's" % worst)

    def test_the_vector_code_gives_the_plain_codes_every_byte(self):
        # Widths on either side of every vector step (8 pixels, 4 pairs, 8 chroma columns),
        # heights that cut the chroma filter's window, and a whole frame of extreme levels.
        rng = random.Random(20261226)
        sizes = [(w, h) for w in range(1, 42) for h in (1, 2, 5, 13)] + [(161, 91), (1280, 720)]
        for width, height in sizes:
            with self.subTest(size="%dx%d" % (width, height)):
                if width * height > 100000:
                    rgba = bytes(rng.choice((0, 1, 127, 128, 254, 255)) for _ in range(4096)) * (width * height // 1024)
                    rgba += rng.randbytes(width * height * 4)
                else:
                    rgba = pictures(width, height, rng)
                self.assertEqual(ours(rgba, width, height), ours(rgba, width, height, ("plain",)))

    def test_flat_colours_have_their_bt601_limited_range_values(self):
        # Y = 16 + 219 (0.299 R + 0.587 G + 0.114 B) / 255, U and V = 128 + 224 (B - Y') / 1.772 / 255
        # and 128 + 224 (R - Y') / 1.402 / 255, rounded.
        for rgb in [(0, 0, 0), (255, 255, 255), (255, 0, 0), (0, 255, 0), (0, 0, 255), (128, 128, 128), (12, 200, 77)]:
            with self.subTest(rgb=rgb):
                r, g, b = rgb
                luma = 0.299 * r + 0.587 * g + 0.114 * b
                expected = (round(16 + 219 * luma / 255), round(128 + 224 * (b - luma) / 1.772 / 255),
                            round(128 + 224 * (r - luma) / 1.402 / 255))
                got = ours(bytes((r, g, b, 255) * 16), 4, 4)
                self.assertEqual((got[0], got[16], got[20]), expected)
                self.assertEqual(set(got[:16]), {expected[0]})
                self.assertEqual(set(got[16:20]), {expected[1]})
                self.assertEqual(set(got[20:]), {expected[2]})


if __name__ == "__main__":
    unittest.main()
