"""The regression guard for a steady tick: X requests and heap allocations
per tick of the shipped stack (X11 backend, Mesa, graphics layer) stay at or
below the figures reached, and skipping repeated frames never changes what
the window shows. Counts only; nothing is timed."""
import os
import unittest

from xsession import XServer

PROBE = os.environ.get("TICK_PROBE")
SANITIZED = os.environ.get("KERAUNEL_SANITIZED") == "1"

# Per tick, once warm. With skipping on, a repeated frame costs nothing: no
# request, no allocation; a changed one is copied to the window rectangle by
# rectangle, each the driver's own three requests at most. Without it, a
# tick is the driver's own three requests (drawable size, image put, sync)
# and Mesa's allocations.
LIMITS = {
    "1": {"x_requests_median": 0, "x_requests_per_rectangle_max": 3, "allocations_median": 0},
    "0": {"x_requests_median": 3, "x_requests_max": 3, "allocations_median": 48},
}


def probe(x, mode, ticks, seed, skip, view=None, extra=(), damage="1", env_extra=None):
    env = dict(x.env, KERAUNEL_FRAME_SKIP=skip, KERAUNEL_DAMAGE=damage, **(env_extra or {}))
    args = [PROBE, mode, str(ticks), str(seed)] + ([view] if view else []) + list(extra)
    r = x.run(args, timeout=300, env=env)
    if r.returncode != 0:
        raise AssertionError(f"tick_probe {mode} failed ({r.returncode}): {r.stderr}")
    return r.stdout.splitlines()


def bounds_area(drawn):
    """The pixels of the box around a "drawn" line's rectangles."""
    r = [int(v) for v in drawn[4:]]
    xs = [(r[i], r[i] + r[i + 2]) for i in range(0, len(r), 4)]
    ys = [(r[i + 1], r[i + 1] + r[i + 3]) for i in range(0, len(r), 4)]
    return (max(b for _, b in xs) - min(a for a, _ in xs)) * (max(b for _, b in ys) - min(a for a, _ in ys))


def figures(lines):
    out = {}
    for line in lines:
        name, _, value = line.partition(" ")
        if name not in ("frame", "drawn", "redrawn"):  # per-present lines, not figures
            out[name] = float(value)
    return out


