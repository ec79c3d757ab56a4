#!/usr/bin/env python3
"""What the Linux side knows of names, once: our plug-ins and the words a user may call them by,
how a Unix path reads to a program under Wine and back, and whether a file is a WAV that qvhost
reads as it is (judged by its header, never by its name).

Scripts import it; ./qv calls it as

    python3 host/linux/qvnames.py plugin WORD      # Gauge_Vortane, QVP_Sallowmere, or exit 1
    python3 host/linux/qvnames.py other NAME       # the plug-in Tab goes to from NAME
    python3 host/linux/qvnames.py winpath PATH     # Z:\\... as Wine's programs see PATH
    python3 host/linux/qvnames.py is-wav FILE      # exit 0 when FILE is a WAV qvhost reads
"""
import atexit
import os
import re
import shutil
import struct
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# ./qv sets it to the build folder it runs from; the tests to theirs.
BUILD = os.environ.get("QV_BUILD", os.path.join(ROOT, "build"))
QVHOST = os.path.join(BUILD, "bin", "qvhost.exe")

# Our plug-ins, in the order they render and are listed; each DLL's base name with the words
# that name it on the command line (any case).
PLUGINS = {
    "Gauge_Vortane": ("vortane", "gauge_vortane"),
    "QVP_Sallowmere": ("sallowmere", "qvp_sallowmere"),
}
ALL_PLUGINS = list(PLUGINS)
PLUGIN_WORDS = "vortane, sallowmere"


def plugin_named(word):
    """The DLL base name that a word of the command line names, or None."""
    word = word.lower()
    for name, aliases in PLUGINS.items():
        if word == name.lower() or word in aliases:
            return name
    return None


def built_dll(name):
    """Where the build puts the DLL of one of our plug-ins."""
    return os.path.join(BUILD, "bin", name + ".dll")


def other_plugin(name):
    """The plug-in beside name, which Tab switches to."""
    return next(n for n in ALL_PLUGINS if n != name)


# What no Windows path may hold: Wine refuses to open a Unix file whose path has one of them.
UNNAMEABLE = frozenset('"*:<>?|\\') | frozenset(chr(n) for n in range(32))
_links = {}  # {a Unix path that Windows cannot name: the link of plain names to it}


def winpath(path):
    """A Unix path as Wine's Z: drive shows it to a Windows program. Where a part of it holds a
    character no Windows path may (a folder named dq"out), the program is shown the path
    through a link of plain names instead, made for this process and removed when it ends."""
    return "Z:" + nameable(os.path.realpath(path)).replace("/", "\\")


def nameable(real):
    parts = real.split("/")
    bad = [n for n, part in enumerate(parts) if UNNAMEABLE.intersection(part)]
    if not bad:
        return real
    head = "/".join(parts[:bad[-1] + 1])
    if head not in _links:
        if not _links:
            _links[None] = tempfile.mkdtemp(prefix="qv-names-")
            atexit.register(shutil.rmtree, _links[None], True)
        _links[head] = os.path.join(_links[None], str(len(_links)))
        os.symlink(head, _links[head])
    return "/".join([_links[head]] + parts[bad[-1] + 1:])


def unix_path(windows):
    """A Windows path on the Z: drive as the Unix path it names, through our links."""
    unix = windows[2:].replace("\\", "/")
    for head, link in _links.items():
        if head and (unix == link or unix.startswith(link + "/")):
            return head + unix[len(link):]
    return unix


def user_words(line, paths, stand_ins=None):
    """A program's line with each Windows form of the given paths written back as the user wrote
    the path. paths: the user's own spellings; stand_ins: {a file made in place of one of the
    user's (a WAV converted from it): the user's spelling of that one}."""
    words = {winpath(path): path for path in paths}
    words.update({winpath(made): path for made, path in (stand_ins or {}).items()})
    for windows in sorted(words, key=len, reverse=True):
        line = line.replace(windows, words[windows])
    # Anything else on the Z: drive (a work file, a folder qvhost made) reads as its Unix path.
    return re.sub(r"Z:\\[^\s'\"]*", lambda m: unix_path(m.group(0)), line)


def wav_format(path):
    """(sample rate, sample frames) of a WAV file that qvhost reads as it is, or None when the
    file is no WAV (or a WAV of another encoding, which ffmpeg converts). A WAV whose data are
    cut short or whose header lies is still a WAV: qvhost judges it."""
    try:
        with open(path, "rb") as f:
            data = f.read(1 << 16)
            size = os.fstat(f.fileno()).st_size
    except OSError:
        return None
    if len(data) < 12 or data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        return None
    at, fmt = 12, None
    while at + 8 <= len(data):
        chunk, length = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        if chunk == b"fmt " and at + 24 <= len(data):
            fmt = struct.unpack_from("<HHIIHH", data, at + 8)
        elif chunk == b"data" and fmt:
            tag, channels, rate, _, align, bits = fmt
            plain = (tag == 1 and bits in (8, 16, 24, 32)) or (tag == 3 and bits == 32)
            if not plain or channels not in (1, 2) or rate <= 0 or align <= 0:
                return None
            return rate, min(length, size - at - 8) // align
        at += 8 + length + (length & 1)
    return None


def is_wav(path):
    return wav_format(path) is not None


def main(argv):
    if len(argv) == 2 and argv[0] == "plugin":
        name = plugin_named(argv[1])
        if name:
            print(name)
        return 0 if name else 1
    if len(argv) == 2 and argv[0] == "other" and plugin_named(argv[1]):
        print(other_plugin(plugin_named(argv[1])))
        return 0
    if len(argv) == 2 and argv[0] == "winpath":
        print(winpath(argv[1]))
        return 0
    if len(argv) == 2 and argv[0] == "is-wav":
        return 0 if is_wav(argv[1]) else 1
    print(__doc__.strip(), file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
