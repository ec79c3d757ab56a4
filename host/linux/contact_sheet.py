#!/usr/bin/env python3
"""A contact sheet of a video: one tile for each equal stretch of it, showing the stretch's
most informative frame (the brightest one, for scenes drawn as light on black), labelled with
the frame's time in the track. A tile is black only when every frame of its stretch is black.

Every frame is judged on a small grey copy. A render writes that copy while it encodes and
hands over its scores; otherwise the video is decoded once for it, in pieces that start at key
frames, by single-threaded decoders at once (a decoder's own threads cost more CPU for the same
frames). Each chosen frame is then taken alone, by a seek, at tile size. Frames are assumed to
come at the video's constant rate, as a render makes them.

    python3 host/linux/contact_sheet.py VIDEO SHEET.png [--tiles N] [--first-frame N] [--fps N]
"""
import argparse
import concurrent.futures
import json
import math
import os
import subprocess
import sys
import tempfile
from dataclasses import dataclass
from fractions import Fraction

TILE_WIDTH = 320
# Frames are judged at this size: small enough to read a long video quickly, large enough
# that a thin bright line still shows in the average of its block.
PROBE_WIDTH, PROBE_HEIGHT = 96, 54
# The largest byte of a frame that counts as black: compression leaves a little noise.
BLACK_LEVEL = 24
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf"
# Decoders at once: the sheets of two plug-ins are made side by side.
DECODERS = max(1, (os.cpu_count() or 1) // 2)


class SheetError(Exception):
    pass


@dataclass
class Tile:
    first_frame: int  # the stretch, [first_frame, end_frame), in frames of the video
    end_frame: int
    frame: int        # the frame shown, in frames of the video
    seconds: float    # its time in the track
    label: str
    black: bool


def run(command, what):
    try:
        return subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE).stdout
    except FileNotFoundError:
        raise SheetError(f"{command[0]} is not installed")
    except subprocess.CalledProcessError as failure:
        lines = failure.stderr.decode(errors="replace").strip().splitlines()
        raise SheetError(f"{what}: {lines[-1] if lines else 'ffmpeg failed'}")


@dataclass
class VideoStream:
    rate: float          # frames per second
    start: float         # the first frame's time in the file


def video_stream(video):
    out = run(["ffprobe", "-v", "error", "-select_streams", "v:0",
               "-show_entries", "stream=r_frame_rate,start_time", "-of", "json", video],
              f"cannot read {video}")
    streams = json.loads(out).get("streams", [])
    if not streams:
        raise SheetError(f"{video} has no video stream")
    stream = streams[0]
    numerator, _, denominator = stream.get("r_frame_rate", "0").partition("/")
    rate = float(numerator) / float(denominator or 1)
    if not rate > 0:
        raise SheetError(f"{video} gives no frame rate")
    try:
        start = float(stream.get("start_time", 0))
    except ValueError:
        start = 0.0
    return VideoStream(rate, start)


def stretches(count, tiles):
    """[first, end) of each of `tiles` equal stretches of count frames."""
    tiles = max(1, min(tiles, count))
    return [(i * count // tiles, (i + 1) * count // tiles) for i in range(tiles)]


def brightness_order(scores, first, end):
    """The order frames of the stretch [first, end) are chosen in: the brighter, and among equals
    the nearer its middle."""
    middle = (first + end - 1) / 2
    return lambda n: (scores[n][0], -abs(n - middle))


def brightest_frame(scores, first, end, within=None):
    """The brightest frame of the stretch [first, end), of those in range within when given."""
    return max(range(first, end) if within is None else within, key=brightness_order(scores, first, end))


def key_frame_pieces(video, rate, pieces):
    """[(first, end, seek time)] of about `pieces` runs of frames that each start at a key
    frame, in order; None when the packets do not say where the frames and key frames are."""
    out = run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time,flags",
               "-of", "csv=p=0", video], f"cannot read {video}")
    packets = [line.split(",") for line in out.decode(errors="replace").split()]
    try:
        times = sorted(float(packet[0]) for packet in packets)
        frame_at = {time: n for n, time in enumerate(times)}
        keys = sorted(frame_at[float(packet[0])] for packet in packets if packet[1].startswith("K"))
    except (ValueError, IndexError):
        return None
    if not keys or keys[0] != 0 or len(frame_at) != len(times):
        return None
    starts = [0]
    for key in keys[1:]:
        if key - starts[-1] >= len(times) / pieces:
            starts.append(key)
    # A quarter of a frame past the key frame: the seek lands on the key frame at or before it.
    return [(a, b, times[a] + 0.25 / rate) for a, b in zip(starts, starts[1:] + [len(times)])]


