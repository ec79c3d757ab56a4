"""What the Python test scripts share: a failed check, and running the case a command line names."""
import os
import sys


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def check_each(cases, judge):
    """judge(case) for every case of a table: every case is tried, and the failure names each
    that failed."""
    failed = []
    for case in cases:
        try:
            judge(case)
        except Failure as failure:
            failed.append(str(failure))
    check(not failed, "%d of %d cases failed:\n  %s" % (len(failed), len(cases), "\n  ".join(failed)))


def run_named_case(cases, usage):
    """`script.py CASE BUILD`: runs cases[CASE](BUILD); 0 when it passes, 1 when a check fails."""
    if len(sys.argv) != 3 or sys.argv[1] not in cases:
        print(usage, file=sys.stderr)
        return 2
    try:
        cases[sys.argv[1]](os.path.abspath(sys.argv[2]))
    except Failure as failure:
        print("FAILED:", failure, file=sys.stderr)
        return 1
    print("passed")
    return 0
