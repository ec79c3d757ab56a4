#!/usr/bin/env python3
"""./qv render and ./qv demo: a render cut into pieces of frames, each drawn by its own qvhost
process and encoded by its own ffmpeg, taken from one queue by as many processes as there are
jobs, then joined in order without re-encoding. The options and the run are here; the sounds
are render_sounds', the plan of pieces render_plan's, the processes and joins render_encode's. Run by ./qv inside the environment it sets up
(WINEPREFIX, DISPLAY, a running wineserver); with `--check` it checks only what it alone knows
(output folders, ffmpeg, the sound files ffmpeg must read), before anything is built. What
qvhost knows (sizes, rates, frame ranges, the DLL, a WAV file) qvhost judges: `render --check`.
"""
import argparse
import concurrent.futures
import json
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qvnames  # noqa: E402
import render_plan  # noqa: E402
from qvrunner import (BadCommandLine, CommandLineParser, Problem, main_guard, number_option, signals_held,  # noqa: E402
                      work_folder)
from render_encode import (PRESETS, EncodeSound, RenderChecks, finish_video, hosts_continue, join_raw,  # noqa: E402
                           move_frames, render_pieces, sheets_as_judged)
from render_sounds import as_wav, check_sound, sound_stem, stand_ins, write_demo_track  # noqa: E402

STARTED = time.monotonic()
# A file that each sound's render adds a line of JSON to: the wall seconds of its steps, which
# ./qv bench render sets apart from the wait of the whole command.
PHASES_VARIABLE = "QV_RENDER_PHASES"


# --- Plug-ins -----------------------------------------------------------------------------
def built_plugin(name):
    """One of ours, from this build."""
    return render_plan.known_plugin(name, qvnames.built_dll(name))


def chosen_plugins(value):
    """--plugin's value: a name of ours or a DLL's path (which qvhost judges)."""
    if value is None:
        return [built_plugin(name) for name in qvnames.ALL_PLUGINS]
    dll = qvnames.plugin_dll(value)
    if not dll:
        raise BadCommandLine(qvnames.unknown_plugin(value))
    name = qvnames.plugin_named(value)
    return [built_plugin(name) if name else render_plan.unknown_plugin(os.path.splitext(os.path.basename(dll))[0], dll)]


# --- The command line ---------------------------------------------------------------------
def cores():
    return os.cpu_count() or 1


def available_memory():
    """The bytes the machine can give without swapping, or None where it does not say."""
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) * 1024
    except (OSError, ValueError, IndexError):
        pass
    return None


def memory_limit():
    """The bytes the environment holds a render to, or None."""
    text = os.environ.get(render_plan.MEMORY_VARIABLE)
    if text is None:
        return None
    if not text.isdigit() or int(text) == 0:
        raise Problem("%s '%s' is not a whole number of MB above 0" % (render_plan.MEMORY_VARIABLE, text))
    return int(text) << 20


def memory_for_render():
    known = [m for m in (available_memory(), memory_limit()) if m is not None]
    return min(known) if known else None


def pieces_beside(slots, plugins, pixels):
    """How many pieces may end their encode beside the slots, their hosts gone on."""
    return render_plan.beside_slots(slots, memory_for_render(), plugins, pixels)


def pieces_at_once(jobs, plugins, pixels):
    """(processes at once, the cores they share): --jobs N's N for both, else a process a core
    as far as the memory holds them, the cores shared out among fewer."""
    if jobs:
        return jobs, jobs
    memory = memory_for_render()
    if memory is None:
        return cores(), cores()
    return render_plan.slots_for(cores(), memory, plugins, pixels), cores()


def preset_value(text):
    if text not in PRESETS:
        raise argparse.ArgumentTypeError("--preset '%s' is not one of %s" % (text, ", ".join(PRESETS)))
    return text