def judging_filter(threads=None):
    """The filter that makes the small grey copy a frame is judged on."""
    scale = f"scale={PROBE_WIDTH}:{PROBE_HEIGHT}:flags=area"
    if threads:
        scale += f":threads={threads}"
    return f"{scale},format=gray"


def probe_command(video, threads=None, seek=None, frames=None):
    command = ["ffmpeg", "-v", "error", "-nostdin"]
    if threads:
        command += ["-threads", str(threads), "-filter_threads", str(threads)]
    if seek is not None:
        command += ["-noaccurate_seek", "-ss", f"{seek:.6f}"]
    command += ["-i", video, "-an"]
    if frames is not None:
        command += ["-frames:v", str(frames)]
    return command + ["-vf", judging_filter(threads), "-f", "rawvideo", "-"]


def frame_score(block):
    """(mean brightness, brightest byte) of one frame of the grey copy; the mean as a sum."""
    return sum(block), max(block)


def grey_copy_scores(path):
    """The score of every frame of a grey copy written to a file, read a frame at a time: a
    piece of a long render holds hours of them."""
    size = PROBE_WIDTH * PROBE_HEIGHT
    scores = []
    with open(path, "rb") as copy:
        for frame in iter(lambda: copy.read(size), b""):
            if len(frame) < size:
                raise SheetError(f"{path} holds a part of a frame")
            scores.append(frame_score(frame))
    return scores


def streamed_scores(video, command, counted):
    """(mean brightness, brightest byte) of each frame the command writes; counted() after each."""
    size = PROBE_WIDTH * PROBE_HEIGHT
    scores = []
    with subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE) as decoder:
        while True:
            block = decoder.stdout.read(size)
            if len(block) < size:
                break
            scores.append(frame_score(block))
            counted()
        error = decoder.stderr.read().decode(errors="replace").strip()
    if decoder.returncode != 0:
        raise SheetError(f"cannot decode {video}: {error.splitlines()[-1] if error else 'ffmpeg failed'}")
    return scores


def frame_scores(video, rate, progress=None):
    """For every frame, (its mean brightness, its brightest byte), from a small grey copy."""
    judged = [0]

    def counted():
        judged[0] += 1
        if progress and judged[0] % 600 == 0:
            progress(judged[0])

    pieces = key_frame_pieces(video, rate, DECODERS)
    if pieces and len(pieces) > 1:
        with concurrent.futures.ThreadPoolExecutor(len(pieces)) as pool:
            decoded = [pool.submit(streamed_scores, video, probe_command(video, 1, at, end - first), counted)
                       for first, end, at in pieces]
            parts = [piece.result() for piece in decoded]
        # A container whose seeks are not exact gives other frames: then it is read whole.
        if all(len(part) == end - first for part, (first, end, _) in zip(parts, pieces)):
            return [score for part in parts for score in part]
        judged[0] = 0
    scores = streamed_scores(video, probe_command(video), counted)
    if not scores:
        raise SheetError(f"{video} has no frames")
    return scores


def time_label(seconds, decimals=1):
    """m:ss.s (with the given decimals), as a person reads a position in a track; a half rounds
    up. Exact for a Fraction."""
    scale = 10 ** decimals
    units = math.floor(seconds * scale + 0.5)
    whole = units // scale
    fraction = f".{units % scale:0{decimals}d}" if decimals else ""
    return f"{whole // 60}:{whole % 60:02d}{fraction}"


def distinct_labels(times):
    """The labels of the times with the fewest decimals (at least one) that tell them apart."""
    for decimals in range(1, 7):
        labels = [time_label(seconds, decimals) for seconds in times]
        if len(set(labels)) == len(labels):
            break
    return labels


def choose_tiles(scores, tiles, first_frame, fps):
    """The frame of each equal stretch to show, labelled with its time in the track: the video's
    frame n is the track's frame first_frame + n."""
    chosen, times = [], []
    for first, end in stretches(len(scores), tiles):
        frame = brightest_frame(scores, first, end)
        black = all(scores[n][1] <= BLACK_LEVEL for n in range(first, end))
        times.append(Fraction(first_frame + frame) / Fraction(fps))
        chosen.append(Tile(first, end, frame, float(times[-1]), "", black))
    for tile, label in zip(chosen, distinct_labels(times)):
        tile.label = label
    return chosen


def brightest_frame_of(video):
    """The frame of the whole video that a sheet of one tile shows."""
    stream = video_stream(video)
    return choose_tiles(frame_scores(video, stream.rate), 1, 0, stream.rate)[0].frame


