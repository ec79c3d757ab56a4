"""The join of a render's pieces, through the real ffmpeg and no Wine: pieces encoded by the
encode each piece runs, joined as a render joins them, and every frame's timestamp read back."""
import fractions
import os
import subprocess
import sys
import tempfile
import unittest
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "host", "linux"))
import render_encode  # noqa: E402

SIZE = (32, 24)


def plan_of(first, last, fps):
    """qvhost's plan line for a stretch, as render --check prints it."""
    line = "plan: frames=%d first=%d last=%d fps=%d size=%dx%d seconds=%.3f rate=8000" % (
        last + 1, first, last, fps, SIZE[0], SIZE[1], (last + 1) / fps)
    return render_encode.Plan(render_encode.PLAN.search(line))


def encode_piece(plan, frames, output, grey):
    """frames of a moving test picture through the piece's own encode."""
    picture = subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=%dx%d:rate=%d"
                              % (SIZE + (plan.fps,)), "-frames:v", str(frames), "-pix_fmt", "yuv420p", "-f",
                              "rawvideo", "-"], capture_output=True, check=True).stdout
    encoder = render_encode.encoder_command(plan, "ultrafast", output, grey)
    subprocess.run(encoder, input=picture, capture_output=True, check=True)


def write_silence(path, seconds, rate=8000):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"\0\0" * int(seconds * rate))


def probe(video, stream, entries):
    said = subprocess.run(["ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", entries, "-of",
                          "csv=p=0", video], capture_output=True, text=True, check=True).stdout
    return [line.split(",")[0] for line in said.split()]  # a frame may add side data after a comma


class JoinTests(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.TemporaryDirectory(prefix="qv-join-tests-")
        self.folder = self.temp.name

    def tearDown(self):
        self.temp.cleanup()

    def joined(self, fps, sizes):
        frames = sum(sizes)
        plan = plan_of(0, frames - 1, fps)
        parts = []
        for number, size in enumerate(sizes):
            output = os.path.join(self.folder, "%d-piece-%03d.mp4" % (fps, number))
            encode_piece(plan, size, output, os.path.join(self.folder, "grey"))
            parts.append((output, size))
        wav, sound = os.path.join(self.folder, "sound.wav"), os.path.join(self.folder, "%d-sound.m4a" % fps)
        write_silence(wav, frames / fps + 1)
        subprocess.run(render_encode.sound_encoder_command(plan, wav, sound), capture_output=True, check=True)
        video = os.path.join(self.folder, "%d-joined.mp4" % fps)
        render_encode.join_video(parts, fps, sound, video, os.path.join(self.folder, "%d-pieces.txt" % fps))
        return video

    def test_every_frame_of_many_joined_pieces_is_at_its_number_over_the_rate(self):
        # Lengths that no millisecond divides (7/60 s, 13/24 s...), pieces large and small.
        sizes = [7, 13, 1, 29, 11, 3, 17, 5, 23, 2, 19, 31, 9, 4, 37, 6, 15, 8, 41, 10, 12, 14, 16, 1, 1]
        for fps in (60, 30, 24, 25, 50):
            with self.subTest(fps=fps):
                video = self.joined(fps, sizes)
                base = fractions.Fraction(probe(video, "v:0", "stream=time_base")[0])
                stamps = sorted(int(p) for p in probe(video, "v:0", "frame=pts"))
                self.assertEqual(len(stamps), sum(sizes))
                wrong = [(n, float(pts * base), n / fps) for n, pts in enumerate(stamps)
                         if pts * base != fractions.Fraction(n, fps)]
                self.assertEqual(wrong[:3], [], "%d frames off N / fps (frame, at, should be)" % len(wrong))
                # The sound starts with frame 0: the AAC's priming is cut by its edit list.
                self.assertEqual([float(t) for t in probe(video, "a:0", "stream=start_time")], [0.0])

    def test_the_listing_keeps_every_name_and_every_start_exact(self):
        listing = render_encode.concat_listing([("/w/it's.mp4", 7), ("/w/dq\"ü音.mp4", 3)], 60)
        # 7/60 s is 116666.67 us: rounded to 116667; the next starts at 10/60 s = 166666.67 us.
        self.assertEqual(listing, "file '/w/it'\\''s.mp4'\nduration 0.116667\n"
                                  "file '/w/dq\"ü音.mp4'\nduration 0.050000\n")


if __name__ == "__main__":
    unittest.main()
