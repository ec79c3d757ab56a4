"""host/linux/qvrunner.py judged natively, with plain shell commands as its jobs' processes:
the queue and its slots, a failure that ends every child, the work folder, the held signals
and the numbers of the command lines."""
import argparse
import contextlib
import io
import os
import signal
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "host", "linux"))
import qvnames  # noqa: E402
import qvrunner  # noqa: E402


class Shell(qvrunner.Job):
    """A job of one shell command, which may write to its log."""

    def __init__(self, name, script, log=None, started=None):
        super().__init__()
        self.name, self.script, self.log, self.started = name, script, log, started

    def label(self):
        return "job " + self.name

    def start(self, runner):
        if self.started is not None:
            self.started.append(self.name)
        out = open(self.log, "w") if self.log else open(os.devnull, "w")
        with out:
            runner.spawn(self, ["sh", "-c", self.script], stdin=subprocess.DEVNULL, stdout=out, stderr=out)


class Folder(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.TemporaryDirectory(prefix="qvrunner-tests-")
        self.folder = self.temp.name

    def tearDown(self):
        self.temp.cleanup()


class RunnerTests(Folder):
    def waits_for(self, name):
        """A shell loop until the file name is in the folder; after a minute it fails, as a
        safety net only."""
        return "n=0; until [ -e %s ]; do n=$((n+1)); [ $n -lt 6000 ] || exit 9; sleep 0.01; done" \
            % os.path.join(self.folder, name)

    def touches(self, name):
        return "touch %s" % os.path.join(self.folder, name)

    def test_a_queued_job_starts_as_soon_as_a_slot_is_free(self):
        # first waits for what third makes: third must start while first still holds its slot,
        # once second has given up the other.
        started = []
        jobs = [Shell("first", self.waits_for("third"), started=started), Shell("second", "true", started=started),
                Shell("third", self.touches("third"), started=started)]
        qvrunner.Runner().run(jobs, 2)
        self.assertEqual(started, ["first", "second", "third"])
        self.assertEqual([job.codes for job in jobs], [[0], [0], [0]])

    def test_one_slot_runs_one_job_at_a_time(self):
        # first ends only after a while, without waiting for anything: second would find no mark of
        # first's end if it ran beside it.
        first = Shell("first", "n=0; while [ $n -lt 30 ]; do n=$((n+1)); sleep 0.01; done; " + self.touches("first"))
        second = Shell("second", "test -e %s" % os.path.join(self.folder, "first"))
        qvrunner.Runner().run([first, second], 1)
        self.assertEqual(second.codes, [0])

    def test_a_failed_job_is_named_by_its_logs_last_line_and_ends_every_other_child(self):
        log = os.path.join(self.folder, "bad.log")
        waiting = Shell("waiting", "exec sleep 600")
        song = os.path.join(self.folder, "song.wav")
        failing = Shell("bad", "printf '%%s\\n' 'qvhost: cannot read %s' >&2; exit 1" % qvnames.winpath(song), log=log)
        failing.user_paths = [song]
        with self.assertRaises(qvrunner.Problem) as raised:
            qvrunner.Runner().run([waiting, failing], 2)
        self.assertEqual(str(raised.exception), "job bad failed: cannot read %s" % song)
        # Ended before run() returned, by the runner.
        self.assertEqual([p.returncode for p in waiting.processes], [-signal.SIGKILL])

    def test_exit_statuses_a_job_takes_as_results(self):
        grew = Shell("grew", "exit 4")
        grew.ok_codes = (0, 4)
        qvrunner.Runner().run([grew], 1)
        self.assertEqual(grew.codes, [4])
        with self.assertRaisesRegex(qvrunner.Problem, r"^job plain failed: exit status 4$"):
            qvrunner.Runner().run([Shell("plain", "exit 4")], 1)

    def test_a_killed_process_is_the_cause_not_its_log(self):
        log = os.path.join(self.folder, "killed.log")
        with self.assertRaisesRegex(qvrunner.Problem, r"^job killed failed: killed by signal 9$"):
            qvrunner.Runner().run([Shell("killed", "echo older news; kill -9 $$", log=log)], 1)

    def test_a_background_job_holds_no_slot(self):
        # The background job waits for the queue's only job: were it holding the one slot, the
        # queue's job would never start.
        background = Shell("background", self.waits_for("mark"))
        qvrunner.Runner().run([Shell("queued", self.touches("mark"))], 1, background=[background])
        self.assertEqual(background.codes, [0])


class WorkFolderTests(Folder):
    def test_the_folder_and_those_made_for_it_go_whatever_happens(self):
        parent = os.path.join(self.folder, "out", "deeper")
        with self.assertRaises(RuntimeError):
            with qvrunner.work_folder(parent, ".qv-test-") as work:
                self.assertEqual(os.path.dirname(work), parent)
                open(os.path.join(work, "piece"), "w").close()
                raise RuntimeError("the run failed")
        self.assertEqual(os.listdir(self.folder), [], "the folders made for it stay only while they hold something")

    def test_a_parent_that_holds_something_stays(self):
        parent = os.path.join(self.folder, "out")
        with qvrunner.work_folder(parent, ".qv-test-"):
            open(os.path.join(parent, "video.mp4"), "w").close()
        self.assertEqual(os.listdir(parent), ["video.mp4"])

    def test_a_parent_that_cannot_be_made_is_one_line(self):
        blocker = os.path.join(self.folder, "file")
        open(blocker, "w").close()
        with self.assertRaisesRegex(qvrunner.Problem, r"^folder .*file/out cannot be written: "):
            with qvrunner.work_folder(os.path.join(blocker, "out"), ".qv-test-"):
                self.fail("no work folder can be made in a file")


class SignalTests(unittest.TestCase):
    def run_guarded(self, run):
        errors = io.StringIO()
        saved = {number: signal.getsignal(number) for number in qvrunner.STOP_SIGNALS}
        try:
            with contextlib.redirect_stderr(errors):
                code = qvrunner.main_guard(run, [])
        finally:
            for number, handler in saved.items():
                signal.signal(number, handler)
        return code, errors.getvalue()

    def test_a_signal_in_a_held_block_takes_effect_at_its_end_and_a_second_changes_nothing(self):
        done = []

        def run(argv):
            with qvrunner.signals_held():
                os.kill(os.getpid(), signal.SIGTERM)
                done.append("the block went on")
                os.kill(os.getpid(), signal.SIGINT)
                done.append("and on")
            done.append("after the block")
            return 0
        code, said = self.run_guarded(run)
        self.assertEqual((code, said), (130, "qv: stopped\n"))
        self.assertEqual(done, ["the block went on", "and on"])

    def test_after_the_first_signal_another_is_ignored_while_the_run_ends(self):
        ended = []

        def run(argv):
            try:
                os.kill(os.getpid(), signal.SIGINT)
            finally:
                os.kill(os.getpid(), signal.SIGTERM)  # as ./qv forwards it, while we clean up
                ended.append("cleaned up")
            return 0
        self.assertEqual(self.run_guarded(run), (130, "qv: stopped\n"))
        self.assertEqual(ended, ["cleaned up"])

    def test_a_problem_is_one_line_and_exit_1(self):
        def run(argv):
            raise qvrunner.Problem("sound file x.wav does not exist")
        self.assertEqual(self.run_guarded(run), (1, "qv: sound file x.wav does not exist\n"))


class NumberOptionTests(unittest.TestCase):
    def test_numbers_in_range_and_the_refusal_of_others(self):
        jobs, seconds = qvrunner.number_option("--jobs", 1, 256), qvrunner.number_option("--seconds", 1, 3600,
                                                                                          whole=False)
        for kind, text, value in [(jobs, "1", 1), (jobs, "256", 256), (seconds, "1.5", 1.5), (seconds, "3600", 3600.0)]:
            with self.subTest(text=text):
                self.assertEqual(kind(text), value)
        cases = [(jobs, "0", "--jobs '0' is not a whole number from 1 to 256"),
                 (jobs, "257", "--jobs '257' is not a whole number from 1 to 256"),
                 (jobs, "2.0", "--jobs '2.0' is not a whole number from 1 to 256"),
                 (jobs, "none", "--jobs 'none' is not a whole number from 1 to 256"),
                 (seconds, "0.5", "--seconds '0.5' is not a number from 1 to 3600"),
                 (seconds, "nan", "--seconds 'nan' is not a number from 1 to 3600")]
        for kind, text, refusal in cases:
            with self.subTest(text=text):
                with self.assertRaises(argparse.ArgumentTypeError) as raised:
                    kind(text)
                self.assertEqual(str(raised.exception), refusal)


if __name__ == "__main__":
    unittest.main()