def seek_options(video, stream, frame, threads=1):
    """ffmpeg's input options that decode the video from the key frame before frame and give
    frame first, by threads decoding threads."""
    # Half a frame early, so that rounding of the seek cannot pass the frame wanted.
    at = max(0.0, stream.start + (frame - 0.5) / stream.rate)
    return ["-threads", str(threads), "-ss", f"{at:.6f}", "-i", video]


# Decoding threads where they pay: at 3840x2160 four take half the wall of one for about its CPU,
# where a thread a core starts too slowly for a frame near its key frame.
THREADED_DECODE = 4

# A tile's frame at its size, as a PNG holds it.
TILE_FILTER = f"scale={TILE_WIDTH}:-2,format=rgb24"


@dataclass
class Untaken:
    """A tile's frame not taken before the sheet: its ffmpeg decodes it from the video itself."""
    video: str
    stream: VideoStream
    frame: int


def take_frame(video, stream, frame, path, threads=1):
    """One frame at tile size, decoded from the key frame before it by threads decoding threads;
    returns the picture's path."""
    run(["ffmpeg", "-v", "error", "-nostdin", "-y"] + seek_options(video, stream, frame, threads) +
        ["-an", "-frames:v", "1", "-vf", TILE_FILTER, "-f", "image2", "-c:v", "png", path],
        f"cannot read frame {frame} of {video}")
    if not os.path.isfile(path):
        raise SheetError(f"cannot read frame {frame} of {video}: the seek found no frame")
    return path


def draw_sheet(chosen, pictures, sheet_path, video):
    """The chosen frames' pictures (a PNG's path, or an Untaken frame), labelled, tiled row by
    row."""
    columns = math.ceil(math.sqrt(len(chosen)))
    rows = math.ceil(len(chosen) / columns)
    font = f"fontfile={FONT}:" if os.path.exists(FONT) else ""
    inputs, labelled = [], []
    for index, (tile, picture) in enumerate(zip(chosen, pictures)):
        if isinstance(picture, Untaken):
            # The frame decoded here rather than by an ffmpeg of its own (a tenth of a second
            # to start) while the sheet waits, threaded: the render's last piece has ended and
            # the cores are free.
            inputs += seek_options(picture.video, picture.stream, picture.frame, THREADED_DECODE)
            # As a PNG's picture comes back: without the video's colour tags, which the sheet
            # would otherwise carry.
            source = f"[{index}:v]{TILE_FILTER},setparams=color_primaries=unknown:color_trc=unknown,trim=end_frame=1,"
        else:
            inputs += ["-i", picture]
            source = f"[{index}]"
        labelled.append(f"{source}drawtext={font}text='{tile.label.replace(':', chr(92) + ':')}':fontsize=18:"
                        f"fontcolor=white:box=1:boxcolor=black@0.6:boxborderw=3:x=6:y=h-th-8[t{index}]")
    tiles = "".join(f"[t{index}]" for index in range(len(chosen)))
    graph = ";".join(labelled) + f";{tiles}concat=n={len(chosen)}:v=1:a=0,tile={columns}x{rows}:padding=4:color=gray"
    partial = sheet_path + ".partial"
    try:
        run(["ffmpeg", "-v", "error", "-nostdin", "-y", *inputs, "-filter_complex", graph, "-frames:v", "1",
             "-f", "image2", "-c:v", "png", partial], f"cannot draw the sheet of {video}")
        os.replace(partial, sheet_path)
    finally:
        if os.path.exists(partial):
            os.remove(partial)


def take_threads(pixels):
    """Decoding threads for a take while a render still draws. At 1280x720 four threads cost half
    as much CPU again as one, for a quarter off the take; at 3840x2160 about the same CPU, for
    half the take, and the takes of the last pieces to end are what the sheet waits for."""
    return THREADED_DECODE if pixels >= 3840 * 2160 // 2 else 1


