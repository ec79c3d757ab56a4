"""host/linux/play.py's command line judged natively: what play's words and options become on
qvhost play's command line, and the refusals that need no qvhost (those through ./qv are in
qv_command_tests.py)."""
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "host", "linux"))
import play  # noqa: E402
import qvnames  # noqa: E402
from qvrunner import BadCommandLine, Problem  # noqa: E402

VORTANE, SALLOWMERE = (qvnames.winpath(qvnames.built_dll(name)) for name in ("Gauge_Vortane", "QVP_Sallowmere"))
# Tab's other plug-in is qvhost's to find beside one of ours: play gives no --next.


class PlayCommandTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory(prefix="qv-play-tests-")
        cls.song = os.path.join(cls.temp.name, "song.wav")
        with open(cls.song, "wb") as f:  # a WAV by its header: qvhost reads it as it is
            f.write(b"RIFF\x28\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x44\xac\x00\x00"
                    b"\x88\x58\x01\x00\x02\x00\x10\x00data\x04\x00\x00\x00\x00\x00\x00\x00")
        cls.theirs = os.path.join(cls.temp.name, "Theirs.dll")
        open(cls.theirs, "wb").close()

    @classmethod
    def tearDownClass(cls):
        cls.temp.cleanup()

    def test_what_qvhost_play_is_given(self):
        song = qvnames.winpath(self.song)
        cases = [  # play's arguments, the default capture device, qvhost play's arguments
            ([], "", [VORTANE]),
            (["sallowmere", self.song], "", [SALLOWMERE, song]),
            ([self.song], "", [VORTANE, song]),
            ([self.theirs, self.song, "--size", "64x48", "--fps", "30", "--inspect"], "",
             [qvnames.winpath(self.theirs), "--inspect", "--size", "64x48", "--fps", "30", song]),
            (["--fullscreen", "vortane", "--latency", "20", "--seconds", ".5", "--background", "ff00ff00"], "",
             [VORTANE, "--fullscreen", "--latency", "20", "--seconds", ".5", "--background", "ff00ff00"]),
            (["vortane", "--capture"], "", [VORTANE, "--capture"]),
            (["vortane", "--capture"], "Monitor of Built-in", [VORTANE, "--capture",
                                                             "Monitor of Built-in"]),
            (["--capture", "Line In", "sallowmere"], "Monitor of Built-in",
             [SALLOWMERE, "--capture", "Line In"]),
            (["--verbose", "vortane"], "", [VORTANE]),
        ]
        for args, default_device, expected in cases:
            with self.subTest(args=args):
                o = play.parse_options(args)
                command = play.host_command(o, self.song if o.sound else None, default_device)
                self.assertEqual(command[:3], ["wine", qvnames.QVHOST, "play"])
                self.assertEqual(command[3:], expected)

    def test_refusals_that_need_no_qvhost(self):
        missing = os.path.join(self.temp.name, "missing.flac")
        cases = [  # arguments, the kind of refusal, its line
            (["--seconds", "soon"], BadCommandLine, "--seconds 'soon' is not a number of seconds"),
            (["--latency", "1e3"], BadCommandLine, "--latency '1e3' is not a number of milliseconds"),
            (["--seconds", "-1"], BadCommandLine, "--seconds '-1' is not a number of seconds"),
            (["--size", "640X480"], BadCommandLine, "--size '640X480' is not a size WxH"),
            (["--background", "123456789"], BadCommandLine, "--background '123456789' is not a hexadecimal AARRGGBB "
                                                            "colour"),
            (["--fps"], BadCommandLine, "--fps needs a value: a whole number of frames a second"),
            (["--loud"], BadCommandLine, "unknown play option --loud (./qv play --help)"),
            ([self.song, "vortane"], BadCommandLine, "play takes one sound file: vortane is a second"),
            ([self.song, "--capture"], BadCommandLine, "play takes a sound file or --capture, not both"),
            (["vortane", missing], Problem, "sound file %s does not exist" % missing),
            (["vortane", self.temp.name], Problem, "sound file %s is a folder" % self.temp.name),
            (["nosuch"], Problem, "nosuch is neither a plug-in (vortane, sallowmere or a DLL's path) nor a sound file"),
        ]
        for args, kind, line in cases:
            with self.subTest(args=args):
                with self.assertRaises(Problem) as raised:
                    play.parse_options(args)
                self.assertIs(type(raised.exception), kind)
                self.assertEqual(str(raised.exception), line)


if __name__ == "__main__":
    unittest.main()
