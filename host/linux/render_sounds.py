#!/usr/bin/env python3
"""The sounds a render draws to: what a sound file must be before qvhost sees it, its
conversion to a WAV that qvhost reads, and the demo track that qvhost synthesises.
"""
import os
import subprocess

import qvnames
import sound_formats
from qvrunner import Problem


def sound_stem(path):
    """The name of a sound's own folder when several are rendered."""
    return os.path.splitext(os.path.basename(path))[0]


def check_sound(path):
    """What a sound file must be before qvhost sees it: a file ffmpeg reads with a stream of
    sound in it. A WAV of plain PCM is left to qvhost, which judges it in the run."""
    if not os.path.exists(path):
        raise Problem("sound file %s does not exist" % path)
    if os.path.isdir(path):
        raise Problem("sound file %s is a folder" % path)
    if not os.access(path, os.R_OK):
        raise Problem("sound file %s cannot be read (no permission)" % path)
    if sound_formats.source_stream(path).is_plain_wav():
        return
    result = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of",
                             "default=nw=1:nk=1", path], capture_output=True, encoding="utf-8", errors="replace")
    if result.returncode != 0:
        lines = [l for l in result.stderr.splitlines() if l.strip()]
        cause = lines[-1].split(": ", 1)[-1].strip() if lines else "no reason given"
        raise Problem("sound file %s is not a sound ffmpeg can read (%s)" % (path, cause))
    if "audio" not in result.stdout.split():
        raise Problem("sound file %s has no sound in it (no audio stream)" % path)


def as_wav(path, folder):
    """The sound as a WAV file qvhost reads: the file itself when qvhost says it reads it, else
    ffmpeg's conversion into folder, kept only as long as the folder."""
    return sound_formats.wav_for_qvhost(path, os.path.join(folder, "sound.wav"))[0]


def stand_ins(wav, sound):
    """The converted WAV reads as the user's sound file in a message."""
    return {wav: sound} if sound and wav != sound else None


def write_demo_track(folder):
    """The demo track, synthesised once into folder for every process that needs it."""
    wav = os.path.join(folder, "demo-track.wav")
    result = subprocess.run(["wine", qvnames.QVHOST, "sound", qvnames.winpath(wav)], stdin=subprocess.DEVNULL,
                            capture_output=True, encoding="utf-8", errors="replace")
    if result.returncode != 0:
        raise Problem("cannot write the demo track: " + (result.stderr.strip().splitlines() or [""])[-1])
    return wav