class TilesAsJudged:
    """A sheet whose tiles are taken while the video is still being made, in runs of frames each
    in a file of its own (a render's pieces). As each run is judged, the brightest frame of its
    part of each stretch it meets is taken from its file by a worker of pool, unless a frame of
    that stretch judged before is brighter: the stretch's own brightest frame is then taken by
    the time its last run is in, and the sheet is only drawn after the last run, whose frames
    its own ffmpeg decodes (an ffmpeg more would only add its start to the wait). A with-block:
    leaving it drops the takes not begun and waits for those under way. rate: the frames a second
    of the runs; pixels: of each of their frames."""

    def __init__(self, count, tiles, folder, pool, rate, pixels=0):
        self.count, self.tiles, self.folder, self.pool = count, tiles, folder, pool
        self.take_threads = take_threads(pixels)
        # Each run's file holds its video stream alone: its frames start where the file does,
        # which is where a seek counts from, and probing each file would only say so.
        self.stream = VideoStream(rate, 0.0)
        self.stretches = stretches(count, tiles)
        self.scores, self.files, self.taken, self.best = {}, [], {}, {}

    def __enter__(self):
        return self

    def __exit__(self, *failure):
        for take in self.taken.values():
            take.cancel()
        for take in self.taken.values():
            if not take.cancelled():
                take.exception()

    def judged(self, first, scores, path):
        """The scores of the video's frames from first on, which the file at path holds from its
        own first frame."""
        end = first + len(scores)
        self.scores.update((first + n, score) for n, score in enumerate(scores))
        self.files.append((first, end, path))
        last = len(self.scores) == self.count  # the sheet is drawn next: it decodes them itself
        for a, b in self.stretches:
            if max(a, first) >= min(b, end):
                continue
            frame = brightest_frame(self.scores, a, b, range(max(a, first), min(b, end)))
            best = self.best.get((a, b))
            if best is None or brightness_order(self.scores, a, b)(frame) > brightness_order(self.scores, a, b)(best):
                self.best[(a, b)] = frame
                if not last:
                    self.take_once(frame)

    def take_once(self, frame):
        if frame not in self.taken:
            self.taken[frame] = self.pool.submit(self.take, frame)
        return self.taken[frame]

    def untaken(self, frame):
        start, _, path = next(f for f in self.files if f[0] <= frame < f[1])
        return Untaken(path, self.stream, frame - start)

    def take(self, frame):
        frame_of = self.untaken(frame)
        return take_frame(frame_of.video, frame_of.stream, frame_of.frame, os.path.join(self.folder, f"{frame:08d}.png"),
                          self.take_threads)

    def draw(self, sheet_path, first_frame, fps, video):
        """Writes the sheet once every frame is judged and returns its tiles, in order."""
        if len(self.scores) != self.count:
            raise SheetError(f"{video}: {self.count - len(self.scores)} frames were never judged")
        chosen = choose_tiles([self.scores[n] for n in range(self.count)], self.tiles, first_frame, fps)
        draw_sheet(chosen, [self.taken[tile.frame].result() if tile.frame in self.taken else self.untaken(tile.frame)
                            for tile in chosen], sheet_path, video)
        return chosen


def make_sheet(video_path, sheet_path, tiles=16, progress=None, first_frame=0, fps=None, scores=None):
    """Writes the sheet and returns its tiles, in order. The video's first frame is the track's
    frame first_frame, at fps frames a second (the video's own rate when not given). scores, when
    given, are every frame's, as frame_score judges them: the video is then not decoded for them."""
    if not os.path.isfile(video_path):
        raise SheetError(f"video {video_path} does not exist")
    if scores is not None and not scores:
        raise SheetError(f"{video_path} has no frames judged")
    stream = video_stream(video_path)
    if scores is None:
        scores = frame_scores(video_path, stream.rate, progress)
    chosen = choose_tiles(scores, tiles, first_frame, fps or stream.rate)
    with tempfile.TemporaryDirectory(prefix="contact-sheet-") as folder, \
            concurrent.futures.ThreadPoolExecutor(DECODERS) as pool:
        taken = {}
        for tile in chosen:
            if tile.frame not in taken:
                taken[tile.frame] = pool.submit(take_frame, video_path, stream, tile.frame,
                                                os.path.join(folder, f"{tile.frame:08d}.png"))
        draw_sheet(chosen, [taken[tile.frame].result() for tile in chosen], sheet_path, video_path)
    return chosen


def main(argv):
    parser = argparse.ArgumentParser(description="A contact sheet of the most informative frames of a video.")
    parser.add_argument("video")
    parser.add_argument("sheet")
    parser.add_argument("--tiles", type=int, default=16)
    parser.add_argument("--first-frame", type=int, default=0, help="the track's frame that the video starts at")
    parser.add_argument("--fps", type=float, default=None, help="the track's frames a second (the video's own)")
    options = parser.parse_args(argv)
    if options.tiles < 1 or options.first_frame < 0 or (options.fps is not None and not options.fps > 0):
        parser.error("--tiles and --fps must be above 0, --first-frame 0 or more")
    show = sys.stderr.isatty()

    def progress(frames):
        print(f"\rqv: contact sheet: {frames} frames judged", end="", file=sys.stderr, flush=True)

    try:
        chosen = make_sheet(options.video, options.sheet, options.tiles, progress if show else None,
                            options.first_frame, options.fps)
    except SheetError as error:
        if show:
            print(file=sys.stderr)
        print(f"qv: contact sheet: {error}", file=sys.stderr)
        return 1
    if show:
        print(file=sys.stderr)
    black = [tile.label for tile in chosen if tile.black]
    if black:
        print(f"qv: contact sheet: black throughout their stretch: {', '.join(black)}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
