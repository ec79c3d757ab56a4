"""The plan of a render's pieces, judged natively: how stretches of frames are cut and queued,
and when a queue ends, with nothing started (no Wine, no qvhost, no ffmpeg)."""
import os
import sys
import tempfile
import types
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "host", "linux"))
import render_encode  # noqa: E402
import render_plan  # noqa: E402
from render_plan import Piece  # noqa: E402

VORTANE = render_plan.known_plugin("Gauge_Vortane", "Gauge_Vortane.dll")
SALLOWMERE = render_plan.known_plugin("QVP_Sallowmere", "QVP_Sallowmere.dll")


def cost_by_definition(piece, scale=1.0):
    """A piece's start-up, its frames (their cost in proportion to their pixels), and for a
    plug-in with state the frames before it that it draws unseen into one pixel, each at the
    same cost at any size. A part that follows another on its process: its frames alone."""
    plugin = piece.plugin
    if piece.follows:
        return piece.frames * plugin.frame_seconds * scale
    preroll = piece.first * plugin.preroll_seconds if piece.first > 0 else 0.0
    return render_plan.START_SECONDS + piece.frames * plugin.frame_seconds * scale + preroll


def costed(*costs):
    """Pieces of one frame each whose only property that matters is their cost."""
    return [Piece(VORTANE, n, n, cost) for n, cost in enumerate(costs)]


class QueueTests(unittest.TestCase):
    def test_each_piece_ends_on_the_slot_free_first(self):
        cases = [  # costs in queue order, slots, each piece's end worked by hand
            ((3, 2, 2, 1), 2, [3, 2, 4, 4]),   # the third waits for the second's slot, the fourth for the first's
            ((1, 2, 3), 1, [1, 3, 6]),         # one slot: one after another
            ((5,), 3, [5]),                    # more slots than pieces
            ((2, 2, 1, 1), 2, [2, 2, 3, 3]),   # a tie goes to the first slot
            ((1, 4, 1, 1, 1), 2, [1, 4, 2, 3, 4]),
        ]
        for costs, slots, ends in cases:
            with self.subTest(costs=costs, slots=slots):
                pieces = costed(*costs)
                self.assertEqual(render_plan.piece_ends(pieces, slots), ends)
                self.assertEqual(render_plan.simulated_end(pieces, slots), max(ends))

    def test_a_queue_ends_by_the_cost_it_is_given(self):
        pieces = costed(3, 2, 2, 1)
        # Doubled, every end doubles; the last one's own cost counted once more ends it later.
        self.assertEqual(render_plan.piece_ends(pieces, 2, lambda piece: 2 * piece.cost), [6, 4, 8, 8])
        self.assertEqual(render_plan.simulated_end(pieces, 2, lambda piece: piece.cost + (piece.first == 3)), 5)
        self.assertEqual(render_plan.simulated_end([], 4), 0.0)


class PieceTests(unittest.TestCase):
    def test_only_a_stateful_plugins_later_pieces_pre_roll(self):
        unknown = render_plan.unknown_plugin("theirs", "theirs.dll")
        cases = [(VORTANE, 0, False), (VORTANE, 500, False), (SALLOWMERE, 0, False), (SALLOWMERE, 1, True),
                 (unknown, 0, False), (unknown, 40, True)]
        for plugin, first, pre_rolled in cases:
            with self.subTest(plugin=plugin.name, first=first):
                self.assertEqual(Piece(plugin, first, first + 9, 1.0).pre_rolled, pre_rolled)

    def test_a_chain_is_one_piece_where_a_pre_roll_frame_costs_more_than_a_frame(self):
        tiny = 33 * 19 / render_plan.REFERENCE_PIXELS
        self.assertGreater(SALLOWMERE.preroll_share(tiny), 1)
        chain = render_plan.equal_chain(SALLOWMERE, 5, 10, 4, tiny)
        self.assertEqual([(p.first, p.last) for p in chain], [(5, 14)])
        plan = render_plan.plan_pieces([(SALLOWMERE, 0, 10)], 15, 33 * 19)
        self.assertEqual(sorted(n for p in plan for n in range(p.first, p.last + 1)), list(range(10)))

    def test_a_chain_of_a_stateful_stretch_is_pieces_of_equal_cost(self):
        small = 320 * 180 / render_plan.REFERENCE_PIXELS  # where a pre-roll frame weighs most
        for first, count, pieces, scale in [(0, 2160, 15, 1.0), (600, 1000, 5, 1.0), (2000, 160, 4, 1.0),
                                            (0, 36000, 15, small), (1000, 20000, 6, small)]:
            with self.subTest(first=first, count=count, pieces=pieces, scale=scale):
                chain = render_plan.equal_chain(SALLOWMERE, first, count, pieces, scale)
                self.assertEqual([n for p in chain for n in range(p.first, p.last + 1)],
                                 list(range(first, first + count)), "each frame once, in order")
                self.assertEqual(len(chain), pieces)
                costs = [cost_by_definition(p, scale) for p in chain]
                self.assertEqual([p.cost for p in chain], costs)
                # Whole frames: equal within a frame and the pre-roll of one.
                slack = SALLOWMERE.frame_seconds * scale + SALLOWMERE.preroll_seconds
                self.assertLessEqual(max(costs) - min(costs), 2 * slack, costs)


