"""How a ./qv render run ends, driven as a user drives it: ./qv itself, killed with SIGKILL as a closed
terminal or the OOM killer would, or stopped by Ctrl-C before it has begun; and what the next run
finds of a run that died."""
import os
import signal
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from render_tests import (QV, Fixture, children_of, command_line, is_piece, music, qv_lines, wait_for,  # noqa: E402
                          write_wav)

BUILD = os.environ["QV_BUILD"]


def alive(pid):
    """Running, not a zombie waiting for its parent to reap it."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def processes_of_prefix(prefix):
    """Every process that runs with this Wine prefix: the run's server, its programs and encoders."""
    wanted = ("WINEPREFIX=%s" % prefix).encode()
    found = set()
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/environ" % entry, "rb") as f:
                    if wanted in f.read().split(b"\0"):
                        found.add(int(entry))
            except OSError:
                pass
    return found


def executable(pid):
    try:
        return os.readlink("/proc/%d/exe" % pid)
    except OSError:
        return ""


def work_folders(out):
    return sorted(n for n in os.listdir(out) if n.startswith(".qv-render-")) if os.path.isdir(out) else []


class RunEndTests(Fixture):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.long_music = os.path.join(cls.folder, "long.wav")
        write_wav(cls.long_music, 20.0, music)

    def start_qv(self, *args):
        """./qv in a process group of its own, as a terminal starts it."""
        return subprocess.Popen([QV] + list(args), start_new_session=True, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)

    def test_kill_9_of_a_render_leaves_no_process_and_after_the_next_run_no_file(self):
        out = os.path.join(self.folder, "killed")
        qv = self.start_qv("render", self.long_music, "--plugin", "vortane", "--out", out, "--size", "320x240",
                           "--jobs", "3")
        prefix = os.path.join(BUILD, "runs", str(qv.pid), "wineprefix")
        try:
            wait_for(lambda: any(is_piece(command_line(p)) for p in children_of(qv.pid)) and
                     any(n.endswith(".mp4") for w in work_folders(out) for n in os.listdir(os.path.join(out, w))),
                     "pieces drawing")
        except AssertionError:
            os.killpg(qv.pid, signal.SIGKILL)
            raise
        run = children_of(qv.pid) | processes_of_prefix(prefix)
        os.killpg(qv.pid, signal.SIGKILL)
        qv.communicate()

        def still_running():
            return [p for p in run | processes_of_prefix(prefix) if alive(p)]
        try:
            wait_for(lambda: not still_running(), "every process of the killed run to end")
        except AssertionError:
            self.fail("still running: %s" % [command_line(p) for p in still_running()])
        self.assertTrue(work_folders(out) and os.path.isdir(prefix), "the kill left nothing for the next run to find")

        # What a run that is still alive holds (this test's own PID names it) the next run keeps.
        live_work = os.path.join(out, ".qv-render-%d-live" % os.getpid())
        live_run = os.path.join(BUILD, "runs", str(os.getpid()))
        for folder in (live_work, live_run):
            os.makedirs(folder)
        try:
            qv = subprocess.Popen([QV, "render", self.music, "--plugin", "vortane", "--out", out, "--size", "32x24",
                                   "--frames", "0-9"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True)
            errors = qv.communicate(timeout=600)[1]
            self.assertEqual(qv.returncode, 0, errors)
            # Its Wine programs, its server among them, ended before it did.
            own_prefix = os.path.join(BUILD, "runs", str(qv.pid), "wineprefix")
            self.assertEqual([command_line(p) for p in processes_of_prefix(own_prefix) if alive(p)], [])
            self.assertEqual(work_folders(out), [os.path.basename(live_work)])
            self.assertFalse(os.path.exists(os.path.dirname(prefix)), "the killed run's prefix is still there")
            self.assertTrue(os.path.isdir(live_run), "a live run's folder was removed")
        finally:
            for folder in (live_work, live_run):
                os.rmdir(folder)

    def test_a_dead_runs_wine_server_is_ended_by_the_next_run(self):
        # A run killed before its watcher ended its server: once the prefix is gone, nothing could.
        gone = subprocess.Popen(["true"])
        gone.wait()
        prefix = os.path.join(BUILD, "runs", str(gone.pid), "wineprefix")
        os.makedirs(prefix)
        # Not on this test's output: a server left running would hold CTest's pipe open.
        subprocess.run(["wineserver", "-p"], env=dict(os.environ, WINEPREFIX=prefix), check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: [os.kill(p, signal.SIGKILL) for p in processes_of_prefix(prefix) if alive(p)])
        wait_for(lambda: any(alive(p) for p in processes_of_prefix(prefix)), "the dead run's server to start")
        result = subprocess.run([QV, "render", self.music, "--plugin", "vortane", "--out",
                                 os.path.join(self.folder, "after-dead-server"), "--size", "32x24", "--frames", "0-0"],
                                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=600)
        self.assertEqual(result.returncode, 0, result.stderr)
        wait_for(lambda: not any(alive(p) for p in processes_of_prefix(prefix)), "the dead run's server to end")
        self.assertFalse(os.path.exists(os.path.dirname(prefix)), "the dead run's folder is still there")

    def test_a_run_that_fails_while_wines_services_start_leaves_none_of_them(self):
        # Its services start beside its own start; a missing sound ends it before they are up,
        # at any moment of their start on a machine whose every core is busy.
        missing = os.path.join(self.folder, "no such sound.wav")
        busy = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(os.cpu_count() or 1)]
        self.addCleanup(lambda: [(p.kill(), p.wait()) for p in busy])
        for attempt in range(12):
            with self.subTest(attempt=attempt):
                qv = subprocess.Popen([QV, "render", missing, "--out", os.path.join(self.folder, "never")],
                                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                      text=True)
                errors = qv.communicate(timeout=600)[1]
                self.assertEqual(qv.returncode, 1, errors)
                prefix = os.path.join(BUILD, "runs", str(qv.pid), "wineprefix")
                # Its watcher (no Wine program) ends by itself once it reads that the run has.
                left = [p for p in processes_of_prefix(prefix) if alive(p) and "/wine" in executable(p)]
                for pid in left:
                    os.kill(pid, signal.SIGKILL)
                self.assertEqual([command_line(p) for p in left], [])

    def test_a_display_that_cannot_start_is_named_in_one_line_and_leaves_nothing(self):
        fake = os.path.join(self.folder, "fake-xvfb")
        os.makedirs(fake, exist_ok=True)
        with open(os.path.join(fake, "Xvfb"), "w") as f:
            f.write("#!/bin/sh\necho 'starting' >&2\necho 'no listening sockets' >&2\nexit 1\n")
        os.chmod(os.path.join(fake, "Xvfb"), 0o755)
        out, temporary = os.path.join(self.folder, "no-display"), os.path.join(self.folder, "no-display-tmp")
        os.makedirs(temporary, exist_ok=True)
        env = dict(os.environ, QV_OWN_DISPLAY="1", PATH=fake + os.pathsep + os.environ["PATH"], TMPDIR=temporary)
        qv = subprocess.Popen([QV, "render", self.music, "--plugin", "vortane", "--out", out, "--frames", "0-0"],
                              env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                              text=True)
        errors = qv.communicate(timeout=300)[1]
        self.assertEqual(qv.returncode, 1, errors)
        self.assertEqual(qv_lines(errors), ["qv: Xvfb could not start a display: no listening sockets"])
        self.assertFalse(os.path.exists(os.path.join(BUILD, "runs", str(qv.pid))), "the run's folder is still there")
        self.assertFalse(os.path.exists(out))
        self.assertEqual(os.listdir(temporary), [], "the display's pipe or its words are left")

    def test_a_signal_before_the_render_begins_says_stopped_and_exits_130(self):
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=number):
                out = os.path.join(self.folder, "stopped-%d" % number)
                qv = self.start_qv("render", self.music, "--plugin", "vortane", "--out", out)
                # Its first child (a package check, the build) shows that ./qv is under way.
                wait_for(lambda: children_of(qv.pid), "./qv to start its first child")
                os.killpg(qv.pid, number)
                _, errors = qv.communicate(timeout=300)
                self.assertEqual(qv.returncode, 130, errors)
                self.assertEqual(qv_lines(errors), ["qv: stopped"], errors)
                self.assertEqual(work_folders(out), [])


if __name__ == "__main__":
    unittest.main()
