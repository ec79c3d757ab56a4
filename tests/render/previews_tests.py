"""host/linux/make_previews.sh run as its user runs it: the README's pictures of each plug-in,
made through ./qv into a folder of the test's own."""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PREVIEWS = os.path.join(ROOT, "host", "linux", "make_previews.sh")
sys.path.insert(0, os.path.join(ROOT, "host", "linux"))
import qvnames  # noqa: E402

STILL_SIZE = (640, 360)      # the script renders at this size
ANIMATION_WIDTH, ANIMATION_FPS = 480, 15


def webp_chunks(path):
    """The chunks of a WebP file, [(fourcc, payload)], read by the RIFF layout."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"RIFF" and data[8:12] == b"WEBP", "%s is no WebP file" % path
    chunks, at = [], 12
    while at + 8 <= len(data):
        fourcc, length = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        chunks.append((fourcc, data[at + 8:at + 8 + length]))
        at += 8 + length + (length & 1)
    return chunks


def canvas_size(chunks):
    """VP8X holds the canvas's width and height less one, in 24 bits each, after 4 bytes of flags."""
    payload = dict(chunks)[b"VP8X"]
    return (int.from_bytes(payload[4:7], "little") + 1, int.from_bytes(payload[7:10], "little") + 1)


def grey_pixels(png):
    return subprocess.run(["ffmpeg", "-v", "error", "-i", png, "-f", "rawvideo", "-pix_fmt", "gray", "-"],
                          capture_output=True, check=True).stdout


def png_size(png):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0", png],
                         capture_output=True, text=True, check=True).stdout
    return tuple(int(n) for n in out.strip().split(","))


class PreviewTests(unittest.TestCase):
    def run_previews(self, *args):
        return subprocess.run([PREVIEWS, *args], capture_output=True, text=True, stdin=subprocess.DEVNULL,
                              timeout=600)

    def test_each_plugin_gets_a_still_and_an_animation(self):
        seconds = 1
        with tempfile.TemporaryDirectory(prefix="qv-previews-") as folder:
            result = self.run_previews(str(seconds), folder)
            self.assertEqual(result.returncode, 0, result.stderr)
            wanted = sorted(name + kind for name in qvnames.ALL_PLUGINS for kind in (".png", ".webp"))
            self.assertEqual(sorted(os.listdir(folder)), wanted, "only the pictures, nothing half-made")
            for name in qvnames.ALL_PLUGINS:
                with self.subTest(plugin=name):
                    still = os.path.join(folder, name + ".png")
                    self.assertEqual(png_size(still), STILL_SIZE)
                    self.assertGreater(max(grey_pixels(still)), 64, "the still of the brightest frame is dark")
                    chunks = webp_chunks(os.path.join(folder, name + ".webp"))
                    frames = sum(1 for fourcc, _ in chunks if fourcc == b"ANMF")
                    self.assertEqual(frames, seconds * ANIMATION_FPS, "the animation's frames")
                    width, height = canvas_size(chunks)
                    self.assertEqual(width, ANIMATION_WIDTH)
                    self.assertEqual(height, ANIMATION_WIDTH * STILL_SIZE[1] // STILL_SIZE[0])

    def test_a_bad_length_is_one_line_and_writes_nothing(self):
        for length in ("0", "x", "11", "-1"):
            with self.subTest(length=length), tempfile.TemporaryDirectory(prefix="qv-previews-") as folder:
                result = self.run_previews(length, os.path.join(folder, "images"))
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr.splitlines(),
                                 ["qv: previews: SECONDS '%s' is not a number of seconds above 0, at most 10" % length])
                self.assertEqual(os.listdir(folder), [])


if __name__ == "__main__":
    unittest.main()
