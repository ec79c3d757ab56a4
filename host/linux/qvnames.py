#!/usr/bin/env python3
"""What the Linux side knows of names, once: our plug-ins and the words a user may call them by,
how a Unix path reads to a program under Wine and back, and whether a file is a WAV that qvhost
reads as it is (judged by its header, never by its name).

Scripts import it; ./qv calls it as

    python3 host/linux/qvnames.py winpath PATH     # Z:\\... as Wine's programs see PATH
    python3 host/linux/qvnames.py plugins          # each of ours: its DLL's name and its word
    python3 host/linux/qvnames.py dlls [WORD...]   # the DLL each word names (ours without one)
"""
import atexit
import os
import re
import shutil
import sys
import tempfile
import threading
from typing import NamedTuple

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# ./qv sets it to the build folder it runs from; the tests to theirs.
BUILD = os.environ.get("QV_BUILD", os.path.join(ROOT, "build"))
QVHOST = os.path.join(BUILD, "bin", "qvhost.exe")



class OurPlugin(NamedTuple):
    name: str          # the DLL's base name, and its video's
    title: str         # as people call it
    words: tuple       # what names it on the command line (any case), the first in messages


# Our plug-ins, in the order they render and are listed.
PLUGINS = [
    OurPlugin("Gauge_Vortane", "Vortane", ("vortane", "gauge_vortane")),
    OurPlugin("QVP_Sallowmere", "Sallowmere 604", ("sallowmere", "qvp_sallowmere")),
]
ALL_PLUGINS = [plugin.name for plugin in PLUGINS]
PLUGIN_WORDS = ", ".join(plugin.words[0] for plugin in PLUGINS)


def plugin_named(word):
    """The DLL base name that a word of the command line names, or None."""
    word = word.lower()
    for plugin in PLUGINS:
        if word == plugin.name.lower() or word in plugin.words:
            return plugin.name
    return None


def title_of(name):
    return next(plugin.title for plugin in PLUGINS if plugin.name == name)


def plugin_dll(word):
    """The DLL a word of the command line names: one of ours by its name, or the path of a
    DLL file; None when it names none."""
    name = plugin_named(word)
    if name:
        return built_dll(name)
    if os.path.isfile(word) and word.lower().endswith(".dll"):
        return word
    return None


def unknown_plugin(word):
    """The line for a word that names no plug-in."""
    return "unknown plug-in %s (%s or a DLL's path)" % (word, PLUGIN_WORDS)


def built_dll(name):
    """Where the build puts the DLL of one of our plug-ins."""
    return os.path.join(BUILD, "bin", name + ".dll")


# What no Windows path may hold: Wine refuses to open a Unix file whose path has one of them.
UNNAMEABLE = frozenset('"*:<>?|\\') | frozenset(chr(n) for n in range(32))
_links = {}  # {a Unix path that Windows cannot name: the link of plain names to it}
_links_lock = threading.Lock()  # the render checks its sound and its plan side by side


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
    with _links_lock:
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
    with _links_lock:
        links = list(_links.items())
    for head, link in links:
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


def main(argv):
    if len(argv) == 2 and argv[0] == "winpath":
        # A link would go with this process, before the program that is shown it starts.
        if UNNAMEABLE.intersection(os.path.realpath(argv[1])):
            print("qv: %s: a Windows program cannot open a path with any of %s in it"
                  % (argv[1], '" * : < > ? |'), file=sys.stderr)
            return 1
        print(winpath(argv[1]))
        return 0
    if argv == ["plugins"]:
        for plugin in PLUGINS:
            print(plugin.name, plugin.words[0])
        return 0
    if argv[:1] == ["dlls"]:
        dlls = [plugin_dll(word) for word in argv[1:]] or [built_dll(name) for name in ALL_PLUGINS]
        if None in dlls:
            print("qv: " + unknown_plugin(argv[1:][dlls.index(None)]), file=sys.stderr)
            return 1
        print("\n".join(dlls))
        return 0
    print(__doc__.strip(), file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
