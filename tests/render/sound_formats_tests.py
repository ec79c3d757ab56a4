"""Which sound files the Linux side converts and into what, through the real ffmpeg and no Wine:
qvhost's answer to `qvhost sound SOUND --check` comes from a stand-in that reads only the WAVs
the conversion writes, so that each case shows what the conversion made of its source."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "host", "linux"))
import qvnames  # noqa: E402
import sound_formats  # noqa: E402
from qvrunner import Problem  # noqa: E402

CONVERTED = "converted.wav"


def stand_in(path):
    """qvhost's check as its interface words it: it reads the conversions, nothing else."""
    if os.path.basename(path) == CONVERTED:
        return 0, "sound: seconds=0.250 rate=8000 channels=1 format=pcm16 frames=2000\n", ""
    return 1, "", "qvhost: %s: not a WAV of a format qvhost reads\n" % qvnames.winpath(path)


def make_sound(path, rate, channels, codec_args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:r=%d:d=0.25" % rate,
                    "-ac", str(channels)] + codec_args + [path], check=True, capture_output=True)


def stream_of(path):
    said = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                           "stream=codec_name,sample_rate,channels:format=format_name", "-of", "default=nw=1", path],
                          capture_output=True, text=True, check=True).stdout
    return dict(line.split("=", 1) for line in said.splitlines())