@unittest.skipUnless(PROBE, "TICK_PROBE is not set (run through ctest)")
class TickCosts(unittest.TestCase):
    def test_steady_tick_stays_within_its_figures(self):
        with XServer(width=640, height=480) as x:
            for skip, limits in LIMITS.items():
                got = figures(probe(x, "costs", 200, 7, skip))
                for name, limit in limits.items():
                    if name.startswith("allocations") and SANITIZED:
                        continue  # the sanitizers own malloc: not counted there
                    with self.subTest(skip=skip, figure=name):
                        self.assertIn(name, got)
                        self.assertLessEqual(got[name], limit)

    def test_limited_presents_wait_for_no_reply(self):
        # Xvfb's GL is llvmpipe: a limited present's rectangles are read
        # back into shared memory and put to the window without an XSync
        # (the proof that the last present's puts are done is asked for
        # before the frame is drawn, and read, not waited for). Through
        # Mesa's own copy (KERAUNEL_X11_SHM=0) every rectangle is a put and
        # an XSync, which the probe's count of XSync calls sees.
        cases = [({}, lambda syncs: self.assertEqual(syncs, 0)),
                 ({"KERAUNEL_X11_SHM": "0"}, lambda syncs: self.assertGreaterEqual(syncs, 1))]
        with XServer(width=640, height=480) as x:
            for env, check in cases:
                with self.subTest(env=env):
                    got = figures(probe(x, "costs", 200, 3, "1", extra=["640x480"], env_extra=env))
                    self.assertGreater(got["limited"], 0)
                    self.assertGreater(got["rectangles_presented_max"], 1)
                    check(got["x_syncs_per_present_max"])
                    # No more than one request besides one per rectangle.
                    self.assertLessEqual(got["x_requests_beyond_rectangles_max"], 1)

    def test_skipping_shows_the_same_pixels_frame_by_frame(self):
        # Skipping on replays frames as immediate-mode calls; off, the layer
        # draws the ground's strips from vertex arrays. The default view sees
        # the ground edge-on (no pixel of it); the tilted one shows it.
        for view in (None, "tilted"):
            with self.subTest(view=view or "default"), XServer(width=640, height=480) as x:
                on = probe(x, "frames", 150, 7, "1", view)
                off = probe(x, "frames", 150, 7, "0", view)
                frames_on = [l for l in on if l.startswith("frame ")]
                frames_off = [l for l in off if l.startswith("frame ")]
                self.assertEqual(len(frames_on), 150)
                self.assertEqual(frames_on, frames_off)
                # The run shows more than one picture (strikes), and with
                # skipping most ticks presented nothing while without it none
                # was skipped.
                self.assertGreater(len({l.split()[2] for l in frames_on}), 1)
                self.assertGreater(figures(on)["skipped"], 100)
                self.assertEqual(figures(off)["skipped"], 0)

    def test_frames_limited_to_what_changed_show_the_pixels_of_whole_frames(self):
        # With damage on, a strike frame and the frame that takes the bolts
        # away again are drawn under scissors around the bolts and copied
        # to the window there only; KERAUNEL_DAMAGE=0 draws and swaps every
        # frame whole. The window's pixels after each present must be the
        # same bit for bit: full screen and as a preview inside a host
        # window, at several sizes, seen edge-on and tilted (where the bolts
        # meet the ground's pixels and the depth test).
        cases = [  # screen, scene window
            ((640, 480), ["640x480"]),
            ((640, 480), ["640x480", "tilted"]),
            ((640, 480), ["320x240", "child"]),
            ((640, 480), ["200x150", "child", "tilted"]),
            ((1280, 800), ["1280x800", "tilted"]),
        ]
        for (w, h), extra in cases:
            with XServer(width=w, height=h) as x:
                for seed in (3, 11):
                    with self.subTest(window=" ".join(extra), seed=seed):
                        limited = probe(x, "presents", 400, seed, "1", extra=extra)
                        whole = probe(x, "presents", 400, seed, "1", extra=extra, damage="0")
                        frames = [l for l in limited if l.startswith("frame ")]
                        self.assertEqual(frames, [l for l in whole if l.startswith("frame ")])
                        # Strikes came and went, and all but the first two
                        # presents were limited to their changes (the first
                        # is a swap, which lets the driver take the window's
                        # size, and the next one is drawn whole into the
                        # back buffer the swap left).
                        self.assertGreater(len(frames), 20)
                        self.assertEqual(figures(limited)["limited"], len(frames) - 2)
                        self.assertEqual(figures(whole)["limited"], 0)
                        # Some of the ground's strips fell outside the
                        # rectangles and were left out of the replay.
                        self.assertGreater(figures(limited)["culled"], 0)
                        # From 640 x 480 on, strikes came down as several
                        # rectangles, which covered less than the box around
                        # them all (in smaller windows a rectangle more costs
                        # more than the pixels it would leave out).
                        drawn = [l.split() for l in limited if l.startswith("drawn ") and l.split()[1] != "0"]
                        if int(extra[0].split("x")[0]) >= 640:
                            self.assertTrue(any(int(d[1]) > 1 for d in drawn))
                            self.assertTrue(any(int(d[2]) < bounds_area(d) for d in drawn))

    def test_a_border_too_thin_shows_in_the_pixels(self):
        # The comparison above sees a limited replay that misses pixels: one
        # pixel less of border around each changed primitive than the box
        # of its vertices already gives, and some presents differ from the
        # whole frames.
        with XServer(width=640, height=480) as x:
            thin = probe(x, "presents", 400, 3, "1", extra=["640x480", "pad=-1"])
            whole = probe(x, "presents", 400, 3, "1", extra=["640x480"], damage="0")
        frames = [[l for l in run if l.startswith("frame ")] for run in (thin, whole)]
        self.assertEqual(len(frames[0]), len(frames[1]))
        self.assertGreater(sum(a != b for a, b in zip(*frames)), 0)

    def test_the_tilted_view_shows_the_ground(self):
        # Otherwise the comparison above could not see the ground's pixels.
        with XServer(width=640, height=480) as x:
            plain = probe(x, "frames", 5, 7, "1")
            tilted = probe(x, "frames", 5, 7, "1", "tilted")
        last = [[l for l in run if l.startswith("frame ")][-1] for run in (plain, tilted)]
        self.assertNotEqual(last[0], last[1])  # the last frame's hash line


if __name__ == "__main__":
    unittest.main()