def parser_for(command):
    p = CommandLineParser(prog="./qv " + command, allow_abbrev=False,
               description="Renders %s through the plug-ins into videos with sound and contact sheets, "
                           "in pieces drawn by many qvhost processes at once."
                           % ("sound files" if command == "render" else "the built-in demo track"))
    if command == "render":
        p.add_argument("sounds", nargs="*", metavar="SOUND",
                       help="a sound file (WAV, or anything ffmpeg reads); several are rendered in turn, "
                            "each into OUT/NAME/")
    p.add_argument("--plugin", help="vortane, sallowmere or a DLL's path (default: both)")
    p.add_argument("--out", default=os.path.join(qvnames.ROOT, "out"), help="the videos' folder (default: out/)")
    p.add_argument("--raw", metavar="FILE", help="the frames as RGBA into FILE (- for standard output)")
    p.add_argument("--png", metavar="DIR", help="the frames as PNG files into DIR")
    p.add_argument("--jobs", type=number_option("--jobs", 1, 256), metavar="N",
                   help="pieces drawn at once (default: one a core, as many as the memory holds); each "
                        "process draws piece after piece")
    p.add_argument("--preset", type=preset_value, default="veryfast", metavar="P",
                   help="x264's preset: %s (default: veryfast)" % ", ".join(PRESETS))
    p.add_argument("--check", action="store_true", help="check the files and folders only, and render nothing")
    # qvhost's own options, passed on as they are: qvhost judges them.
    for name, value, text in (("--fps", "N", "frames a second (default 60)"),
                              ("--size", "WxH", "the frames' size (default 1280x720)"),
                              ("--frames", "A-B", "only frames A to B (A- for the rest); the sound is theirs"),
                              ("--background", "AARRGGBB", "the colour behind the plug-in's drawing"),
                              ("--clock-start", "MS", "the plug-in's clock at the first frame")):
        p.add_argument(name, dest="host_" + name[2:].replace("-", "_"), metavar=value, help=text)
    p.add_argument("--inspect", action="store_true", help="draw what the plug-in is given over its picture")
    return p


def parse_options(command, args):
    o = parser_for(command).parse_intermixed_args(args)
    o.command = command
    o.sounds = getattr(o, "sounds", [])
    if command == "render" and not o.sounds:
        raise BadCommandLine("usage: ./qv render SOUND... [--plugin vortane|sallowmere|DLL] [--out DIR] [--fps N] "
                             "[--size WxH] [--frames A-B] [--jobs N] [--preset P] [--raw FILE | --png DIR] "
                             "[--inspect]")
    if o.raw and o.png:
        raise BadCommandLine("--raw and --png both give the frames: choose one")
    # Every piece draws with them; the range of each is its own.
    o.piece_options = []
    for name in ("fps", "size", "background", "clock_start"):
        value = getattr(o, "host_" + name)
        if value is not None:
            o.piece_options += ["--" + name.replace("_", "-"), value]
    if o.inspect:
        o.piece_options.append("--inspect")
    o.host_options = o.piece_options + (["--frames", o.host_frames] if o.host_frames is not None else [])
    return o


# --- What only the Linux side knows -------------------------------------------------------
def check_writable_folder(what, folder):
    """A folder that exists or can be made, and in which files can be written."""
    probe = os.path.abspath(folder)
    while not os.path.exists(probe):
        probe = os.path.dirname(probe)
    if not os.path.isdir(probe):
        raise Problem("%s %s cannot be made: %s is a file" % (what, folder, probe))
    # A read-only file system refuses root too, and says nothing of permissions.
    if os.statvfs(probe).f_flag & os.ST_RDONLY:
        raise Problem("%s %s cannot be written (%s is on a read-only file system)" % (what, folder, probe))
    if not os.access(probe, os.W_OK | os.X_OK):
        raise Problem("%s %s cannot be written (no permission in %s)" % (what, folder, probe))


def check_outputs(o, plugins):
    if (o.raw or o.png) and len(plugins) > 1:
        raise BadCommandLine("--raw and --png give one plug-in's frames: choose it with --plugin")
    if (o.raw or o.png) and len(o.sounds) > 1:
        raise BadCommandLine("--raw and --png give the frames of one sound file")
    if o.raw == "-":  # standard output; the pieces wait in the output folder
        check_writable_folder("output folder", o.out)
    elif o.raw:
        if os.path.isdir(o.raw):
            raise Problem("raw frame file %s is a folder" % o.raw)
        check_writable_folder("the folder of raw frame file", os.path.dirname(os.path.abspath(o.raw)))
    elif o.png:
        if os.path.exists(o.png) and not os.path.isdir(o.png):
            raise Problem("PNG folder %s is a file" % o.png)
        check_writable_folder("PNG folder", o.png)
    else:
        if os.path.exists(o.out) and not os.path.isdir(o.out):
            raise Problem("output folder %s is a file" % o.out)
        check_writable_folder("output folder", o.out)
    for tool in ("ffmpeg", "ffprobe"):
        if not shutil.which(tool):
            raise Problem("%s is not installed (./qv setup installs it)" % tool)
    stems = {}
    for sound in o.sounds if len(o.sounds) > 1 else []:
        stem = sound_stem(sound)
        if stem in stems:
            raise BadCommandLine("%s and %s would both render into %s" % (stems[stem], sound,
                                                                           os.path.join(o.out, stem)))
        stems[stem] = sound


