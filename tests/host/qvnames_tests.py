"""host/linux/qvnames.py judged natively: the words that name our plug-ins, Wine's view of a
path and back, through plain names where Windows cannot name it."""
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "host", "linux"))
import qvnames  # noqa: E402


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


class UnnameablePathTests(Folder):
    def test_a_path_windows_cannot_name_reaches_wine_through_plain_names(self):
        cases = ['dq"out', "what?", "a|b", "x<y>z", "star*", "colon:here", "back\\slash"]
        for name in cases:
            with self.subTest(name=name):
                path = os.path.join(self.folder, name, "inner", "sound.wav")
                os.makedirs(os.path.dirname(path))
                self.file(os.path.join(name, "inner", "sound.wav"), b"RIFF")
                windows = qvnames.winpath(path)
                self.assertTrue(windows.startswith("Z:\\"), windows)
                self.assertFalse(qvnames.UNNAMEABLE.intersection(windows[2:].replace("\\", "")), windows)
                unix = windows[2:].replace("\\", "/")
                self.assertEqual(os.path.realpath(unix), os.path.realpath(path), "the same file")
                self.assertEqual(qvnames.winpath(path), windows, "one link a folder")
                # A program's line names it as the user wrote it, and a file beside it by its Unix path.
                beside = windows.replace("sound.wav", "other.wav")
                self.assertEqual(qvnames.user_words("qvhost: %s and %s" % (windows, beside), [path]),
                                 "qvhost: %s and %s" % (path, os.path.join(os.path.dirname(path), "other.wav")))

    def test_a_path_windows_can_name_is_its_real_path(self):
        for name in ("Песня", "ü音", "it's & 50% $x", "spaces  here"):
            with self.subTest(name=name):
                path = os.path.join(self.folder, name)
                self.assertEqual(qvnames.winpath(path), "Z:" + os.path.realpath(path).replace("/", "\\"))


if __name__ == "__main__":
    unittest.main()
