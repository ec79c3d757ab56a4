#!/usr/bin/env python3
"""The sounds a render draws to: what a sound file must be before qvhost sees it, its
conversion to a WAV that qvhost reads, and the demo track that qvhost synthesises.
"""
import hashlib
import os
import shutil
import subprocess

import qvnames
import sound_formats
from qvrunner import Problem, WineOutput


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
    # A fresh machine has no ffmpeg until the run installs it: then its conversion judges.
    if sound_formats.plain_wav_header(path) or not shutil.which("ffprobe") or \
            sound_formats.source_stream(path).is_plain_wav():
        return
    result = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of",
                             "default=nw=1:nk=1", path], capture_output=True, encoding="utf-8", errors="replace")
    if result.returncode != 0:
        lines = [l for l in result.stderr.splitlines() if l.strip()]
        cause = lines[-1].split(": ", 1)[-1].strip() if lines else "no reason given"
        raise Problem("sound file %s is not a sound ffmpeg can read (%s)" % (path, cause))
    if "audio" not in result.stdout.split():
        raise Problem("sound file %s has no sound in it (no audio stream)" % path)


def as_wav(path, folder, ask=sound_formats.ask_qvhost):
    """The sound as a WAV file qvhost reads: the file itself when qvhost says it reads it, else
    ffmpeg's conversion into folder, kept only as long as the folder. ask: qvhost's check."""
    return sound_formats.wav_for_qvhost(path, os.path.join(folder, "sound.wav"), ask)[0]


def content_key(path):
    digest = hashlib.sha256()
    try:
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                digest.update(block)
    except OSError as e:
        raise Problem("cannot read %s: %s" % (path, e.strerror))
    return digest.hexdigest()


def cached_wav(path, cache, keep, converting=lambda cache: None, ask=sound_formats.ask_qvhost):
    """The sound as a WAV file qvhost reads: the file itself, or its conversion kept in cache by
    its content, so that a file converted once plays at once the next time and another file of
    the same name never meets it. The newest keep conversions stay; converting(cache) is told
    before a conversion; ask: qvhost's check."""
    _, codec = sound_formats.reading_or_codec(path, ask)
    if codec is None:
        return path
    wav = os.path.join(cache, content_key(path) + ".wav")
    try:
        os.makedirs(cache, exist_ok=True)
        if os.path.isfile(wav):
            os.utime(wav)
            return wav
    except OSError as e:
        raise Problem("sound cache %s cannot be written: %s" % (cache, e.strerror))
    converting(cache)
    sound_formats.convert(path, wav, codec)
    try:
        sound_formats.converted_facts(path, wav, ask)
    except Problem:
        os.remove(wav)  # of no use to the next run either
        raise
    drop_oldest(cache, keep)
    return wav


def drop_oldest(cache, keep):
    """All but the newest keep WAV files of cache; another run may be dropping them too."""
    dated = []
    for name in os.listdir(cache):
        try:
            dated.append((os.path.getmtime(os.path.join(cache, name)), name))
        except FileNotFoundError:
            continue
    for _, name in sorted((entry for entry in dated if entry[1].endswith(".wav")), reverse=True)[keep:]:
        try:
            os.remove(os.path.join(cache, name))
        except FileNotFoundError:
            pass


def stand_ins(wav, sound):
    """The converted WAV reads as the user's sound file in a message."""
    return {wav: sound} if sound and wav != sound else None


def write_demo_track(folder):
    """The demo track, synthesised once into folder for every process that needs it."""
    wav = os.path.join(folder, "demo-track.wav")
    code, _, errors = WineOutput(["wine", qvnames.QVHOST, "sound", qvnames.winpath(wav)]).result()
    if code != 0:
        raise Problem("cannot write the demo track: " + (errors.strip().splitlines() or [""])[-1])
    return wav