# --- The commands -------------------------------------------------------------------------
def output_parent(o):
    target = o.png or (o.raw if o.raw and o.raw != "-" else None)
    return os.path.dirname(os.path.abspath(target)) if target else os.path.abspath(o.out)


def users_of(o, plugins, sound):
    """The paths of the user's that qvhost's check may name: a DLL given by its path, the sound."""
    return [p for p in (o.plugin if any(plugin.dll == o.plugin for plugin in plugins) else None, sound) if p]


def chosen_slots(o, plugins, plan, checks):
    """Processes at once and the cores they share, said when the memory holds fewer than cores."""
    slots, shared = pieces_at_once(o.jobs, plugins, plan.pixels)
    if slots < shared:
        checks.say_when_checked("%d processes at once, not %d: the memory holds no more at %dx%d"
                                % (slots, shared, plan.width, plan.height))
    return slots, shared


def finish_videos(plugins, jobs, sound_job, plan, out, work, phases, sheets):
    """Every plug-in's video and sheet, side by side (each is mostly one process): (working path,
    final path) of each file."""
    with concurrent.futures.ThreadPoolExecutor(len(plugins)) as pool:
        results = [pool.submit(finish_video, plugin, jobs, sound_job.output, plan, out, work, phases, sheets[plugin])
                   for plugin in plugins]
        return [move for result in results for move in result.result()]


def sound_and_plan(o, plugins, sound, work):
    """The WAV the pieces read, qvhost's plan of the render and its RenderChecks, still judging
    the size and the DLL (for the caller to end). qvhost's checks of the render start at once, on
    the user's file (the built-in demo track without one, beside the demo track's writing): a plan
    from them says that qvhost reads the sound as it is. Refused before their plan, the sound is
    judged on its own, and a sound that had to be converted is checked again as converted."""
    users = users_of(o, plugins, sound)
    checks = RenderChecks(plugins, sound, o.host_options, users)
    try:
        wav = write_demo_track(work) if not sound else sound
        return wav, checks.plans()[0], checks
    except BaseException as problem:
        checks.close()
        # A bad option is said before any work, a conversion among it.
        if not sound or not isinstance(problem, Problem) or isinstance(problem, BadCommandLine):
            raise
        refusal = problem
    wav = as_wav(sound, work)  # the sound's own fault, or its conversion
    if wav == sound:
        raise refusal  # qvhost reads the sound: the refusal is of something else
    checks = RenderChecks(plugins, wav, o.host_options, users, stand_ins(wav, sound))
    try:
        return wav, checks.plans()[0], checks
    except BaseException:
        checks.close()
        raise


