"""Frames limited to what changed show, on Wayland, the pixels of frames
drawn whole: the saver's full-screen window under a headless sway, damage
on (the layer draws only around the bolts into a back buffer of the age EGL
reports, and the swap carries the changed rectangles to the compositor)
against KERAUNEL_DAMAGE=0, each present photographed from the compositor's
output, bit for bit. Counts and pixels only; nothing is timed."""
import hashlib
import os
import subprocess
import unittest

from wsession import WaylandSession
from xsession import require

PROBE = os.environ.get("WAYLAND_PRESENT_PROBE")
SANITIZED = os.environ.get("KERAUNEL_SANITIZED") == "1"


def run(session, ticks, seed, damage):
    """The hash of the output's pixels after each present, and the probe's
    figures."""
    env = {"KERAUNEL_DAMAGE": damage}
    p = session.start([PROBE, str(ticks), str(seed)], env=env, stdin=subprocess.PIPE)
    shots, figures = [], {"ages": []}
    try:
        for line in p.stdout:
            name, _, value = line.strip().partition(" ")
            if name == "frame":
                tick, age = value.split()
                _, _, rgb = session.pixels("HEADLESS-1")
                shots.append((int(tick), hashlib.sha1(rgb).hexdigest()))
                figures["ages"].append(int(age))
                p.stdin.write("next\n")
                p.stdin.flush()
            elif name:
                figures[name] = int(value)
        status = p.wait(120)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    if status != 0:
        raise AssertionError(f"wayland_present_probe ended with {status}: {p.stderr.read()}")
    return shots, figures


@unittest.skipUnless(PROBE, "WAYLAND_PRESENT_PROBE is not set (run through ctest)")
class PresentsOnWayland(unittest.TestCase):
    def setUp(self):
        for tool in ("sway", "grim"):
            try:
                require(tool)
            except RuntimeError as e:
                self.skipTest(str(e))

    @unittest.skipIf(SANITIZED, "the sanitizers own malloc and poll: not counted there")
    def test_a_steady_tick_allocates_nothing_and_looks_once(self):
        # The saver's own loop on Wayland, 60 ticks of its timer after a
        # warm-up: waiting for the compositor and the timer, and the tick
        # itself, allocate nothing (strikes aside, which Mesa draws). A tick
        # with nothing new makes one poll, the wait itself (the compositor,
        # the message socket and the timer's deadline), and reads nothing.
        with WaylandSession(outputs=((640, 480, 0, 0),)) as s:
            r = s.run([PROBE, "costs", "60", "7"], timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        got = dict(line.split(" ", 1) for line in r.stdout.splitlines())
        self.assertEqual(float(got["allocations_median"]), 0, r.stdout)
        self.assertEqual(int(got["polls_median"]), 1, r.stdout)
        self.assertEqual(int(got["reads_median"]), 0, r.stdout)

    def test_frames_limited_to_what_changed_show_the_pixels_of_whole_frames(self):
        for w, h in ((640, 480), (1280, 800)):
            with WaylandSession(outputs=((w, h, 0, 0),)) as s:
                for seed in (3, 11):
                    with self.subTest(size=f"{w}x{h}", seed=seed):
                        limited, on = run(s, 400, seed, "1")
                        whole, off = run(s, 400, seed, "0")
                        if not (on["egl_buffer_age"] and on["egl_swap_with_damage"]):
                            # Mesa 22.3's software EGL on Wayland: the layer
                            # never learns what the back buffer holds.
                            self.assertEqual(on["limited"], 0)
                            self.assertEqual(limited, whole)
                            self.skipTest("EGL on this Wayland offers no EGL_EXT_buffer_age with "
                                          f"swap_buffers_with_damage (buffer age {on['egl_buffer_age']}, "
                                          f"swap with damage {on['egl_swap_with_damage']}): every frame "
                                          "is presented whole")
                        self.assertEqual(limited, whole)
                        # Strikes came and went, and all but the first
                        # presents were limited to their changes, drawn
                        # into back buffers of a known age. Mesa 25's
                        # software EGL under sway 1.10 gave age 1 at every
                        # present after the first (it keeps the frame on
                        # screen in the back buffer), so the changes of
                        # older presents are added only in gl_layer_tests.
                        self.assertGreater(len(limited), 20)
                        self.assertGreaterEqual(on["limited"], len(limited) - 2)
                        self.assertTrue(all(a >= 1 for a in on["ages"][2:]), on["ages"])
                        self.assertEqual(off["limited"], 0)


if __name__ == "__main__":
    unittest.main()