class ChainPartTests(unittest.TestCase):
    def test_a_chains_piece_is_drawn_in_parts_each_a_share_of_what_is_left_down_to_a_second(self):
        for first, count, scale in [(300, 144, 1.0), (0, 43200, 1.0), (5000, 40, 1.0), (10, 7, 1.0), (0, 900, 4.0)]:
            with self.subTest(first=first, count=count, scale=scale):
                least = round(render_plan.LEAST_PART_SECONDS / (SALLOWMERE.frame_seconds * scale))
                piece = Piece(SALLOWMERE, first, first + count - 1, 0.0)
                parts = render_plan.chain_parts(piece, scale)
                self.assertEqual([n for p in parts for n in range(p.first, p.last + 1)],
                                 list(range(first, first + count)), "each frame once, in order")
                self.assertEqual([p.follows for p in parts], [False] + [True] * (len(parts) - 1))
                self.assertEqual([p.cost for p in parts], [cost_by_definition(p, scale) for p in parts])
                left = count
                for part in parts[:-1]:
                    self.assertEqual(part.frames, max(least, round(left * render_plan.PART_SHARE)))
                    left -= part.frames
                self.assertLess(parts[-1].frames, 2 * least)

    def test_a_continuing_plan_queues_each_chains_first_parts_before_any_part_that_follows(self):
        for stretches, slots in [([(SALLOWMERE, 0, 2160)], 15), ([(VORTANE, 0, 2160), (SALLOWMERE, 0, 2160)], 15),
                                 ([(SALLOWMERE, 0, 216000)], 8)]:
            with self.subTest(stretches=[(p.name, a, n) for p, a, n in stretches], slots=slots):
                pieces = render_plan.plan_pieces(stretches, slots, continuing=True)
                for plugin, first, count in stretches:
                    self.assertEqual(sorted(n for p in pieces if p.plugin is plugin for n in range(p.first, p.last + 1)),
                                     list(range(first, first + count)), "each frame once")
                follows = [p.follows for p in pieces if p.plugin is SALLOWMERE]
                self.assertTrue(any(follows), "the chain is drawn in parts")
                self.assertEqual(follows, sorted(follows), "the first parts go first: the slots start on them")


