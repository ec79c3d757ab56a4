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
import threading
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

    def test_a_job_killed_from_outside_is_drawn_again_once(self):
        mark = os.path.join(self.folder, "killed-once")
        once = Shell("once", "[ -e %s ] && exit 0; touch %s; kill -9 $$" % (mark, mark))
        qvrunner.Runner().run([once], 1)
        self.assertEqual((once.codes, once.drawn_again), ([0], True))

    def test_a_process_killed_a_moment_after_its_partner_failed_is_still_the_cause(self):
        # As a piece's qvhost killed mid-frame, seen killed only after its encoder has failed on
        # the broken frame: the job is drawn again, and the second time its failure is the kill.
        mark = os.path.join(self.folder, "partner-failed")
        pair = Shell("pair", None)
        partner = "touch %s; exit 1" % mark
        killed = "%s; rm %s; sleep 0.2; kill -9 $$" % (self.waits_for("partner-failed"), mark)

        def start(runner):
            for script in (killed, partner):
                runner.spawn(pair, ["sh", "-c", script], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        pair.start = start
        with self.assertRaisesRegex(qvrunner.Problem, r"^job pair failed: killed by signal 9$"):
            qvrunner.Runner().run([pair], 1)
        self.assertTrue(pair.drawn_again)

    def test_a_failed_part_ends_only_its_own_jobs(self):
        started = []
        jobs = [Shell("a1", "exit 3", started=started), Shell("b1", "true", started=started),
                Shell("a2", "true", started=started), Shell("b2", self.touches("b2"), started=started)]
        # The background job (a video's sound) belongs to no part and serves those that remain: it
        # runs to its end, beside the failure.
        background = Shell("sound", self.waits_for("b2"))
        parts = {"a1": "a", "a2": "a", "b1": "b", "b2": "b"}
        failed = qvrunner.Runner().run(jobs, 1, part=lambda job: parts[job.name], background=[background])
        self.assertEqual(background.codes, [0])
        self.assertEqual({part: str(problem) for part, problem in failed.items()}, {"a": "job a1 failed: exit status 3"})
        self.assertEqual(started, ["a1", "b1", "b2"])
        self.assertEqual([jobs[1].codes, jobs[3].codes], [[0], [0]])


class WorkFolderTests(Folder):
    def test_a_folder_in_use_by_another_run_is_refused(self):
        parent = os.path.join(self.folder, "out")
        with qvrunner.work_folder(parent, ".qv-test-"):
            with self.assertRaisesRegex(qvrunner.Problem, r"^folder .*/out is in use by another run at once: "):
                with qvrunner.work_folder(parent, ".qv-test-"):
                    self.fail("two runs held one folder")
        with qvrunner.work_folder(parent, ".qv-test-"):
            pass  # free again once the first has ended

    def test_a_dead_runs_work_folders_go_and_a_live_ones_stay(self):
        ended = subprocess.Popen(["true"])
        ended.wait()
        parent = os.path.join(self.folder, "out")
        dead, live = (os.path.join(parent, ".qv-test-%d-x" % pid) for pid in (ended.pid, os.getpid()))
        for folder in (dead, live):
            os.makedirs(folder)
        with qvrunner.work_folder(parent, ".qv-test-") as work:
            self.assertEqual(sorted(os.listdir(parent)), sorted([os.path.basename(live), os.path.basename(work)]))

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

    def test_a_stop_signal_that_another_thread_hears_still_ends_the_wait_for_a_child(self):
        # The kernel may hand a signal to any thread: here to the one reading the child's output,
        # once the child has written (by then the main thread waits for it, as play waits for
        # qvhost, and a wait that blocks would never hear of the signal).
        def hears_the_signal(stream):
            stream.read(1)
            signal.pthread_kill(threading.get_ident(), signal.SIGTERM)
            stream.read()

        def run(argv):
            runner = qvrunner.Runner()
            child = runner.spawn(None, ["sh", "-c", "sleep 0.5; echo; exec sleep 600"], stdout=subprocess.PIPE)
            reader = threading.Thread(target=hears_the_signal, args=(child.stdout,), daemon=True)
            reader.start()
            try:
                return qvrunner.waited(child)
            finally:
                runner.end_all()
                reader.join()
                child.stdout.close()
        self.assertEqual(self.run_guarded(run), (130, "qv: stopped\n"))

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