class ConversionTests(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.TemporaryDirectory(prefix="qv-sound-formats-")
        self.folder = self.temp.name
        self.wav = os.path.join(self.folder, CONVERTED)

    def tearDown(self):
        self.temp.cleanup()

    def test_a_conversion_keeps_the_rate_channels_and_depth_of_its_source(self):
        cases = [  # name, rate, channels, ffmpeg's encoding, the WAV codec that keeps every bit of it
            ("hi.flac", 96000, 2, ["-c:a", "flac", "-sample_fmt", "s32"], "pcm_s24le"),
            ("cd.flac", 44100, 2, ["-c:a", "flac", "-sample_fmt", "s16"], "pcm_s16le"),
            ("surround.flac", 48000, 6, ["-c:a", "flac", "-sample_fmt", "s16"], "pcm_s16le"),
            ("lossy.ogg", 44100, 2, ["-c:a", "libvorbis"], "pcm_f32le"),
            ("hi.mp3", 48000, 1, ["-c:a", "libmp3lame"], "pcm_f32le"),
            # A WAV of another encoding: mu-law decodes to 16-bit samples.
            ("phone.wav", 8000, 1, ["-c:a", "pcm_mulaw"], "pcm_s16le"),
        ]
        for name, rate, channels, codec_args, codec in cases:
            with self.subTest(source=name):
                source = os.path.join(self.folder, name)
                make_sound(source, rate, channels, codec_args)
                wav, facts = sound_formats.wav_for_qvhost(source, self.wav, stand_in)
                self.assertEqual(wav, self.wav)
                self.assertEqual(facts.rate, 8000, "the facts are qvhost's, of the conversion")
                self.assertEqual(stream_of(wav), {"codec_name": codec, "sample_rate": str(rate),
                                                  "channels": str(channels), "format_name": "wav"})
                os.remove(wav)

    def test_a_plain_wav_is_told_by_its_header_as_ffprobe_tells_it(self):
        def riff(*chunks):
            body = b"WAVE" + b"".join(kind + len(data).to_bytes(4, "little") + data + b"\0" * (len(data) & 1)
                                      for kind, data in chunks)
            return b"RIFF" + len(body).to_bytes(4, "little") + body
        pcm16 = (1).to_bytes(2, "little") + (1).to_bytes(2, "little") + (8000).to_bytes(4, "little") + \
            (16000).to_bytes(4, "little") + (2).to_bytes(2, "little") + (16).to_bytes(2, "little")
        made = {  # by ffmpeg
            "s16.wav": ["-c:a", "pcm_s16le"], "u8.wav": ["-c:a", "pcm_u8"], "s24.wav": ["-c:a", "pcm_s24le"],
            "s32.wav": ["-c:a", "pcm_s32le"], "f32.wav": ["-c:a", "pcm_f32le"], "f64.wav": ["-c:a", "pcm_f64le"],
            "rf64.wav": ["-c:a", "pcm_s16le", "-rf64", "always"], "mulaw.wav": ["-c:a", "pcm_mulaw"],
            "adpcm.wav": ["-c:a", "adpcm_ms"], "music.flac": ["-c:a", "flac"]}
        written = {  # by hand: a chunk of odd length before fmt, and a fmt cut short
            "junk-first.wav": riff((b"JUNK", b"abc"), (b"fmt ", pcm16), (b"data", b"\0" * 800)),
            "cut.wav": riff((b"fmt ", pcm16))[:30]}
        for name, args in list(made.items()) + list(written.items()):
            with self.subTest(sound=name):
                path = os.path.join(self.folder, name)
                if name in made:
                    make_sound(path, 8000, 6 if name == "s16.wav" else 1, args)  # six: WAVE_FORMAT_EXTENSIBLE
                else:
                    with open(path, "wb") as f:
                        f.write(args)
                self.assertEqual(sound_formats.plain_wav_header(path), sound_formats.source_stream(path).is_plain_wav())
        self.assertTrue(sound_formats.plain_wav_header(os.path.join(self.folder, "junk-first.wav")))
        self.assertFalse(sound_formats.plain_wav_header(os.path.join(self.folder, "mulaw.wav")))

    def test_a_file_qvhost_reads_is_used_as_it_is(self):
        source = os.path.join(self.folder, "wide.wav")
        make_sound(source, 192000, 2, ["-c:a", "pcm_s24le"])
        asked = []

        def reads(path):
            asked.append(path)
            return 0, "sound: seconds=0.250 rate=192000 channels=2 format=pcm24 frames=48000\n", ""
        wav, facts = sound_formats.wav_for_qvhost(source, self.wav, reads)
        self.assertEqual(wav, source)
        self.assertEqual(asked, [source], "each check of qvhost's is a Wine process: one is enough")
        self.assertEqual((facts.seconds, facts.rate, facts.channels, facts.format, facts.frames),
                         (0.25, 192000, 2, "pcm24", 48000))
        self.assertFalse(os.path.exists(self.wav))

    def test_a_refusal_names_the_real_cause_and_writes_nothing(self):
        cut = os.path.join(self.folder, "cut ü音.wav")
        make_sound(cut, 8000, 1, ["-c:a", "pcm_s16le"])
        with open(cut, "r+b") as f:
            f.truncate(100)  # its header still claims a quarter of a second
        text = os.path.join(self.folder, "notes.wav")
        with open(text, "w") as f:
            f.write("not a sound at all\n")
        cases = [  # the file, the words its one line must hold
            (cut, "%s: not a WAV of a format qvhost reads" % cut),   # qvhost's reason, in the user's spelling
            (text, "ffmpeg cannot convert sound file %s: Invalid data" % text),  # ffmpeg's: nothing reads it
        ]
        for source, words in cases:
            with self.subTest(source=os.path.basename(source)):
                with self.assertRaises(Problem) as raised:
                    sound_formats.wav_for_qvhost(source, self.wav, stand_in)
                self.assertTrue(str(raised.exception).startswith(words), str(raised.exception))
                self.assertNotIn("\n", str(raised.exception))
                self.assertEqual(sorted(os.listdir(self.folder)), sorted(os.path.basename(p) for p, _ in cases))

    def test_qvhosts_line_is_read_and_anything_else_is_its_refusal(self):
        cases = [  # what qvhost said, the facts or the reason read from it
            ((0, "sound: seconds=10800.000 rate=44100 channels=2 format=pcm16 frames=476280000\n", ""),
             (10800.0, 44100, 2, "pcm16", 476280000)),
            ((0, "sound: seconds=1.5 rate=192000 channels=6 format=float64 frames=288000\n", ""),
             (1.5, 192000, 6, "float64", 288000)),
            ((1, "", "wine: noise\nqvhost: Z:\\a.wav: its data stop at 44 of 1000 bytes\n"),
             "Z:\\a.wav: its data stop at 44 of 1000 bytes"),
            ((0, "sound: seconds=?\n", ""), "qvhost sound --check ended with status 0"),
            ((3, "", "\ufffd\n"), "qvhost sound --check ended with status 3"),
        ]
        for said, expected in cases:
            with self.subTest(said=said):
                facts, reason = sound_formats.qvhost_reading("a.wav", lambda path: said)
                got = (facts.seconds, facts.rate, facts.channels, facts.format, facts.frames) if facts else reason
                self.assertEqual(got, expected)


if __name__ == "__main__":
    unittest.main()
