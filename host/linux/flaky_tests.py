#!/usr/bin/env python3
"""Passes CTest's output through as it comes and, at the end, names every test that failed and
then passed when it ran again (ctest --repeat until-pass:N), one `flaky: NAME` a line.

    ctest ... --repeat until-pass:2 | flaky_tests.py
"""
import re
import sys

# "1/3 Test #1: name .....***Failed    0.06 sec", or "    Test #1: name ....   Passed" for a
# test's second run; GoogleTest's cases have "  # GetParam() = ..." after their name.
RESULT = re.compile(r"Test +#\d+: (\S+).*? \.+ *(\*\*\*)?(\S.*?) +[0-9.]+ sec")


def flaky_tests(lines, echo=None):
    """The names of the tests that failed before they passed, in the order they first failed."""
    failed = []
    passed = set()
    for line in lines:
        if echo:
            echo(line)
        found = RESULT.search(line)
        if not found:
            continue
        name, status = found.group(1), found.group(3)
        if status == "Passed":
            passed.add(name)
        elif name not in failed:
            failed.append(name)
    return [name for name in failed if name in passed]


def main():
    def echo(line):
        sys.stdout.write(line)
        sys.stdout.flush()

    for name in flaky_tests(sys.stdin, echo):
        print("flaky:", name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
