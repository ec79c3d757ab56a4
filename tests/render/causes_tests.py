"""./qv render names what went wrong outside the command line: a full disk, a read-only folder,
a texture beside qvhost that is missing or cannot be read, and which of a piece's processes
failed first. Real file systems (a small tmpfs mounted here, which needs root), a copy of the
build's programs beside textures made here, and the real ffmpeg."""
import os
import shutil
import subprocess
import sys
import types
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from render_tests import RENDER, Fixture, qv_lines, render_encode, render_plan, wait_for  # noqa: E402

BUILD = os.environ["QV_BUILD"]


def render(build, *args):
    return subprocess.run([sys.executable, RENDER, "render"] + list(args), env=dict(os.environ, QV_BUILD=build),
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=600)


class Mounted:
    """A tmpfs of its own at folder for the block, unmounted after it."""

    def __init__(self, folder, options):
        self.folder, self.options = folder, options

    def __enter__(self):
        os.makedirs(self.folder)
        result = subprocess.run(["mount", "-t", "tmpfs", "-o", self.options, "tmpfs", self.folder],
                                capture_output=True, text=True)
        if result.returncode != 0:
            os.rmdir(self.folder)
            raise unittest.SkipTest("cannot mount a tmpfs here (needs root): " + result.stderr.strip())
        return self.folder

    def __exit__(self, *exc):
        # The run's files were closed by processes that have ended, but the Wine server lets go
        # of its own copies of them a moment later: until then the file system is busy.
        wait_for(lambda: subprocess.run(["umount", self.folder], capture_output=True).returncode == 0,
                 "the tmpfs at %s to be free to unmount" % self.folder)
        os.rmdir(self.folder)


class CausesTests(Fixture):
    def test_a_full_disk_or_a_read_only_folder_is_named_and_nothing_is_left(self):
        cases = [  # the tmpfs's options, the folder below it to render into, what the one line says
            ("size=64k", "videos", "the disk of {out} is full"),
            ("size=1m,ro", "videos", "is on a read-only file system"),
        ]
        for options, below, says in cases:
            with self.subTest(options=options):
                with Mounted(os.path.join(self.folder, "disk"), options) as disk:
                    out = os.path.join(disk, below)
                    result = render(BUILD, self.music, "--plugin", "vortane", "--out", out, "--size", "320x240")
                    self.assertEqual(result.returncode, 1, result.stderr)
                    lines = qv_lines(result.stderr)
                    self.assertEqual(len(lines), 1, result.stderr)
                    self.assertIn(says.format(out=out), lines[0])
                    self.assertEqual(os.listdir(disk), [])

    def test_a_missing_or_unreadable_texture_is_said_and_the_render_goes_on(self):
        # The build's programs in a folder of their own, beside textures of this test's making.
        build = os.path.join(self.folder, "build")
        textures = os.path.join(build, "bin", "QVplugin", "Texture")
        os.makedirs(textures)
        for name in ("qvhost.exe", "Gauge_Vortane.dll"):
            shutil.copy(os.path.join(BUILD, "bin", name), os.path.join(build, "bin", name))
        open(os.path.join(textures, "Vortane.jpg"), "wb").close()  # empty: no image; Flare0.jpg is not there
        out = os.path.join(self.folder, "textures-out")
        result = render(build, self.music, "--plugin", "vortane", "--out", out, "--size", "64x48", "--frames", "0-9")
        self.assertEqual(result.returncode, 0, result.stderr)
        said = [l for l in qv_lines(result.stderr) if " looks for " in l]
        self.assertEqual(len(said), 2, result.stderr)
        self.assertRegex(said[0] + said[1], r"Vortane\.jpg: UNREADABLE as an image")
        self.assertIn("Flare0.jpg: MISSING (%s)" % os.path.join(textures, "Flare0.jpg"), said[0] + said[1])
        self.assertNotIn("Z:\\", said[0] + said[1])


class PieceCauseTests(Fixture):
    def test_a_killed_qvhost_is_the_cause_and_an_encoders_failure_is_named_by_ffmpeg(self):
        """The real ffmpeg encodes what a stand-in for qvhost writes: part of a first frame and
        then its end. ffmpeg fails on the part-frame (a frame it could not decode, of none)."""
        size = (64, 48)
        frame = size[0] * size[1] * 3 // 2
        encode = ["ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "%dx%d" % size,
                  "-r", "60", "-i", "-", "-c:v", "libx264"]
        cases = [  # how the stand-in ends, where ffmpeg writes, the piece's cause
            ("kill -9 $$", "piece.mp4", r"^killed by signal 9$"),
            ("exit 1", os.path.join("no such folder", "piece.mp4"), r"^ffmpeg: .*no such folder"),
        ]
        plugin = types.SimpleNamespace(name="Gauge_Vortane")
        for number, (end, output, says) in enumerate(cases):
            with self.subTest(end=end):
                work = os.path.join(self.folder, "cause-%d" % number)
                os.makedirs(work)
                piece = render_encode.RenderPiece(types.SimpleNamespace(raw=None), types.SimpleNamespace(pixels=64 * 48),
                                                  render_plan.Piece(plugin, 0, 59, 0), None, work, (), None)
                with open(piece.log, "w") as log:
                    host = subprocess.Popen(["sh", "-c", "head -c %d /dev/zero; %s" % (frame // 2, end)],
                                            stdout=subprocess.PIPE, stderr=log)
                with open(piece.encoder_log, "w") as encoder_log:
                    encoder = subprocess.Popen(encode + [os.path.join(work, output)], stdin=host.stdout,
                                               stderr=encoder_log, cwd=work)
                host.stdout.close()
                piece.processes = [host, encoder]
                host.wait()
                encoder.wait()
                self.assertGreater(encoder.returncode, 0, "ffmpeg took the part-frame as a video")
                self.assertRegex(piece.cause(host), says)


if __name__ == "__main__":
    unittest.main()