def render_sound(o, plugins, sound, out):
    """One sound file (None: the demo track) through the plug-ins; returns the files made."""
    user_paths = [p for p in (sound, o.raw, o.png, o.plugin) if p and p != "-"]
    video = not (o.raw or o.png)
    with work_folder(output_parent(o) if o.raw or o.png else out, ".qv-render-") as work:
        wav, plan, checks = sound_and_plan(o, plugins, sound, work)
        with checks, sheets_as_judged(plugins if video else [], plan, work) as sheets:
            if video and (plan.width, plan.height) != plan.even_size():
                checks.say_when_checked("frames of %dx%d are padded to %dx%d for the video: yuv420p needs even sides"
                                        % ((plan.width, plan.height) + plan.even_size()))
            started = time.monotonic()
            phases = {"planned": started - STARTED}
            sound_job = EncodeSound(plan, wav, work) if video else None
            slots, shared = chosen_slots(o, plugins, plan, checks)
            pieces = render_plan.pieces_of_stretch(plugins, plan.first, plan.last, slots, plan.pixels,
                                                   hosts_continue(o))
            watch, failed = render_pieces(o, pieces, plan, wav, work, user_paths, stand_ins(wav, sound), sound_job,
                                          slots, shared, checks, sheets, pieces_beside(slots, plugins, plan.pixels))
            jobs = watch.jobs
            phases.update(pieces=time.monotonic() - started, slots=slots, replans=watch.replans,
                          spread=watch.spread_of_ends())
            # One plug-in's failure keeps the other's video; frames (--raw, --png) are of one plug-in.
            finished = [plugin for plugin in plugins if plugin.name not in failed]
            if not finished:
                raise next(iter(failed.values()))
            finishing = time.monotonic()
            made = []
            if o.raw:
                join_raw(jobs, o.raw, work)
                made += [o.raw] if o.raw != "-" else []
            elif o.png:
                move_frames(work, o.png)
                made.append(o.png)
            else:
                moves = finish_videos(finished, jobs, sound_job, plan, out, work, phases, sheets)
                if not sound:
                    moves.append((wav, os.path.join(out, "demo-track.wav")))
                with signals_held():
                    for source, final in moves:
                        os.replace(source, final)
                made += [final for _, final in moves]
        phases["finish"] = time.monotonic() - finishing
        seconds = (plan.last - plan.first + 1) / plan.fps
        took = time.monotonic() - started
        phases["render_py"] = time.monotonic() - STARTED
        record_phases(phases)
        frames = (plan.last - plan.first + 1) * len(finished)
        print("qv: %d frame%s (%.1f s of sound) of %d plug-in%s in %.1f s: %.2f times real time"
              % (frames, "s" if frames > 1 else "", seconds, len(finished), "s" if len(finished) > 1 else "",
                 took, seconds / took), file=sys.stderr)
        if made:
            print("qv: done:", file=sys.stderr)
            for path in made:
                print("  " + path, file=sys.stdout if o.raw != "-" else sys.stderr)
        if failed:
            raise next(iter(failed.values()))
    return made


def record_phases(phases):
    path = os.environ.get(PHASES_VARIABLE)
    if path:
        with open(path, "a") as f:
            f.write(json.dumps(phases) + "\n")


def render(o):
    plugins = chosen_plugins(o.plugin)
    check_outputs(o, plugins)
    memory_limit()
    bad = {}
    for sound in o.sounds:
        try:
            check_sound(sound)
        except Problem as problem:
            bad[sound] = problem
    if bad and (len(o.sounds) == 1 or o.check and len(bad) == len(o.sounds)):
        for problem in bad.values():
            print("qv: %s" % problem, file=sys.stderr)
        return 1
    if o.check:
        return 0
    if not o.sounds:
        render_sound(o, plugins, None, o.out)
        return 0
    failed = 0
    for number, sound in enumerate(o.sounds, 1):
        if sound in bad:
            print("qv: %s: skipped" % bad[sound], file=sys.stderr)
            failed += 1
            continue
        out = o.out if len(o.sounds) == 1 else os.path.join(o.out, sound_stem(sound))
        if len(o.sounds) > 1:
            print("qv: %s (%d of %d)" % (sound, number, len(o.sounds)), file=sys.stderr)
        try:
            render_sound(o, plugins, sound, out)
        except BadCommandLine:
            raise
        except Problem as problem:
            if len(o.sounds) == 1:
                raise
            said = str(problem) if sound in str(problem) else "%s: %s" % (sound, problem)
            print("qv: %s: skipped" % said, file=sys.stderr)
            failed += 1
    if failed and len(o.sounds) > 1:
        print("qv: %d of %d sound files failed" % (failed, len(o.sounds)), file=sys.stderr)
    return 1 if failed else 0


def run(argv):
    try:
        if not argv or argv[0] not in ("render", "demo"):
            raise BadCommandLine("usage: render.py render|demo [options]")
        return render(parse_options(argv[0], argv[1:]))
    except BadCommandLine as problem:
        print("qv: %s (%s --help for usage)" % (problem, "./qv " + argv[0] if argv else "render.py"), file=sys.stderr)
        return 2


def main(argv):
    return main_guard(run, argv)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
