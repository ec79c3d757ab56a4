#!/usr/bin/env python3
"""Whether qvhost reads a sound file as it is, asked of qvhost itself (`qvhost sound SOUND
--check`, which reads only the header), and the WAV that ffmpeg converts any other sound into:
the source's own rate, channels and sample format, so that nothing is lost on the way.
"""
import os
import re
import subprocess

import qvnames
from qvrunner import Problem, WineOutput

SOUND_LINE = re.compile(r"^sound: seconds=([0-9.]+) rate=(\d+) channels=(\d+) format=(\S+) frames=(\d+)$", re.M)


class SoundFacts:
    """What qvhost's check says of a sound file it reads."""

    def __init__(self, match):
        self.seconds = float(match.group(1))
        self.rate, self.channels = int(match.group(2)), int(match.group(3))
        self.format, self.frames = match.group(4), int(match.group(5))


def ask_qvhost(path):
    """qvhost's check of a sound file: (exit status, standard output, standard error)."""
    return WineOutput(["wine", qvnames.QVHOST, "sound", qvnames.winpath(path), "--check"]).result()


def qvhost_reading(path, ask=ask_qvhost):
    """(SoundFacts, None) when qvhost reads the file as it is, else (None, qvhost's reason)."""
    code, out, errors = ask(path)
    match = SOUND_LINE.search(out)
    if code == 0 and match:
        return SoundFacts(match), None
    said = [l[len("qvhost: "):] for l in errors.splitlines() if l.startswith("qvhost: ")]
    return None, said[-1] if said else "qvhost sound --check ended with status %d" % code


# ffmpeg's sample formats (planar or not) and the WAV codec that keeps every bit of them. A
# 24-bit source decodes to 32-bit samples whose raw depth says 24.
KEPT_CODECS = {"u8": "pcm_u8", "s16": "pcm_s16le", "s32": "pcm_s32le", "s64": "pcm_s32le",
               "flt": "pcm_f32le", "dbl": "pcm_f64le"}
# Plain PCM in a WAV of any size: qvhost's to read. When qvhost refuses one, its header is what is
# wrong, and a conversion would only hide it.
QVHOST_CODECS = ("pcm_u8", "pcm_s16le", "pcm_s24le", "pcm_s32le", "pcm_f32le", "pcm_f64le")


class SourceStream:
    """The container and first sound stream of a file, as ffprobe reads them."""

    def __init__(self, fields):
        self.container = fields.get("format_name", "")
        self.codec = fields.get("codec_name", "")
        self.sample_format = fields.get("sample_fmt", "")
        bits = fields.get("bits_per_raw_sample", "")
        self.raw_bits = int(bits) if bits.isdigit() else 0

    def kept_codec(self):
        """The WAV codec that keeps every bit of the stream's samples."""
        base = self.sample_format[:-1] if self.sample_format.endswith("p") else self.sample_format
        if base == "s32" and self.raw_bits == 24:
            return "pcm_s24le"
        return KEPT_CODECS.get(base, "pcm_f32le")

    def is_plain_wav(self):
        return self.container == "wav" and self.codec in QVHOST_CODECS


# The WAV format tags of plain PCM and of floating point; WAVE_FORMAT_EXTENSIBLE names its own
# in the first two bytes of its sub-format, and the bits a sample that each allows.
PCM_TAG, FLOAT_TAG, EXTENSIBLE_TAG = 1, 3, 0xFFFE
PLAIN_BITS = {PCM_TAG: (8, 16, 24, 32), FLOAT_TAG: (32, 64)}
HEADER_BYTES = 1 << 16  # a fmt chunk further in than this is left to ffprobe