class HostChoiceTests(unittest.TestCase):
    """Which waiting part a process that has come free takes next (render_encode.next_for)."""

    def test_a_free_process_takes_what_follows_it_else_the_part_that_ends_a_run_soonest(self):
        sallowmere = fresh("QVP_Sallowmere")
        frame, unread = sallowmere.frame_seconds, sallowmere.preroll_seconds

        def part(first):
            return types.SimpleNamespace(piece=Piece(sallowmere, first, first + 99, 0.0, True))
        run = [part(50000 + 100 * n) for n in range(4)]
        works = [100 * frame] * 4
        # From 1000 frames before the run, each way of taking it from a part on: the process before
        # the run draws the parts before that one, this one sends 1000 frames and more unread.
        ends = [max(sum(works[:at]), (1000 + 100 * at) * unread + sum(works[at:])) for at in range(4)]
        best = min(range(4), key=lambda at: ends[at])
        gain, taken = render_encode.best_steal(run, 49000, 1.0)
        self.assertIs(taken, run[best])
        self.assertAlmostEqual(gain, sum(works) - ends[best])
        self.assertGreater(50000 * unread, sum(works))
        self.assertEqual(render_encode.best_steal(run, 0, 1.0), (0.0, None),
                         "sending more unread than it would draw is no steal")
        near = part(49000)
        cases = [  # the next frame it sends, what is waiting, what it takes
            (49000, [near] + run, near),        # the part that follows it, before any steal
            (49000, run, run[best]),
            (60000, run, None),                 # all behind it
        ]
        for unsent, waiting, expected in cases:
            with self.subTest(unsent=unsent, waiting=[j.piece.first for j in waiting]):
                reached = [j for j in waiting if j.piece.first >= unsent]
                self.assertIs(render_encode.next_for(sallowmere, unsent, reached, waiting, 1.0), expected)
        vortane = fresh("Gauge_Vortane")
        queue = [types.SimpleNamespace(piece=Piece(vortane, first, first + 9, 1.0)) for first in (500, 20, 900)]
        self.assertIs(render_encode.next_for(vortane, 600, queue, queue, 1.0), queue[0],
                      "a stateless plug-in's host takes the queue's first, behind it or not")


class PlanTests(unittest.TestCase):
    def test_pieces_cover_the_range_once_and_end_together(self):
        cases = [  # stretches (plug-in, first, frames), slots, pixels
            ([(VORTANE, 0, 2160)], 15, None), ([(SALLOWMERE, 0, 2160)], 15, None),
            ([(VORTANE, 0, 2160), (SALLOWMERE, 0, 2160)], 15, None), ([(SALLOWMERE, 600, 100)], 15, None),
            ([(VORTANE, 5, 1)], 8, None), ([(VORTANE, 0, 90), (SALLOWMERE, 0, 90)], 1, None),
            ([(VORTANE, 0, 2160), (SALLOWMERE, 0, 2160)], 4, 320 * 180),
            ([(SALLOWMERE, 0, 7200)], 15, 1920 * 1080),
        ]
        for stretches, slots, pixels in cases:
            with self.subTest(stretches=[(p.name, a, n) for p, a, n in stretches], slots=slots, pixels=pixels):
                scale = (pixels or render_plan.REFERENCE_PIXELS) / render_plan.REFERENCE_PIXELS
                pieces = render_plan.plan_pieces(stretches, slots, *([pixels] if pixels else []))
                for plugin, first, count in stretches:
                    frames = sorted(n for piece in pieces if piece.plugin is plugin
                                    for n in range(piece.first, piece.last + 1))
                    self.assertEqual(frames, list(range(first, first + count)), "each frame once")
                    own = [piece.cost for piece in pieces if piece.plugin is plugin]
                    self.assertEqual(own, sorted(own, reverse=True), "a plug-in's largest pieces go first")
                for piece in pieces:
                    self.assertAlmostEqual(piece.cost, cost_by_definition(piece, scale))
                ends = render_plan.piece_ends(pieces, slots)
                last_end = {piece.plugin: end for piece, end in zip(pieces, ends)}
                costs = [piece.cost for piece in pieces]
                work = sum(costs)
                self.assertLessEqual(max(ends), work / slots + max(costs[-slots:]) + 1e-9,
                                     "no slot is left with more than one of the last pieces to do")
                if len(stretches) > 1 and slots > 1:
                    self.assertLess(abs(last_end[VORTANE] - last_end[SALLOWMERE]), max(costs) / 2,
                                    "the plug-ins end together")
                whole = sum(cost_by_definition(Piece(plugin, first, first + count - 1, 0), scale)
                            for plugin, first, count in stretches)
                self.assertLessEqual(max(ends), whole + 1e-9, "no slower than one process a plug-in")

    def test_a_frames_planned_cost_does_not_grow_with_the_length(self):
        # What a frame costs the slots, start-ups and pre-rolls included, at 15 slots.
        def per_frame(stretches, pixels):
            pieces = render_plan.plan_pieces(stretches, 15, pixels)
            return sum(cost_by_definition(p, pixels / render_plan.REFERENCE_PIXELS) for p in pieces) / \
                sum(count for _, _, count in stretches)
        minutes = 60 * 60  # frames at 60 fps
        for plugins in ([SALLOWMERE], [VORTANE, SALLOWMERE]):
            for pixels in (320 * 180, 1280 * 720):
                with self.subTest(plugins=[p.name for p in plugins], pixels=pixels):
                    costs = [per_frame([(p, 0, length) for p in plugins], pixels)
                             for length in (10 * minutes, 30 * minutes, 180 * minutes)]
                    # Finer plans may cost a little more at one length than the next; never more.
                    self.assertLessEqual(max(costs[1:]), costs[0] * 1.05, costs)
                    self.assertLessEqual(costs[2], costs[1] * 1.05, costs)


