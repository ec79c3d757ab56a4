#!/usr/bin/env python3
"""./qv as a user meets it, run as a user runs it.

  qv_command_tests.py messages BUILD     bad command lines: one plain line, nothing built
  qv_command_tests.py help BUILD         --help of every command, before anything is built
  qv_command_tests.py quiet_build BUILD  a build with nothing to do says nothing
  qv_command_tests.py release_zip BUILD  the zip's readme says where its files go
  qv_command_tests.py flaky BUILD        ./qv test names the tests that passed only when run again
"""
import os
import shutil
import subprocess
import sys
import zipfile

from script_cases import check, check_each, run_named_case

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
QV = os.path.join(ROOT, "qv")
FLAKY = os.path.join(ROOT, "host", "linux", "flaky_tests.py")
COMMANDS = ["demo", "render", "play", "test", "check", "bench", "soak", "build", "setup"]


def run_qv(arguments, build, **extra):
    env = dict(os.environ, QV_BUILD=build, **extra)
    return subprocess.run([QV, *arguments], env=env, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                          timeout=600)


def scratch(build, name):
    folder = os.path.join(build, "qv-command-tests", name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


def test_messages(build):
    work = scratch(build, "messages")
    empty_build = os.path.join(work, "build")
    os.makedirs(empty_build)
    one, two = os.path.join(work, "one.wav"), os.path.join(work, "two.wav")
    for path in (one, two):
        open(path, "wb").close()
    # A bad command line exits 2; a plug-in, sound or DLL that is not there, 1.
    cases = [  # arguments, exit status, the first line on standard error
        (["foo"], 2, "qv: unknown command foo"),
        (["play", "nosuchplugin"], 1,
         "qv: nosuchplugin is neither a plug-in (vortane, sallowmere or a DLL's path) nor a sound file"),
        (["play", "sallowmere", "nosuch.wav"], 1, "qv: sound file nosuch.wav does not exist"),
        (["play", "sallowmere", work], 1, f"qv: sound file {work} is a folder"),
        (["play", one, two], 2, f"qv: play takes one sound file: {two} is a second"),
        (["play", "--size"], 2, "qv: --size needs a value: a size WxH"),
        (["play", "vortane", "--latency", "--inspect"], 2, "qv: --latency needs a value: a number of milliseconds"),
        (["play", "--size", "640"], 2, "qv: --size '640' is not a size WxH"),
        (["play", "--fps", "sixty"], 2, "qv: --fps 'sixty' is not a whole number of frames a second"),
        (["play", "--background", "red"], 2, "qv: --background 'red' is not a hexadecimal AARRGGBB colour"),
        (["play", "--bogus"], 2, "qv: unknown play option --bogus (./qv play --help)"),
        (["play", one, "--capture"], 2, "qv: play takes a sound file or --capture, not both"),
        (["check", "/nonexistent.dll"], 1, "qv: no such DLL: /nonexistent.dll"),
        (["build", "now"], 1, "qv: build takes no arguments: now"),
    ]

    def judge(case):
        arguments, status, line = case
        result = run_qv(arguments, empty_build)
        said = result.stderr.splitlines()
        check(result.returncode == status and said[:1] == [line],
              f"./qv {' '.join(arguments)}: exit {result.returncode}, said {said[:3]}; wanted exit {status}, {line!r}")
        check(result.stdout == "", f"./qv {' '.join(arguments)} wrote to standard output: {result.stdout!r}")
        # Refused before any work: no configure, no build, no prefix in the build folder.
        check(os.listdir(empty_build) == [], f"./qv {' '.join(arguments)} left {os.listdir(empty_build)} in the build")
    check_each(cases, judge)
    unknown = run_qv(["foo"], empty_build)
    check("usage: ./qv COMMAND" in unknown.stderr, "./qv foo did not show the usage after naming foo")


def test_help(build):
    empty_build = os.path.join(scratch(build, "help"), "build")
    os.makedirs(empty_build)
    everything = run_qv(["--help"], empty_build)
    check(everything.returncode == 0, f"./qv --help exited {everything.returncode}")
    for command in COMMANDS:
        check(f"\n  {command}" in everything.stdout, f"./qv --help does not list {command}")
    # render and demo show render.py's own help.
    def judge(case):
        command, word = case
        result = run_qv([command, word], empty_build)
        lines = result.stdout.splitlines()
        check(result.returncode == 0 and lines[:1] == [f"usage: ./qv {command} ..."]
              and any(line.startswith(f"  {command}") for line in lines[1:]),
              f"./qv {command} {word}: exit {result.returncode}, {result.stdout!r} {result.stderr!r}")
        check(result.stderr == "", f"./qv {command} {word} said {result.stderr!r}")
    check_each([(command, word) for command in ["play", "test", "check", "bench", "soak", "build", "setup"]
                for word in ("--help", "-h")], judge)
    check(os.listdir(empty_build) == [], f"asking for help left {os.listdir(empty_build)} in the build")


def test_quiet_build(build):
    """With everything built, ./qv check prints its checks and nothing of the build."""
    probe = os.path.join(build, "bin", "probe_plugin.dll")
    result = run_qv(["check", probe], build)
    check(result.returncode == 1, f"the probe, wrong on purpose, passed the check: {result.stdout}")
    lines = result.stdout.splitlines()
    check(lines and lines[-1].startswith("check: ") and all(line[:5] in ("PASS ", "FAIL ") for line in lines[:-1]),
          f"standard output is not the check's alone: {lines}")
    check("Built target" not in result.stderr, f"a build with nothing to do said: {result.stderr}")
    check(result.stderr.splitlines()[:1] == [f"qv: checking {probe}"], f"unexpected lines: {result.stderr}")


def test_release_zip(build):
    with zipfile.ZipFile(os.path.join(build, "qv-plugins.zip")) as release:
        names = release.namelist()
        check("README.txt" in names, f"no README.txt in the zip: {names}")
        readme = release.read("README.txt")
    check(readme.count(b"\n") > 10 and readme.count(b"\r\n") == readme.count(b"\n") == readme.count(b"\r"),
          "the readme's lines do not all end in CR LF")
    text = readme.decode("ascii")
    # Every file of the release is named in the readme, by its name; the textures with their folder.
    for name in names:
        if name.endswith("/"):
            continue
        folder, _, file = name.rpartition("/")
        check(file in text, f"the readme does not name {name}")
        if folder:
            check(folder.replace("/", "\\") + "\\" in text, f"the readme does not name the folder of {name}")
    check("QVplugin\\Texture\\ beside the player's executable" in text.replace("\r\n   ", " ").replace("\r\n", " "),
          "the readme does not say that the textures go beside the player's executable")
    for command in ("play", "render", "check"):
        check(f"qvhost {command} " in text, f"the readme does not show qvhost {command}")


def test_flaky(build):
    """A CTest project with one test that fails once, one that passes and one that always fails."""
    work = scratch(build, "flaky")
    marker = os.path.join(work, "failed-once")
    with open(os.path.join(work, "CMakeLists.txt"), "w") as cmake:
        cmake.write("cmake_minimum_required(VERSION 3.16)\nproject(flaky NONE)\nenable_testing()\n"
                    f'add_test(NAME fails_once COMMAND sh -c "test -f {marker} || {{ touch {marker}; exit 1; }}")\n'
                    "add_test(NAME passes COMMAND true)\n"
                    "add_test(NAME always.fails/0 COMMAND false)\n")
    subprocess.run(["cmake", "-S", work, "-B", os.path.join(work, "b")], check=True, capture_output=True)
    ctest = subprocess.run(["ctest", "--test-dir", os.path.join(work, "b"), "-j", "3", "--repeat", "until-pass:2"],
                           capture_output=True, text=True)
    check(ctest.returncode != 0, "CTest passed a test that always fails")
    reported = subprocess.run([sys.executable, FLAKY], input=ctest.stdout, capture_output=True, text=True, check=True)
    check(reported.stdout.startswith(ctest.stdout), "CTest's own output was not passed through")
    flaky = [line for line in reported.stdout.splitlines() if line.startswith("flaky:")]
    check(flaky == ["flaky: fails_once"], f"wanted only fails_once named as flaky: {flaky}")


def main():
    tests = {"messages": test_messages, "help": test_help, "quiet_build": test_quiet_build,
             "release_zip": test_release_zip, "flaky": test_flaky}
    return run_named_case(tests, __doc__)


if __name__ == "__main__":
    sys.exit(main())
