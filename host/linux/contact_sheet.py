"""The contact sheet of a video: sixteen of its frames, four by four, in one PNG."""
import os
import subprocess


class SheetProblem(Exception):
    pass


def video_frames(video):
    result = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets",
                             "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", video],
                            capture_output=True, text=True)
    if result.returncode != 0 or not result.stdout.strip().isdigit():
        raise SheetProblem("cannot count the frames of %s" % video)
    return int(result.stdout.strip())


def make_sheet(video, sheet):
    """Sixteen frames spread evenly over the whole video, each from the middle of its sixteenth."""
    step = max(1, video_frames(video) // 16)
    partial = sheet + ".partial"
    result = subprocess.run(["ffmpeg", "-loglevel", "error", "-nostdin", "-y", "-i", video, "-vf",
                             "select='not(mod(n+%d,%d))',scale=320:-2,tile=4x4:padding=4:color=gray" % (step // 2, step),
                             "-frames:v", "1", "-fps_mode", "vfr", "-f", "image2", "-c:v", "png", partial],
                            capture_output=True, text=True)
    if result.returncode != 0:
        if os.path.exists(partial):
            os.remove(partial)
        raise SheetProblem("cannot make the contact sheet of %s" % video)
    os.replace(partial, sheet)
