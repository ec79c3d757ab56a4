#!/usr/bin/env python3
"""The plan of a render's pieces: how a stretch of frames of each plug-in is cut into pieces,
each drawn by its own qvhost process, and the order the queue hands them out in, so that any
free process takes the next and all end together. Pure: it starts nothing and reads nothing,
so that it can be judged without Wine.
"""

# What a frame costs each plug-in on one core at 1280x720 (drawn, read back, converted and
# encoded by x264 veryfast), and a pre-roll frame's cost. A pre-roll frame is drawn into one
# pixel and never read back: its cost is the same at any size, and at small sizes it is a
# large part of a frame's. Only their ratios and their size against a process's start-up
# steer the plan (docs/measurements.md: the plan's costs). They are the first plan's only:
# a render measures what its pieces take on its own track and machine as they draw, and
# plans what has not started again by that (measured_costs, replan).
# The swing: how far a frame's cost strays from that average along a track, as a share of it
# (a frame costs what the music makes the plug-in draw, which no plan knows).
COSTS = {  # our plug-in's name: (seconds a frame, seconds a pre-roll frame, the swing)
    "Gauge_Vortane": (0.060, 0.0, 0.3),
    "QVP_Sallowmere": (0.061, 0.0008, 0.55),
}
# A plug-in we know nothing of may keep state, so its pieces are given a pre-roll, guessed at
# twice the cost of ours.
UNKNOWN_COSTS = (0.060, 0.0016, 0.55)
# What one more piece costs a slot: its start-up (Wine, the window, the GL context, the
# textures and ffmpeg), with many processes starting against one wineserver.
START_SECONDS = 1.5
REFERENCE_PIXELS = 1280 * 720
# What one piece holds resident at its peak, qvhost and its ffmpeg together, as bytes fixed and
# bytes a pixel of the frame (docs/measurements.md: a piece's memory). A plug-in we know nothing
# of is given the dearer of ours.
PIECE_BYTES = {"Gauge_Vortane": (185 << 20, 110.0), "QVP_Sallowmere": (185 << 20, 110.0)}
# What the render holds beside its pieces: Python, the sound's encode, the wineserver.
RUN_BYTES = 256 << 20
# The memory a render may plan for, in MB, when the machine's own figure is not to be used whole.
MEMORY_VARIABLE = "QV_RENDER_MEMORY_MB"


class Plugin:
    def __init__(self, name, dll, frame_seconds, preroll_seconds, cost_swing, piece_bytes):
        self.name = name          # the video's file name, without .mp4
        self.dll = dll
        self.frame_seconds = frame_seconds      # at REFERENCE_PIXELS; the rest in proportion
        self.preroll_seconds = preroll_seconds
        self.stateful = preroll_seconds > 0     # it carries state from frame to frame
        self.start_seconds = START_SECONDS
        self.cost_swing = cost_swing
        self.piece_bytes = piece_bytes      # (fixed, a pixel)

    def measured(self, costs):
        """Takes the costs a render measured of it (a Costs); what it did not measure stays."""
        if costs.frame_seconds is not None:
            self.frame_seconds = costs.frame_seconds
        if costs.preroll_seconds is not None and self.stateful:
            # However cheap it measured, a pre-roll is never free: the plan must not think it so.
            self.preroll_seconds = max(costs.preroll_seconds, 1e-6)
        if costs.start_seconds is not None:
            self.start_seconds = costs.start_seconds

    def preroll_share(self, scale):
        """A pre-roll frame's cost against a frame's at scale times the reference pixels."""
        return self.preroll_seconds / (self.frame_seconds * scale)


def known_plugin(name, dll):
    """One of ours (a name of qvnames.ALL_PLUGINS), with its measured costs."""
    return Plugin(name, dll, *COSTS[name], PIECE_BYTES[name])


def unknown_plugin(name, dll):
    dearest = max(PIECE_BYTES.values(), key=lambda cost: cost[0] + cost[1] * REFERENCE_PIXELS)
    return Plugin(name, dll, *UNKNOWN_COSTS, dearest)