def reported(started, *lines, ended=None):
    """A piece's PieceTimes from what its qvhost said: (what, frames, seconds, read at)."""
    times = render_plan.PieceTimes(started)
    for what, frames, seconds, at in lines:
        times.said(what, frames, seconds, at)
    times.ended = ended
    return times


def fresh(name):
    """A plug-in of ours whose costs no test has measured yet."""
    return render_plan.known_plugin(name, name + ".dll")


class MeasuredTests(unittest.TestCase):
    def test_costs_are_the_totals_of_the_reports_once_there_is_enough_of_them(self):
        least = render_plan.LEAST_MEASURED_SECONDS
        steady = [reported(0.0, ("drawn", 1, 0.3, 1.3), ("drawn", 41, 0.3 + least / 2, 9.0)),
                  reported(0.0, ("drawn", 1, 0.2, 1.2), ("drawn", 21, 0.2 + least / 2, 9.0))]
        cases = [  # reports, scale, seconds a frame at the reference pixels (None: not enough)
            # The first report of each (the first frame, which sets up what the rest reuse) is left out.
            (steady, 1.0, least / 60), (steady, 0.25, least / 60 / 0.25),
            (steady[:1], 1.0, None),  # half as much as it takes to say
            ([reported(0.0, ("drawn", 1, 0.3, 1.3))], 1.0, None), ([], 1.0, None),
        ]
        for times, scale, frame_seconds in cases:
            with self.subTest(pieces=len(times), scale=scale):
                measured = render_plan.measured_costs(times, scale)
                if frame_seconds is None:
                    self.assertIsNone(measured.frame_seconds)
                else:
                    self.assertAlmostEqual(measured.frame_seconds, frame_seconds)

    def test_a_pre_roll_and_a_process_of_its_own_are_measured_apart_from_the_frames(self):
        least = render_plan.LEAST_MEASURED_SECONDS
        times = [  # a process's own time: its whole life less its pre-roll and its frames
            reported(1.0, ("pre-roll", 600, least, 3.5), ("drawn", 50, 2.0, 6.0), ended=6.5),
            reported(2.0, ("pre-roll", 400, least / 2, 4.0), ("drawn", 50, 1.0, 5.0), ended=6.0),
            reported(0.0, ("drawn", 50, 1.0, 3.0), ended=4.0),
            reported(0.0, ("drawn", 50, 1.0, 3.0)),  # still under way: nothing of its own yet
        ]
        measured = render_plan.measured_costs(times, 1.0)
        self.assertAlmostEqual(measured.preroll_seconds, 1.5 * least / 1000)
        overheads = [6.5 - 1.0 - 2.0 - least, 6.0 - 2.0 - 1.0 - least / 2, 4.0 - 0.0 - 1.0]
        self.assertAlmostEqual(measured.start_seconds, sorted(overheads)[1])
        self.assertIsNone(render_plan.measured_costs(times[2:], 1.0).preroll_seconds)

    def test_a_measured_plugin_keeps_its_state_and_what_was_not_measured(self):
        plugin = fresh("QVP_Sallowmere")
        guessed = plugin.preroll_seconds
        plugin.measured(render_plan.Costs(frame_seconds=0.2))
        self.assertEqual((plugin.frame_seconds, plugin.preroll_seconds, plugin.start_seconds),
                         (0.2, guessed, render_plan.START_SECONDS))
        plugin.measured(render_plan.Costs(preroll_seconds=0.0, start_seconds=0.7))
        self.assertTrue(plugin.stateful and plugin.preroll_seconds > 0, "a pre-roll measured as free is still drawn")
        self.assertEqual(plugin.start_seconds, 0.7)
        stateless = fresh("Gauge_Vortane")
        stateless.measured(render_plan.Costs(preroll_seconds=0.01))
        self.assertFalse(stateless.stateful)
        self.assertEqual(stateless.preroll_seconds, 0.0)

    def test_a_piece_under_way_has_left_what_its_own_pace_or_else_its_plugins_says(self):
        plugin = fresh("Gauge_Vortane")
        plugin.measured(render_plan.Costs(frame_seconds=0.1, start_seconds=1.0))
        piece = Piece(plugin, 0, 99, 0)
        cases = [  # its reports, now, scale, seconds left
            (reported(0.0, ("drawn", 1, 0.1, 1.1), ("drawn", 21, 2.1, 3.1)), 3.1, 1.0, 79 * 2.0 / 20),  # its own pace
            (reported(0.0, ("drawn", 1, 0.1, 1.1), ("drawn", 6, 0.6, 1.6)), 1.6, 0.5, 94 * 0.1 * 0.5),  # too little
            (reported(0.0), 4.0, 1.0, 1.0 + 100 * 0.1 - 4.0),     # not begun: its cost less its time so far
            (reported(0.0), 60.0, 1.0, 0.0),                      # long late: never less than nothing
        ]
        for times, now, scale, left in cases:
            with self.subTest(now=now, scale=scale):
                self.assertAlmostEqual(render_plan.time_left(piece, times, now, scale), left)

    def test_pieces_to_come_are_stretches_of_adjacent_frames(self):
        vortane, sallowmere = fresh("Gauge_Vortane"), fresh("QVP_Sallowmere")
        pieces = [Piece(vortane, 50, 59, 0), Piece(sallowmere, 0, 9, 0), Piece(vortane, 0, 19, 0),
                  Piece(vortane, 20, 29, 0), Piece(sallowmere, 10, 10, 0)]
        self.assertEqual(render_plan.stretches_of(pieces), [(vortane, 0, 30), (vortane, 50, 10), (sallowmere, 0, 11)])


