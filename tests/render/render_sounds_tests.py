"""host/linux/render_sounds.py natively, over the real ffmpeg: what a sound file must be before
qvhost sees it, and the conversion that play keeps in a cache by content."""
import os
import subprocess
import sys
import tempfile
import unittest
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "host", "linux"))
import qvnames  # noqa: E402
import render_sounds  # noqa: E402
from qvrunner import Problem  # noqa: E402


def write_wav(path, frames, value=1000):
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(22050)
        w.writeframes(value.to_bytes(2, "little", signed=True) * 2 * frames)


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-nostdin", "-y", *args], check=True)


def reads_plain_wav(path):
    """A stand-in for qvhost's `sound --check`: it reads what Python's wave module reads."""
    try:
        with wave.open(path, "rb") as w:
            line = "sound: seconds=%.3f rate=%d channels=%d format=pcm%d frames=%d\n" % (
                w.getnframes() / w.getframerate(), w.getframerate(), w.getnchannels(), 8 * w.getsampwidth(),
                w.getnframes())
        return 0, line, ""
    except (wave.Error, EOFError, OSError):
        return 1, "", "qvhost: %s: not a WAV qvhost reads\n" % qvnames.winpath(path)


def wav_frames(path):
    with wave.open(path, "rb") as w:
        return w.getnframes(), w.readframes(w.getnframes())


class Fixture(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.TemporaryDirectory(prefix="qv-sounds-tests-")
        self.folder = self.temp.name

    def tearDown(self):
        self.temp.cleanup()

    def path(self, name):
        return os.path.join(self.folder, name)

    def flac_of(self, name, frames, value):
        wav, flac = self.path(name + ".wav"), self.path(name + ".flac")
        write_wav(wav, frames, value)
        ffmpeg("-i", wav, "-c:a", "flac", flac)
        return wav, flac


class CheckSoundTests(Fixture):
    def test_what_a_sound_file_must_be(self):
        wav, flac = self.flac_of("tone", 2205, 1000)
        text = self.path("notes.txt")
        with open(text, "w") as f:
            f.write("not a sound\n")
        picture = self.path("picture.png")
        ffmpeg("-f", "lavfi", "-i", "color=c=red:s=8x8", "-frames:v", "1", picture)
        cases = [  # the file, its refusal (None: it passes)
            (wav, None), (flac, None),
            (self.path("missing.wav"), "sound file %s does not exist" % self.path("missing.wav")),
            (self.folder, "sound file %s is a folder" % self.folder),
            (text, "sound file %s is not a sound ffmpeg can read (" % text),
            (picture, "sound file %s has no sound in it (no audio stream)" % picture),
        ]
        for path, refusal in cases:
            with self.subTest(path=os.path.basename(path)):
                if refusal is None:
                    render_sounds.check_sound(path)
                    continue
                with self.assertRaises(Problem) as raised:
                    render_sounds.check_sound(path)
                self.assertTrue(str(raised.exception).startswith(refusal), str(raised.exception))


class ConversionTests(Fixture):
    def test_a_wav_is_itself_and_another_sound_is_converted_to_its_very_samples(self):
        wav, flac = self.flac_of("tone", 2205, 1000)
        work = self.path("work")
        os.mkdir(work)
        self.assertEqual(render_sounds.as_wav(wav, work, reads_plain_wav), wav)
        converted = render_sounds.as_wav(flac, work, reads_plain_wav)
        self.assertEqual(os.path.dirname(converted), work)
        self.assertEqual(wav_frames(converted), wav_frames(wav))
        self.assertEqual(os.listdir(work), [os.path.basename(converted)])

    def test_a_file_ffmpeg_cannot_convert_leaves_nothing(self):
        text = self.path("notes.txt")
        with open(text, "w") as f:
            f.write("not a sound\n")
        cache = self.path("cache")
        with self.assertRaisesRegex(Problem, r"^ffmpeg cannot convert sound file .*notes\.txt: "):
            render_sounds.cached_wav(text, cache, 8, ask=reads_plain_wav)
        self.assertEqual(os.listdir(cache), [])

    def test_the_cache_keeps_conversions_by_content_and_only_the_newest(self):
        cache, said = self.path("cache"), []

        def converting(folder):
            said.append(folder)
        wav, flac = self.flac_of("tone", 2205, 1000)
        first = render_sounds.cached_wav(flac, cache, 2, converting, reads_plain_wav)
        self.assertEqual(said, [cache])
        self.assertEqual(wav_frames(first), wav_frames(wav))
        # Again: the same entry, not converted again.
        self.assertEqual(render_sounds.cached_wav(flac, cache, 2, converting, reads_plain_wav), first)
        self.assertEqual(said, [cache])
        # Another file by the same name is another entry; the first stays.
        other_wav, _ = self.flac_of("tone", 2205, -2000)
        second = render_sounds.cached_wav(flac, cache, 2, converting, reads_plain_wav)
        self.assertNotEqual(second, first)
        self.assertEqual(wav_frames(second), wav_frames(other_wav))
        self.assertEqual(sorted(os.listdir(cache)), sorted(os.path.basename(p) for p in (first, second)))

    def test_the_cache_drops_the_conversion_used_longest_ago(self):
        cache = self.path("cache")
        flacs = [self.flac_of(name, 441, value)[1] for name, value in (("a", 1), ("b", 2), ("c", 3))]
        a = render_sounds.cached_wav(flacs[0], cache, 2, ask=reads_plain_wav)
        b = render_sounds.cached_wav(flacs[1], cache, 2, ask=reads_plain_wav)
        # Dated apart (the file system's clock is coarser than these steps): a made first.
        os.utime(a, (100, 100))
        os.utime(b, (200, 200))
        self.assertEqual(render_sounds.cached_wav(flacs[0], cache, 2, ask=reads_plain_wav), a)  # a used again: b is the oldest now
        c = render_sounds.cached_wav(flacs[2], cache, 2, ask=reads_plain_wav)
        self.assertEqual(sorted(os.listdir(cache)), sorted(os.path.basename(p) for p in (a, c)))
        self.assertNotIn(os.path.basename(b), os.listdir(cache))


if __name__ == "__main__":
    unittest.main()
