#!/usr/bin/env python3
"""Runs a command in this process's group and kills the whole group once the run that started it
is gone, however it went (SIGKILL too): the run holds the write end of a pipe whose read end is
FD here, and the kernel closes it when the run's last process ends.

    group_watch.py FD COMMAND...

Started as the leader of a session of its own (qvrunner's pieces are). The exit status is the
command's, a death by a signal passed on as the same signal. Kept to the standard library's
smallest parts: it starts once for every piece of a render.
"""
import os
import signal
import subprocess
import sys
import threading


def kill_group_at_end_of(fd):
    while True:
        try:
            if not os.read(fd, 1):
                break
        except InterruptedError:
            continue
        except OSError:
            break
    os.killpg(0, signal.SIGKILL)


def main(argv):
    fd = int(argv[0])
    threading.Thread(target=kill_group_at_end_of, args=(fd,), daemon=True).start()
    # A signal that ends the group reaches the command as well; here it only ends the waiting.
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, signal.SIG_DFL)
    try:
        child = subprocess.Popen(argv[1:])
    except OSError as e:
        print("qv: cannot start %s: %s" % (argv[1], e.strerror), file=sys.stderr)
        return 127
    # The command has its own copies of the standard streams: ours must not keep a pipe open.
    null = os.open(os.devnull, os.O_RDWR)
    for stream in (0, 1):
        os.dup2(null, stream)
    code = child.wait()
    if code < 0:
        if -code not in (signal.SIGKILL, signal.SIGSTOP):  # those two have no handler to reset
            signal.signal(-code, signal.SIG_DFL)
        os.kill(os.getpid(), -code)
    return code


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