def run_queue(pieces, slots, duration, replan_at=None, replan=None):
    """Each piece in order to the slot that is free first, taking duration(piece); at replan_at
    the pieces not yet started become replan(waiting, busy), busy being what each slot's piece
    under way still takes. Returns every piece that ran and when each slot fell idle."""
    free, queue, ran = [0.0] * slots, list(pieces), []
    while queue:
        at = free.index(min(free))
        if replan_at is not None and free[at] >= replan_at:
            queue = replan(queue, [end - replan_at for end in free if end > replan_at])
            replan_at = None
            continue
        ran.append(queue.pop(0))
        free[at] += duration(ran[-1])
    return ran, free


class ReplanTests(unittest.TestCase):
    def test_the_frames_left_are_planned_again_by_their_measured_costs_beside_the_pieces_under_way(self):
        frames, slots = 2160, 15
        cases = [(0.12, 0.05), (0.06, 0.061), (0.04, 0.10)]  # what a frame of each truly costs
        for vortane_cost, sallowmere_cost in cases:
            with self.subTest(vortane=vortane_cost, sallowmere=sallowmere_cost):
                vortane, sallowmere = fresh("Gauge_Vortane"), fresh("QVP_Sallowmere")
                truth = {vortane: vortane_cost, sallowmere: sallowmere_cost}
                stretches = [(vortane, 0, frames), (sallowmere, 0, frames)]
                guessed = render_plan.plan_pieces(stretches, slots)

                def duration(piece):
                    return cost_by_definition(Piece(piece.plugin, piece.first, piece.last, 0)) + \
                        piece.frames * (truth[piece.plugin] - piece.plugin.frame_seconds)
                _, unmeasured = run_queue(guessed, slots, duration)
                replanned = []

                def replan(waiting, busy):
                    self.assertEqual(len(busy), slots, "every slot is busy when the first ones are measured")
                    for plugin, cost in truth.items():
                        plugin.measured(render_plan.Costs(frame_seconds=cost))
                    replanned[:] = render_plan.replan(waiting, busy, slots, render_plan.REFERENCE_PIXELS)
                    self.assertEqual(render_plan.stretches_of(replanned), render_plan.stretches_of(waiting))
                    ends = render_plan.piece_ends(replanned, slots, busy=busy)
                    self.assertLessEqual(max(ends), (sum(busy) + sum(p.cost for p in replanned)) / slots +
                                         max(p.cost for p in replanned) + 1e-9, "by its own costs, no slot is left "
                                         "with more than one of the last pieces to do")
                    return list(replanned)
                ran, measured = run_queue(guessed, slots, duration, 0.1 * render_plan.simulated_end(guessed, slots),
                                          replan)
                self.assertTrue(replanned)
                for plugin in truth:
                    self.assertEqual(sorted(n for p in ran if p.plugin is plugin for n in range(p.first, p.last + 1)),
                                     list(range(frames)), "each frame once")
                self.assertLessEqual(max(measured), max(unmeasured) + 1e-9)


