"""The plan of a render's pieces, judged natively: how stretches of frames are cut and queued,
and when a queue ends, with nothing started (no Wine, no qvhost, no ffmpeg)."""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "host", "linux"))
import render_plan  # noqa: E402
from render_plan import Piece  # noqa: E402

VORTANE = render_plan.known_plugin("Gauge_Vortane", "Gauge_Vortane.dll")
SALLOWMERE = render_plan.known_plugin("QVP_Sallowmere", "QVP_Sallowmere.dll")


def cost_by_definition(piece, scale=1.0):
    """A piece's start-up, its frames (their cost in proportion to their pixels), and for a
    plug-in with state the frames before it that it draws unseen into one pixel, each at the
    same cost at any size."""
    plugin = piece.plugin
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
