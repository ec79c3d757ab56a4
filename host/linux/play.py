#!/usr/bin/env python3
"""./qv play: a plug-in in qvhost play's window, over a sound file (the demo track without one)
or over what the machine plays (--capture). ./qv runs it twice:

    play.py check ARGS...   before anything is built: judges the command line, the plug-in and
                            the sound; prints `capture` or `sound`, the PulseAudio play needs
    play.py run ARGS...     inside the Wine environment ./qv sets up, PulseAudio started: the
                            sound converted (once, into the build's cache), then qvhost play

A bad command line is one line and exit 2; a plug-in or sound that is not there, exit 1; a
signal ends qvhost play with "qv: stopped" and 130.
"""
import argparse
import os
import re
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qvnames  # noqa: E402
from qvrunner import BadCommandLine, CommandLineParser, Problem, Runner, WineOutput, main_guard, waited  # noqa: E402
from render_sounds import cached_wav, check_sound, stand_ins  # noqa: E402

# What each of qvhost play's values is, as its refusal names it.
VALUE_FORMS = {
    "--size": "a size WxH",
    "--fps": "a whole number of frames a second",
    "--latency": "a number of milliseconds",
    "--seconds": "a number of seconds",
    "--background": "a hexadecimal AARRGGBB colour",
}
# The forms qvhost play takes them in, so that a value of the wrong form is refused before any
# build; whether it is in range is qvhost's to say (play --check). None of these passes a form
# that qvhost refuses.
VALUE_PATTERNS = {
    "--size": r"[0-9]+x[0-9]+",
    "--fps": r"[0-9]+",
    "--latency": r"[0-9]+(\.[0-9]*)?|\.[0-9]+",
    "--seconds": r"[0-9]+(\.[0-9]*)?|\.[0-9]+",
    "--background": r"[0-9a-fA-F]{1,8}",
}
SOUND_CACHE_KEEP = 8  # converted sounds kept in the build's cache, the newest
ALSA_CHATTER = re.compile(r"^ALSA lib ")


def value_of(option):
    def value(text):
        if not re.fullmatch(VALUE_PATTERNS[option], text):
            raise argparse.ArgumentTypeError("%s '%s' is not %s" % (option, text, VALUE_FORMS[option]))
        return text
    return value


def parser():
    p = CommandLineParser(prog="./qv play", add_help=False, allow_abbrev=False, value_forms=VALUE_FORMS,
                          unknown_option="unknown play option %s (./qv play --help)")
    p.add_argument("words", nargs="*")
    p.add_argument("--capture", nargs="?", const="", default=None, metavar="DEVICE")
    for flag in ("--inspect", "--fullscreen", "--verbose"):
        p.add_argument(flag, action="store_true")
    for option in VALUE_FORMS:
        p.add_argument(option, dest="value_" + option[2:], type=value_of(option))
    return p


def plugin_and_sound(words):
    """The DLL and the sound file of play's words: the plug-in first, if any, then the sound."""
    plugin = sound = None
    for word in words:
        dll = qvnames.plugin_dll(word) if plugin is None and sound is None else None
        if dll:
            plugin = dll
        elif sound is not None:
            raise BadCommandLine("play takes one sound file: %s is a second" % word)
        elif os.path.exists(word):
            sound = word
        elif plugin is None:
            raise Problem("%s is neither a plug-in (%s or a DLL's path) nor a sound file"
                          % (word, qvnames.PLUGIN_WORDS))
        else:
            check_sound(word)  # says what is wrong with it
    return plugin or qvnames.built_dll(qvnames.ALL_PLUGINS[0]), sound


def parse_options(args):
    o = parser().parse_intermixed_args(args)
    o.plugin, o.sound = plugin_and_sound(o.words)
    if o.capture is not None and o.sound:
        raise BadCommandLine("play takes a sound file or --capture, not both")
    if o.sound:
        check_sound(o.sound)
    o.host_options = [flag for flag in ("--inspect", "--fullscreen") if getattr(o, flag[2:])]
    for option in VALUE_FORMS:
        value = getattr(o, "value_" + option[2:])
        if value is not None:
            o.host_options += [option, value]
    return o


def host_command(o, wav, default_device):
    """qvhost play's command line (qvhost finds the other of ours beside one of them for Tab);
    a capture listens to the device named, else to default_device, else to qvhost's choice."""
    command = ["wine", qvnames.QVHOST, "play", qvnames.winpath(o.plugin)] + o.host_options
    if o.capture is not None:
        device = o.capture or default_device
        return command + ["--capture"] + ([device] if device else [])
    return command + ([qvnames.winpath(wav)] if wav else [])


def qvhost_judges(runner, command, o, wav):
    """qvhost play --check: qvhost's own judgement of everything play was given, before its
    window opens."""
    code, _, errors = WineOutput(command + ["--check"], runner).result()
    lines = [l[len("qvhost: "):] for l in errors.splitlines() if l.startswith("qvhost: ")]
    if code == 0:
        return
    line = lines[-1].replace(" (qvhost --help for usage)", "") if lines else \
        "qvhost play --check ended with status %d" % code
    line = qvnames.user_words(line, [p for p in (o.plugin, o.sound) if p], stand_ins(wav, o.sound))
    raise (BadCommandLine if code == 2 else Problem)(line)


def shown_errors(stream, verbose):
    """qvhost's standard error as it comes; the audio back-end's own complaints (ALSA's, when
    it finds no card) are not ours to show."""
    for line in stream:
        if verbose or not ALSA_CHATTER.match(line):
            sys.stderr.write(line)
            sys.stderr.flush()


def play(o):
    wav = None
    if o.sound:
        wav = cached_wav(o.sound, os.path.join(qvnames.BUILD, "sound-cache"), SOUND_CACHE_KEEP,
                         lambda cache: print("qv: converting %s to WAV (kept in %s)" % (o.sound, cache),
                                             file=sys.stderr))
    command = host_command(o, wav, os.environ.get("QV_DEFAULT_MONITOR", ""))
    runner = Runner()
    try:
        qvhost_judges(runner, command, o, wav)
        host = runner.spawn(None, command, stderr=subprocess.PIPE, text=True, errors="replace")
        reader = threading.Thread(target=shown_errors, args=(host.stderr, o.verbose), daemon=True)
        reader.start()
        code = waited(host)
        reader.join()
    finally:
        runner.end_all()
    return code


def run(argv):
    if not argv or argv[0] not in ("check", "run"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        o = parse_options(argv[1:])
        if argv[0] == "check":
            print("capture" if o.capture is not None else "sound")
            return 0
        return play(o)
    except BadCommandLine as problem:
        print("qv: %s" % problem, file=sys.stderr)
        return 2


def main(argv):
    return main_guard(run, argv)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