class LoggedPiece(render_encode.TimedPiece):
    """A piece whose process is its log, written by the test as qvhost would."""

    def __init__(self, piece, folder):
        super().__init__(piece, os.path.join(folder, "%s-%d.log" % (piece.plugin.name, piece.first)))

    def says(self, text):
        with open(self.log, "a") as f:
            f.write(text)


class CostWatchTests(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory(prefix="qv-cost-watch-")
        self.addCleanup(folder.cleanup)
        self.folder = folder.name

    def test_the_pieces_to_come_are_cut_anew_once_every_plugin_has_been_measured(self):
        # continuing: processes go on from piece to piece, and the parts of a chain stay as they are.
        for continuing in (False, True):
            with self.subTest(continuing=continuing):
                self.cut_anew(continuing)

    def cut_anew(self, continuing):
        vortane, sallowmere = fresh("Gauge_Vortane"), fresh("QVP_Sallowmere")
        pieces = render_plan.plan_pieces([(vortane, 0, 3000), (sallowmere, 0, 3000)], 4, continuing=continuing)
        replaced = []

        folder = os.path.join(self.folder, "continuing" if continuing else "one-piece-a-process")
        os.mkdir(folder)

        def make_jobs(pieces, old=()):
            replaced.append(list(old))
            return [LoggedPiece(piece, folder) for piece in pieces]
        jobs = make_jobs(pieces)
        watch = render_encode.CostWatch(jobs, 4, render_plan.REFERENCE_PIXELS, make_jobs, continuing)
        # Two under way: a chain's first part is still to come, and is cut anew as any piece.
        running = jobs[:2]
        again = next(job for job in jobs[2:] if job.piece.plugin is vortane)
        again.drawn_again = True  # killed from outside once: it keeps its place at the front
        waiting = [again] + [job for job in jobs[2:] if job is not again]
        for job in running:
            job.timing_starts()
            job.says("qvhost: looks for a texture\n")
        self.assertIsNone(watch(waiting, running), "nothing measured yet")
        vortane_running = [job for job in running if job.piece.plugin is vortane]
        sallowmere_running = [job for job in running if job.piece.plugin is sallowmere]
        self.assertTrue(vortane_running and sallowmere_running)
        for job in vortane_running:
            job.says("qvhost: times: drawn 1 frames 150 ms\nqvhost: times: drawn 101 frames 2")  # a line half written
        self.assertIsNone(watch(waiting, running), "one plug-in measured, the other not yet")
        for job in vortane_running:
            job.says("0150 ms\n")
        for job in sallowmere_running:
            job.says("qvhost: times: pre-roll %d frames 40 ms\nqvhost: times: drawn 1 frames 40 ms\n"
                     "qvhost: times: drawn 201 frames 10040 ms\n" % job.piece.first)
        anew = watch(waiting, running)
        self.assertIsNotNone(anew)
        self.assertAlmostEqual(vortane.frame_seconds, 0.2)
        self.assertAlmostEqual(sallowmere.frame_seconds, 0.05)
        kept = [waiting[0]] + [job for job in waiting[1:] if job.piece.follows]
        self.assertEqual(bool(kept[1:]), continuing, "a continuing plan's chain is in parts")
        self.assertTrue(any(job.piece.plugin is sallowmere and not job.piece.follows for job in waiting[1:]))
        self.assertEqual(anew[:len(kept)], kept)
        self.assertEqual(replaced[-1], [job for job in waiting if job not in kept])
        self.assertEqual(render_plan.stretches_of([job.piece for job in anew[1:]]),
                         render_plan.stretches_of([job.piece for job in waiting[1:]]), "the same frames")
        self.assertEqual(len(watch.jobs), len(running + anew))
        self.assertEqual(set(watch.jobs), set(running + anew), "the render's jobs: those under way and those to come")
        self.assertIsNone(watch(anew, running), "costs that have not moved plan nothing again at once")


MB = 1 << 20


class MemoryTests(unittest.TestCase):
    def test_pieces_at_once_are_the_fewest_of_cores_and_what_the_memory_holds(self):
        fixed, per_pixel = render_plan.PIECE_BYTES["Gauge_Vortane"]
        uhd = 3840 * 2160
        piece = fixed + per_pixel * uhd  # one piece of ours at 3840x2160, by the model's definition
        run = render_plan.RUN_BYTES
        cases = [  # cores, memory in bytes, pixels, pieces at once
            (15, 64 << 30, uhd, 15),                   # memory to spare: a piece a core
            (15, run + 7 * piece, uhd, 7),             # exactly seven pieces beside the run's own
            (15, run + 7 * piece - 1, uhd, 6),         # a byte short of the seventh
            (15, 100 * MB, uhd, 1),                    # too little for one: one all the same
            (4, 1 << 40, 320 * 180, 4),
            (15, run + 2 * (fixed + per_pixel * 48 * 32), 48 * 32, 2),
        ]
        for cores, memory, pixels, slots in cases:
            with self.subTest(cores=cores, memory=memory, pixels=pixels):
                self.assertEqual(render_plan.slots_for(cores, memory, [VORTANE, SALLOWMERE], pixels), slots)

    def test_pieces_beside_the_slots_are_one_for_five_slots_within_what_the_memory_holds_beside_them(self):
        fixed, per_pixel = render_plan.PIECE_BYTES["Gauge_Vortane"]
        uhd = 3840 * 2160
        piece = fixed + per_pixel * uhd
        run = render_plan.RUN_BYTES
        cases = [  # slots, memory in bytes (None: not known), pieces beside
            (15, None, 3), (15, 64 << 30, 3), (4, None, 1), (1, None, 1),
            (7, run + 8 * piece, 1),     # room for one piece more than the slots
            (7, run + 7 * piece, 0),     # the slots fill the memory: none
            (3, run + 20 * piece, 1),
        ]
        for slots, memory, ahead in cases:
            with self.subTest(slots=slots, memory=memory):
                self.assertEqual(render_plan.beside_slots(slots, memory, [VORTANE, SALLOWMERE], uhd), ahead)

    def test_a_4k_render_of_both_held_to_8_gb_plans_for_no_more_than_8_gb(self):
        slots = render_plan.slots_for(15, 8 << 30, [VORTANE, SALLOWMERE], 3840 * 2160)
        self.assertGreater(slots, 1)
        self.assertLessEqual(render_plan.RUN_BYTES + slots * render_plan.piece_bytes([VORTANE, SALLOWMERE],
                                                                                      3840 * 2160), 8 << 30)

    def test_an_unknown_plugin_is_given_the_dearer_footprint(self):
        unknown = render_plan.unknown_plugin("Other", "Other.dll")
        for pixels in (320 * 180, 3840 * 2160):
            with self.subTest(pixels=pixels):
                self.assertEqual(render_plan.piece_bytes([unknown], pixels),
                                 max(render_plan.piece_bytes([p], pixels) for p in (VORTANE, SALLOWMERE)))


if __name__ == "__main__":
    unittest.main()
