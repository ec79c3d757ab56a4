"""host/linux/qvnames.py judged natively: the words that name our plug-ins, Wine's view of a
path and back, and which files qvhost reads as WAV as they are."""
import os
import struct
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "host", "linux"))
import qvnames  # noqa: E402


def wav_bytes(tag=1, channels=2, rate=44100, bits=16, frames=10, data_bytes=None, before_fmt=b""):
    """A WAV file's bytes: its chunks by the RIFF layout, the data chunk's length as given
    (data_bytes) or its frames' own, its data frames of zeros."""
    align = channels * bits // 8
    data = bytes(frames * align)
    fmt = struct.pack("<HHIIHH", tag, channels, rate, rate * align, align, bits)
    body = b"WAVE" + before_fmt + b"fmt " + struct.pack("<I", len(fmt)) + fmt + \
        b"data" + struct.pack("<I", len(data) if data_bytes is None else data_bytes) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


class Folder(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.TemporaryDirectory(prefix="qvnames-tests-")
        self.folder = self.temp.name

    def tearDown(self):
        self.temp.cleanup()

    def file(self, name, data=b""):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as f:
            f.write(data)
        return path


class PluginWordTests(Folder):
    def test_the_words_that_name_each_of_ours(self):
        cases = [("vortane", "Gauge_Vortane"), ("VORTANE", "Gauge_Vortane"), ("Gauge_Vortane", "Gauge_Vortane"),
                 ("gauge_vortane", "Gauge_Vortane"), ("sallowmere", "QVP_Sallowmere"),
                 ("QVP_SALLOWMERE", "QVP_Sallowmere"), ("vortane.dll", None), ("sallow", None), ("", None),
                 ("Gauge_Vortane ", None)]
        for word, name in cases:
            with self.subTest(word=word):
                self.assertEqual(qvnames.plugin_named(word), name)

    def test_a_word_names_a_dll_of_ours_or_a_dll_file_that_is_there(self):
        theirs, loud = self.file("theirs.dll"), self.file("LOUD.DLL")
        text = self.file("notes.txt")
        folder = os.path.join(self.folder, "folder.dll")
        os.mkdir(folder)
        cases = [("sallowmere", os.path.join(qvnames.BUILD, "bin", "QVP_Sallowmere.dll")),
                 ("Gauge_Vortane", os.path.join(qvnames.BUILD, "bin", "Gauge_Vortane.dll")),
                 (theirs, theirs), (loud, loud), (text, None), (folder, None),
                 (os.path.join(self.folder, "missing.dll"), None), ("nosuch", None)]
        for word, dll in cases:
            with self.subTest(word=word):
                self.assertEqual(qvnames.plugin_dll(word), dll)

    def test_a_word_that_names_none_is_told_the_words_that_do(self):
        self.assertEqual(qvnames.unknown_plugin("nosuch"),
                         "unknown plug-in nosuch (vortane, sallowmere or a DLL's path)")


class WinePathTests(Folder):
    def test_a_path_reads_on_wines_z_drive_by_its_real_path(self):
        real = os.path.join(os.path.realpath(self.folder), "a b", "Müsik")
        os.makedirs(real)
        link = os.path.join(self.folder, "link")
        os.symlink(os.path.join(self.folder, "a b"), link)
        expected = "Z:" + real.replace("/", "\\")
        self.assertEqual(qvnames.winpath(real), expected)
        self.assertEqual(qvnames.winpath(os.path.join(link, "Müsik")), expected, "a link reads as what it names")

    def test_a_programs_line_names_paths_as_the_user_wrote_them(self):
        sound = os.path.join(self.folder, "song.flac")
        converted = os.path.join(self.folder, "work", "sound.wav")
        relative = os.path.relpath(sound)
        cases = [  # the program's line, the user's paths, stand-ins, the line the user reads
            ("cannot read %s" % qvnames.winpath(sound), [relative], None, "cannot read %s" % relative),
            ("%s: no data" % qvnames.winpath(converted), [sound], {converted: sound}, "%s: no data" % sound),
            ("made Z:\\tmp\\work\\frame_000001.png", [], None, "made /tmp/work/frame_000001.png"),
            ("'Z:\\tmp\\x.dll' is no DLL", [], None, "'/tmp/x.dll' is no DLL"),
            ("nothing of paths", [sound], None, "nothing of paths"),
        ]
        for line, paths, stand_ins, expected in cases:
            with self.subTest(line=line):
                self.assertEqual(qvnames.user_words(line, paths, stand_ins), expected)


class WavTests(Folder):
    def test_which_files_qvhost_reads_as_wav_and_their_frames(self):
        cases = [  # name, bytes, (rate, frames) or None
            ("pcm16", wav_bytes(), (44100, 10)),
            ("pcm8 mono", wav_bytes(channels=1, bits=8, rate=8000, frames=7), (8000, 7)),
            ("pcm24", wav_bytes(bits=24, rate=48000, frames=5), (48000, 5)),
            ("float32", wav_bytes(tag=3, bits=32, frames=4), (44100, 4)),
            ("a chunk before fmt, odd-sized and padded", wav_bytes(before_fmt=b"LIST\x03\x00\x00\x00abc\x00"),
             (44100, 10)),
            # The header's length is no promise: the frames are what the file holds.
            ("cut short", wav_bytes(frames=10, data_bytes=4000), (44100, 10)),
            ("float64", wav_bytes(tag=3, bits=64), None),
            ("three channels", wav_bytes(channels=3), None),
            ("a-law", wav_bytes(tag=6, bits=8), None),
            ("no rate", wav_bytes(rate=0), None),
            ("RIFF of another kind", b"RIFF\x04\x00\x00\x00AVI ", None),
            ("too short", b"RIFF", None),
            ("empty", b"", None),
        ]
        for name, data, expected in cases:
            with self.subTest(name):
                path = self.file(name.replace(" ", "-") + ".wav", data)
                self.assertEqual(qvnames.wav_format(path), expected)
                self.assertEqual(qvnames.is_wav(path), expected is not None)

    def test_a_file_that_is_not_there_is_no_wav(self):
        self.assertIsNone(qvnames.wav_format(os.path.join(self.folder, "missing.wav")))
        self.assertIsNone(qvnames.wav_format(self.folder))


if __name__ == "__main__":
    unittest.main()
