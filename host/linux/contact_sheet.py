#!/usr/bin/env python3
"""A contact sheet of a video: one tile for each equal stretch of it, showing the stretch's
most informative frame (the brightest one, for scenes drawn as light on black), labelled with
the frame's time. A tile is black only when every frame of its stretch is black.

    python3 host/linux/contact_sheet.py VIDEO SHEET.png [--tiles N]
"""
import argparse
import json
import math
import os
import subprocess
import sys
import tempfile
from dataclasses import dataclass

TILE_WIDTH = 320
# Frames are judged at this size: small enough to read a long video quickly, large enough
# that a thin bright line still shows in the average of its block.
PROBE_WIDTH, PROBE_HEIGHT = 96, 54
# The largest byte of a frame that counts as black: compression leaves a little noise.
BLACK_LEVEL = 24
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf"


class SheetError(Exception):
    pass


@dataclass
class Tile:
    first_frame: int  # the stretch, [first_frame, end_frame)
    end_frame: int
    frame: int        # the frame shown
    seconds: float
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


def frame_rate(video):
    """Frames per second of the first video stream."""
    out = run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=r_frame_rate",
               "-of", "json", video], f"cannot read {video}")
    streams = json.loads(out).get("streams", [])
    if not streams:
        raise SheetError(f"{video} has no video stream")
    numerator, _, denominator = streams[0]["r_frame_rate"].partition("/")
    rate = float(numerator) / float(denominator or 1)
    if not rate > 0:
        raise SheetError(f"{video} gives no frame rate")
    return rate


def frame_scores(video, progress=None):
    """For every frame, (its mean brightness, its brightest byte), from a small grey copy."""
    size = PROBE_WIDTH * PROBE_HEIGHT
    command = ["ffmpeg", "-v", "error", "-nostdin", "-i", video, "-an",
               "-vf", f"scale={PROBE_WIDTH}:{PROBE_HEIGHT}:flags=area,format=gray",
               "-f", "rawvideo", "-"]
    scores = []
    with subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE) as decoder:
        while True:
            block = decoder.stdout.read(size)
            if len(block) < size:
                break
            scores.append((sum(block), max(block)))
            if progress and len(scores) % 600 == 0:
                progress(len(scores))
        error = decoder.stderr.read().decode(errors="replace").strip()
    if decoder.returncode != 0:
        raise SheetError(f"cannot decode {video}: {error.splitlines()[-1] if error else 'ffmpeg failed'}")
    if not scores:
        raise SheetError(f"{video} has no frames")
    return scores


def time_label(seconds):
    """m:ss.s, as a person reads a position in a track."""
    tenths = int(round(seconds * 10))
    return f"{tenths // 600}:{tenths // 10 % 60:02d}.{tenths % 10}"


def choose_tiles(scores, rate, tiles):
    """The frame of each equal stretch to show: the brightest, the middle one among equals."""
    count = len(scores)
    tiles = max(1, min(tiles, count))
    chosen = []
    for i in range(tiles):
        first, end = i * count // tiles, (i + 1) * count // tiles
        middle = (first + end - 1) / 2
        frame = max(range(first, end), key=lambda n: (scores[n][0], -abs(n - middle)))
        black = all(scores[n][1] <= BLACK_LEVEL for n in range(first, end))
        chosen.append(Tile(first, end, frame, frame / rate, time_label(frame / rate), black))
    return chosen


def draw_sheet(video, chosen, sheet_path):
    """The chosen frames, scaled to the tile width and labelled, tiled row by row."""
    columns = math.ceil(math.sqrt(len(chosen)))
    rows = math.ceil(len(chosen) / columns)
    select = "+".join(f"eq(n,{tile.frame})" for tile in chosen)
    font = f"fontfile={FONT}:" if os.path.exists(FONT) else ""
    partial = sheet_path + ".partial"
    with tempfile.TemporaryDirectory(prefix="contact-sheet-") as folder:
        frames = os.path.join(folder, "%02d.png")
        run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-i", video, "-an", "-vf",
             f"select='{select}',scale={TILE_WIDTH}:-2", "-fps_mode", "passthrough", "-f", "image2", frames],
            f"cannot read the frames of {video}")
        inputs, labelled = [], []
        for index, tile in enumerate(chosen):
            inputs += ["-i", frames % (index + 1)]
            labelled.append(f"[{index}]drawtext={font}text='{tile.label.replace(':', chr(92) + ':')}':fontsize=18:"
                            f"fontcolor=white:box=1:boxcolor=black@0.6:boxborderw=3:x=6:y=h-th-8[t{index}]")
        tiles = "".join(f"[t{index}]" for index in range(len(chosen)))
        graph = ";".join(labelled) + f";{tiles}concat=n={len(chosen)}:v=1:a=0,tile={columns}x{rows}:padding=4:color=gray"
        try:
            run(["ffmpeg", "-v", "error", "-nostdin", "-y", *inputs, "-filter_complex", graph, "-frames:v", "1",
                 "-f", "image2", "-c:v", "png", partial], f"cannot draw the sheet of {video}")
            os.replace(partial, sheet_path)
        finally:
            if os.path.exists(partial):
                os.remove(partial)


def make_sheet(video_path, sheet_path, tiles=16, progress=None):
    """Writes the sheet and returns its tiles, in order."""
    if not os.path.isfile(video_path):
        raise SheetError(f"video {video_path} does not exist")
    rate = frame_rate(video_path)
    chosen = choose_tiles(frame_scores(video_path, progress), rate, tiles)
    draw_sheet(video_path, chosen, sheet_path)
    return chosen


def main(argv):
    parser = argparse.ArgumentParser(description="A contact sheet of the most informative frames of a video.")
    parser.add_argument("video")
    parser.add_argument("sheet")
    parser.add_argument("--tiles", type=int, default=16)
    options = parser.parse_args(argv)
    show = sys.stderr.isatty()

    def progress(frames):
        print(f"\rqv: contact sheet: {frames} frames read", end="", file=sys.stderr, flush=True)

    try:
        chosen = make_sheet(options.video, options.sheet, options.tiles, progress if show else None)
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