def piece_bytes(plugins, pixels):
    """What the dearest of these plug-ins' pieces holds resident with frames of this many pixels."""
    return max(fixed + per_pixel * pixels for fixed, per_pixel in (p.piece_bytes for p in plugins))


def slots_for(cores, memory, plugins, pixels):
    """Pieces at once: one a core, as many as memory bytes hold beside the run's own, at least one."""
    return max(1, min(cores, int((memory - RUN_BYTES) // piece_bytes(plugins, pixels))))


def beside_slots(slots, memory, plugins, pixels):
    """Pieces whose frames are all drawn that may still be encoding their last beside slots
    drawing, their hosts gone on to the next: one for every five slots, at least one, as far as
    memory bytes (None: not known) hold them beside the slots'."""
    most = max(1, slots // 5)
    if memory is None:
        return most
    return max(0, min(most, int((memory - RUN_BYTES) // piece_bytes(plugins, pixels)) - slots))


class Piece:
    def __init__(self, plugin, first, last, cost, follows=False):
        self.plugin, self.first, self.last, self.cost = plugin, first, last, cost
        # A part of a chain's piece that its process draws on to after the part before it: no
        # start-up and no pre-roll of its own.
        self.follows = follows

    @property
    def frames(self):
        return self.last - self.first + 1

    @property
    def pre_rolled(self):
        """A stateful plug-in's piece that does not start the track draws the frames before it
        unseen first."""
        return self.plugin.stateful and self.first > 0


def piece_cost(plugin, first, count, scale, drawn=None, follows=False):
    """A piece's start-up, its frames (drawn: what they cost in frames of the average, when not
    count) and the pre-roll of the frames before it; of a piece that follows the one before it
    on its process, its frames alone."""
    frames = (count if drawn is None else drawn) * plugin.frame_seconds * scale
    if follows:
        return frames
    preroll = first * plugin.preroll_seconds if first > 0 and plugin.stateful else 0.0
    return plugin.start_seconds + frames + preroll


def guided_sizes(stretches_left, slots, split, least, scale, beside=0.0):
    """Piece sizes for stretches {key: (plugin, frames)}, largest first: each piece takes
    1/(split*slots) of the work left, from the stretch with the most left, down to pieces of
    least CPU-seconds. beside: other work that runs at the same pace alongside."""
    left = {key: frames for key, (_, frames) in stretches_left.items()}
    cost = {key: plugin.frame_seconds * scale for key, (plugin, _) in stretches_left.items()}
    sizes = {key: [] for key in left}
    total = sum(count * cost[key] for key, count in left.items())
    while any(left.values()):
        work_left = sum(count * cost[key] for key, count in left.items())
        key = max(left, key=lambda k: left[k] * cost[k])
        target = max(least, work_left * (1 + beside / total) / (slots * split))
        count = max(1, min(left[key], round(target / cost[key])))
        if left[key] - count < count / 2:  # no crumb after it
            count = left[key]
        sizes[key].append(count)
        left[key] -= count
    return sizes


def smallest_first(plugin, first, sizes, scale):
    """Pieces along a stretch, smallest first: the small pieces run last, and a stateful
    plug-in's then have the shortest pre-rolls."""
    pieces, at = [], first
    for count in sorted(sizes):
        pieces.append(Piece(plugin, at, at + count - 1, piece_cost(plugin, at, count, scale)))
        at += count
    return pieces


def equal_chain(plugin, first, count, pieces, scale):
    """A stateful plug-in's stretch in pieces of equal cost, pre-roll included: each piece
    shorter than the one before it by its longer pre-roll."""
    last = first + count - 1
    pieces = max(1, min(pieces, count))
    c = plugin.preroll_share(scale)
    q = 1.0 - c
    if q <= 0:  # a frame drawn unseen costs more than one drawn whole (tiny frames): no chain pays
        return [Piece(plugin, first, last, piece_cost(plugin, first, count, scale))]
    # a(k+1) = q a(k) + T with a(0) = first and a(pieces) = last + 1
    qn = q ** pieces
    per_piece = (last + 1 - qn * first) * c / (1 - qn)
    starts = [q ** k * first + per_piece * (1 - q ** k) / c for k in range(pieces)]
    bounds = sorted(set(int(round(s)) for s in starts)) + [last + 1]
    return [Piece(plugin, a, b - 1, piece_cost(plugin, a, b - a, scale)) for a, b in zip(bounds, bounds[1:]) if b > a]


# A chain's piece is drawn by its process in parts, each a share of what is left down to this
# much drawing, so that a slot that comes free early takes the last parts of a slower one's
# (its own process sending the frames up to them unread, at a fraction of a frame's cost).
LEAST_PART_SECONDS, PART_SHARE = 0.5, 1 / 3


def chain_parts(piece, scale):
    """A chain's piece as the parts its process draws one after another: the first keeps its
    start-up and pre-roll, each part is PART_SHARE of what is left, down to LEAST_PART_SECONDS,
    and less than twice that is one part."""
    plugin = piece.plugin
    least = max(1, round(LEAST_PART_SECONDS / (plugin.frame_seconds * scale)))
    parts, at, left = [], piece.first, piece.frames
    while left:
        count = left if left < 2 * least else max(least, round(left * PART_SHARE))
        follows = bool(parts)
        parts.append(Piece(plugin, at, at + count - 1, piece_cost(plugin, at, count, scale, follows=follows), follows))
        at, left = at + count, left - count
    return parts


def candidate_plans(stretches, slots, scale, continuing=False):
    """Queues of pieces at a few granularities: finer pieces even out the tail, but each costs
    a start-up and, for a plug-in with state, a pre-roll. A stateful plug-in's stretch may also
    end in a chain of equal pieces (few pre-rolls), its start cut like the others' (short
    pre-rolls) for the tail; continuing: each process draws on from piece to piece, and a
    chain's pieces are drawn in parts (chain_parts)."""
    def work(plugin, count):
        return count * plugin.frame_seconds * scale
    total = sum(work(p, count) for p, _, count in stretches)
    fronts = (1.0, 0.5, 0.25, 0.0) if any(p.stateful for p, _, _ in stretches) else (1.0,)
    for split in (1, 2, 3, 4, 6):
        for least in (0.5, 1.0, 2.0, 4.0):
            for front in fronts:
                cut, chains = {}, []
                for key, (p, first, count) in enumerate(stretches):
                    head = round(count * front) if p.stateful else count
                    if head:
                        cut[key] = (p, first, head)
                    if head < count:
                        chains.append((p, first + head, count - head))
                chained = sum(work(p, count) for p, _, count in chains)
                sizes = guided_sizes({key: (p, n) for key, (p, _, n) in cut.items()}, slots, split, least, scale,
                                     chained) if cut else {}
                guided = [piece for key, (p, first, _) in cut.items()
                          for piece in smallest_first(p, first, sizes[key], scale)]
                for per_slot in (1, 2) if chains else (1,):
                    chain = [piece for p, first, count in chains for piece in
                             equal_chain(p, first, count, max(1, round(per_slot * slots * work(p, count) / total)),
                                         scale)]
                    yield guided + ([part for piece in chain for part in chain_parts(piece, scale)]
                                    if continuing else chain)


def piece_ends(pieces, slots, actual=lambda piece: piece.cost, busy=()):
    """When each piece ends if each, in order, goes to the slot that is free first and takes
    actual(piece) there; busy: how long each of some slots is still taken by a piece under way."""
    free, ends = list(busy)[:slots] + [0.0] * max(0, slots - len(busy)), []
    for piece in pieces:
        at = free.index(min(free))
        free[at] += actual(piece)
        ends.append(free[at])
    return ends


def simulated_end(pieces, slots, actual=lambda piece: piece.cost, busy=()):
    """When the queue ends, the pieces under way included."""
    return max(piece_ends(pieces, slots, actual, busy) + list(busy), default=0.0)


# The ways a frame's cost may change along a stretch, by as much as the plug-in's swing:
# each as its integral from the stretch's start, x the share of the stretch, a the swing.
COST_PROFILES = [
    lambda x, a: x,                                   # even
    lambda x, a: x + a * (x * x - x),                 # rising from 1 - a to 1 + a
    lambda x, a: x - a * (x * x - x),                 # falling from 1 + a to 1 - a
    lambda x, a: x * (1 - a * 3 / 7) + a * (10 / 7) * min(max(x - 0.35, 0.0), 0.3),  # 1 + a in the middle
]


def with_profile(profile, stretches, scale):
    """A piece's cost were its frames to cost as profile says at their place in the stretch."""
    def actual(piece):
        first, count = next((first, count) for p, first, count in stretches
                            if p is piece.plugin and first <= piece.first < first + count)
        a = piece.plugin.cost_swing
        drawn = count * (profile((piece.last + 1 - first) / count, a) - profile((piece.first - first) / count, a))
        return piece_cost(piece.plugin, piece.first, piece.frames, scale, drawn, piece.follows)
    return actual


def in_step(plan):
    """The plan's queue: each plug-in's pieces largest first, the plug-ins taken in step (by
    the share of its own work before each piece), so that they end together on the smallest."""
    totals, before, keyed = {}, {}, []
    for piece in plan:
        totals[piece.plugin] = totals.get(piece.plugin, 0.0) + piece.cost
    for piece in sorted(plan, key=lambda piece: -piece.cost):
        done = before.get(piece.plugin, 0.0)
        keyed.append((done / totals[piece.plugin], -piece.cost, piece))
        before[piece.plugin] = done + piece.cost
    return [piece for _, _, piece in sorted(keyed, key=lambda k: k[:2])]


def shared_end(plan, slots, actual, busy=()):
    """When the queue ends on a machine whose cores other work shares as well: half its own
    end, half its CPU time over the slots. Judged by its own end alone, a plan that ends a
    little earlier by many more pre-rolls loses as soon as the cores are busy."""
    return (simulated_end(plan, slots, actual, busy) + (sum(actual(piece) for piece in plan) + sum(busy)) / slots) / 2


def plan_pieces(stretches, slots, pixels=REFERENCE_PIXELS, busy=(), continuing=False):
    """The queue of pieces for stretches [(plugin, first, count)] (a plug-in may have several):
    of the candidate plans, the one that ends earliest on the average of the cost profiles
    (judged by the worst of them instead, a plug-in alone is cut into more pieces than pays).
    busy: how long each of some slots is still taken by a piece under way; continuing: as
    candidate_plans."""
    scale = pixels / REFERENCE_PIXELS
    actuals = [with_profile(profile, stretches, scale) for profile in COST_PROFILES]
    best = None
    for plan in candidate_plans(stretches, slots, scale, continuing):
        plan = in_step(plan)
        end = sum(shared_end(plan, slots, actual, busy) for actual in actuals) / len(actuals)
        if best is None or end < best[0]:
            best = (end, plan)
    return best[1]


def pieces_of_stretch(plugins, first, last, slots, pixels, continuing=False):
    """The pieces of frames first to last of every plug-in, in the order the queue hands them
    out; continuing: as candidate_plans."""
    return plan_pieces([(plugin, first, last - first + 1) for plugin in plugins], slots, pixels, continuing=continuing)


# --- Measured as the render goes ------------------------------------------------------------
class Costs:
    """What a render measured of one plug-in: seconds a frame at REFERENCE_PIXELS, a pre-roll
    frame, a process's own start and end beside them; None where it has not yet seen enough to
    say."""

    def __init__(self, frame_seconds=None, preroll_seconds=None, start_seconds=None):
        self.frame_seconds, self.preroll_seconds, self.start_seconds = frame_seconds, preroll_seconds, start_seconds


class PieceTimes:
    """What one piece's process has said of itself (qvhost render --times), against the
    render's clock: when it started, when its pre-roll or frames began, and the totals so far."""

    def __init__(self, started, warm=False):
        self.started = started
        self.warm = warm                # its processes had started before it
        self.began = None               # when its pre-roll, or else its first frame, began
        self.preroll = None             # (frames, seconds)
        self.drawn = (0, 0.0)           # (frames, seconds) since its first frame began
        self.first = None               # (frames, seconds) of its first report of frames
        self.ended = None               # when its process was seen to have ended
        self.before = (0, 0.0)          # (frames, seconds) of its ranges before the one drawing

    def said(self, what, frames, seconds, at):
        """A line read at time at: what ("pre-roll" or "drawn") took seconds for frames, of the
        range its process draws now."""
        if self.began is None:
            self.began = at - seconds
        if what == "pre-roll":
            # Of the piece's first range: a range joined to it later follows with nothing unread.
            self.preroll = self.preroll or (frames, seconds)
        else:
            self.drawn = (self.before[0] + frames, self.before[1] + seconds)
            self.first = self.first or self.drawn

    def next_range(self):
        """Its process has begun the next range of the piece (a part joined to it)."""
        self.before = self.drawn

    @property
    def overhead(self):
        """Of a piece that has ended, the seconds its process took beside its pre-roll and its
        frames: its start (Wine, the window, the context, the textures) and its end."""
        if self.ended is None:
            return None
        return self.ended - self.started - self.drawn[1] - (self.preroll[1] if self.preroll else 0.0)

    @property
    def steady(self):
        """(frames, seconds) since its first report of frames: a process's first frame also
        pays for what the rasterizer and the plug-in set up once."""
        return (self.drawn[0] - self.first[0], self.drawn[1] - self.first[1]) if self.first else (0, 0.0)


# Seen less than this of a plug-in's frames (or its pre-roll), summed over its pieces, its cost
# is still the plan's guess.
LEAST_MEASURED_SECONDS = 2.0


def measured_costs(times, scale):
    """A plug-in's Costs from the PieceTimes of its pieces, frames of scale times the reference
    pixels: the frames' and the pre-roll's totals over every piece, and the median overhead of
    the pieces that have ended: of those that started on processes started before them, once
    there are any, as the pieces to come will (the first of each slot started its own)."""
    frames, seconds = sum(t.steady[0] for t in times), sum(t.steady[1] for t in times)
    rolled = [t.preroll for t in times if t.preroll and t.preroll[0] > 0]
    rolled_frames, rolled_seconds = sum(f for f, _ in rolled), sum(s for _, s in rolled)
    ended = [t for t in times if t.overhead is not None]
    starts = sorted(t.overhead for t in ([t for t in ended if t.warm] or ended))
    return Costs(seconds / frames / scale if frames and seconds >= LEAST_MEASURED_SECONDS else None,
                 rolled_seconds / rolled_frames if rolled_frames and rolled_seconds >= LEAST_MEASURED_SECONDS else None,
                 max(0.0, starts[len(starts) // 2]) if starts else None)


def time_left(piece, times, now, scale):
    """How long a piece under way still takes: at its own pace once it has drawn a second's
    worth (a frame's cost follows the music at its place), else at its plug-in's costs as
    they now stand."""
    plugin = piece.plugin
    frames, seconds = times.steady
    if seconds >= 1.0 and frames:
        return (piece.frames - times.drawn[0]) * seconds / frames
    if times.began is not None and times.drawn[0] > 0:
        return (piece.frames - times.drawn[0]) * plugin.frame_seconds * scale
    return max(0.0, piece_cost(plugin, piece.first, piece.frames, scale, follows=piece.follows) -
               (now - times.started))


def stretches_of(pieces):
    """The stretches [(plugin, first, count)] that pieces cover, each run of adjacent frames of
    a plug-in one stretch."""
    stretches = []
    for piece in sorted(pieces, key=lambda piece: (piece.plugin.name, piece.first)):
        if stretches and stretches[-1][0] is piece.plugin and sum(stretches[-1][1:]) == piece.first:
            plugin, first, count = stretches[-1]
            stretches[-1] = (plugin, first, count + piece.frames)
        else:
            stretches.append((piece.plugin, piece.first, piece.frames))
    return stretches


def replan(waiting, busy, slots, pixels):
    """The queue for the frames of the pieces that have not started, by the plug-ins' costs as
    they now stand, beside the pieces under way (busy: how long each still takes)."""
    return plan_pieces(stretches_of(waiting), slots, pixels, busy)