def plain_wav_header(path):
    """Whether the file's header is a RIFF or RF64 WAV of plain PCM or floating point samples,
    as qvhost reads them: read from its first bytes, without starting ffprobe. False whenever
    unsure; qvhost's own check judges the rest of the file."""
    try:
        with open(path, "rb") as f:
            head = f.read(HEADER_BYTES)
    except OSError:
        return False
    if len(head) < 12 or head[:4] not in (b"RIFF", b"RF64") or head[8:12] != b"WAVE":
        return False
    at = 12
    while at + 8 <= len(head):
        kind, size = head[at:at + 4], int.from_bytes(head[at + 4:at + 8], "little")
        if kind == b"fmt ":
            body = head[at + 8:at + 8 + size]
            if size < 16 or len(body) < size:
                return False
            tag, bits = int.from_bytes(body[0:2], "little"), int.from_bytes(body[14:16], "little")
            if tag == EXTENSIBLE_TAG:
                tag = int.from_bytes(body[24:26], "little") if size >= 40 else 0
            return bits in PLAIN_BITS.get(tag, ())
        at += 8 + size + (size & 1)
    return False


def source_stream(path):
    result = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                             "stream=codec_name,sample_fmt,bits_per_raw_sample:format=format_name", "-of",
                             "default=nw=1", path],
                            stdin=subprocess.DEVNULL, capture_output=True, encoding="utf-8", errors="replace")
    return SourceStream(dict(line.split("=", 1) for line in result.stdout.splitlines() if "=" in line))


def conversion_command(path, wav, codec):
    """ffmpeg's conversion into a WAV at the source's rate and channels; past 4 GB it is RF64."""
    return ["ffmpeg", "-loglevel", "error", "-nostdin", "-y", "-i", path, "-vn", "-map", "0:a:0", "-c:a", codec,
            "-rf64", "auto", "-f", "wav", wav]


def convert(path, wav, codec):
    """ffmpeg's conversion of path into wav, written whole or not at all; Problem with ffmpeg's
    last line when it cannot."""
    partial = "%s.%d.partial" % (wav, os.getpid())  # another run may convert the same file
    try:
        result = subprocess.run(conversion_command(path, partial, codec), stdin=subprocess.DEVNULL,
                                capture_output=True, encoding="utf-8", errors="replace")
        if result.returncode != 0:
            lines = result.stderr.strip().splitlines()
            cause = lines[-1].replace(partial, wav) if lines else "no sound in it"
            # ffmpeg names the file first; ours already does.
            cause = cause[len(path) + 2:] if cause.startswith(path + ": ") else cause
            raise Problem("ffmpeg cannot convert sound file %s: %s" % (path, cause))
        os.replace(partial, wav)
    finally:
        if os.path.exists(partial):
            os.remove(partial)


def reading_or_codec(path, ask=ask_qvhost):
    """(qvhost's SoundFacts of path, None) when it reads the file as it is, else (None, the WAV
    codec to convert it with), from one check by qvhost; Problem, in the user's words, with
    qvhost's reason for a WAV of plain PCM that it refuses."""
    facts, refusal = qvhost_reading(path, ask)
    if facts:
        return facts, None
    stream = source_stream(path)
    if stream.is_plain_wav():
        raise Problem(qvnames.user_words(refusal, [path]))
    return None, stream.kept_codec()


def converted_facts(path, wav, ask=ask_qvhost):
    """qvhost's SoundFacts of wav, ffmpeg's conversion of path, or Problem saying why not."""
    facts, why = qvhost_reading(wav, ask)
    if facts is None:
        raise Problem("ffmpeg's WAV of sound file %s is not read by qvhost either: %s"
                      % (path, qvnames.user_words(why, [path], {wav: path})))
    return facts


def wav_for_qvhost(path, wav, ask=ask_qvhost):
    """(the WAV qvhost reads for path, its SoundFacts): path itself when qvhost reads it as it
    is, else its conversion into wav. Problem naming the real cause: qvhost's for a WAV of plain
    PCM it refuses, ffmpeg's for a file ffmpeg cannot read."""
    facts, codec = reading_or_codec(path, ask)
    if facts:
        return path, facts
    convert(path, wav, codec)
    return wav, converted_facts(path, wav, ask)
