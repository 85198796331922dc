"""The real keraunel on a private Xvfb: what a user and a host see.

Exit codes by command-line tail, the full-screen window and what dismisses
it, the preview inside a foreign window, messages from other processes, and
a display without GLX. Every test starts its own X server.
"""
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "faults"))

import exit_codes  # noqa: E402
import probes  # noqa: E402
from xsession import XServer, keraunel_bin, require, stop, wait_exit  # noqa: E402

MSG_TOOL = os.environ.get("KERAUNEL_MSG", "")
SAVER_CLASS = "WindowsScreenSaverClass"


def tail_args(tail):
    """argv for a tail, or None when argv cannot carry it unchanged: the
    platform rebuilds the command line by joining arguments with one space
    and quoting those with blanks or quotes."""
    if any(c in tail for c in "\t\"") or tail != tail.strip(" ") or "  " in tail:
        return None
    return tail.split(" ") if tail else []


class SaverTest(unittest.TestCase):
    def setUp(self):
        self.procs = []
        self.config = tempfile.mkdtemp(prefix="keraunel-e2e-")
        self.x = self.start_server()

    def tearDown(self):
        for p in self.procs:
            stop(p)
            for f in (p.stdout, p.stderr):
                if f:
                    f.close()
        self.x.stop()
        shutil.rmtree(self.config, ignore_errors=True)

    def start_server(self, *extra):
        x = XServer(extra_args=extra)
        self.addCleanup(x.stop)
        return x

    def keraunel(self, *args, env=None, x=None):
        e = {"XDG_CONFIG_HOME": self.config}
        if env:
            e.update(env)
        p = (x or self.x).start([keraunel_bin(), *map(str, args)], env=e)
        self.procs.append(p)
        return p

    def host_window(self, width=300, height=200, x=None):
        """A foreign top-level window (xclock) of that size; its XID."""
        require("xclock")
        srv = x or self.x
        p = srv.start(["xclock", "-geometry", f"{width}x{height}+40+30", "-update", "1"])
        self.procs.append(p)
        return srv.wait_window(cls="xclock", timeout=10)[0], p

    def saver_window(self, timeout=10):
        ids = self.x.wait_window(name="Screen Saver", cls=SAVER_CLASS, timeout=timeout)
        return ids[0]

    def assert_exits(self, proc, code, timeout=10):
        status = wait_exit(proc, timeout)
        err = "" if status is None else proc.stderr.read()
        self.assertEqual(status, code, f"stderr: {err}")

    def assert_running(self, proc, seconds=1.0):
        self.assertIsNone(wait_exit(proc, seconds), proc.stderr.read() if proc.poll() is not None else "")

    def post(self, wid, *message):
        if not MSG_TOOL:
            self.skipTest("keraunel-msg not built")
        r = self.x.run([MSG_TOOL, "--window", str(wid), *map(str, message)])
        self.assertEqual(r.returncode, 0, r.stderr)

    # ---------------------------------------------------------------- exit codes
    def test_refused_tails_exit_255_and_show_nothing(self):
        host, _ = self.host_window()
        ran = 0
        for row in exit_codes.load():
            if row.code != -1 or "win9x" in row.tags:
                continue
            tail = exit_codes.with_host(row.tail, host)
            args = tail_args(tail)
            if args is None:
                continue  # blanks argv cannot carry; the unit tests read them
            with self.subTest(tail=tail):
                p = self.keraunel(*args)
                self.assert_exits(p, 255)
                r = self.x.run(["xdotool", "search", "--classname", f"^{SAVER_CLASS}$"])
                self.assertEqual(r.stdout.strip(), "", "a saver window appeared")
                ran += 1
        self.assertGreater(ran, 10)

    def test_preview_of_a_dead_window_exits_255(self):
        host, clock = self.host_window()
        stop(clock)
        deadline = time.time() + 5
        while self.x.geometry(host) is not None and time.time() < deadline:
            time.sleep(0.05)
        self.assertIsNone(self.x.geometry(host))
        self.assert_exits(self.keraunel("/p", host), 255)

    # ---------------------------------------------------------------- full screen
    def test_full_screen_window_covers_the_screen_until_a_key(self):
        p = self.keraunel("/s")
        wid = self.saver_window()
        r = self.x.run(["xdotool", "search", "--classname", f"^{SAVER_CLASS}$"])
        self.assertEqual(len(r.stdout.split()), 1)
        self.assertEqual(self.x.geometry(wid), (0, 0, self.x.width, self.x.height))
        self.assert_running(p)
        self.x.xdotool("key", "a")
        self.assert_exits(p, 0)

    def test_full_screen_window_covers_two_randr_monitors(self):
        # Two monitors side by side on one X screen: one window over both,
        # placed by the saver itself, not one per monitor.
        require("xrandr")
        half = self.x.width // 2
        for name, x0 in (("left", 0), ("right", half)):
            r = self.x.run(["xrandr", "--setmonitor", name, f"{half}/100x{self.x.height}/100+{x0}+0", "none"])
            self.assertEqual(r.returncode, 0, r.stderr)
        monitors = self.x.run(["xrandr", "--listmonitors"]).stdout
        self.assertIn("left", monitors)
        self.assertIn("right", monitors)
        p = self.keraunel("/s")
        wid = self.saver_window()
        self.assertEqual(self.x.geometry(wid), (0, 0, self.x.width, self.x.height))
        self.assertIn("Override Redirect State: yes", self.x.run(["xwininfo", "-id", str(wid)]).stdout)
        self.assert_running(p)
        self.x.xdotool("key", "a")
        self.assert_exits(p, 0)

    def test_second_full_screen_start_exits_0_and_fronts_the_first(self):
        first = self.keraunel("/s")
        wid = self.saver_window()
        self.assert_running(first, 0.5)
        second = self.keraunel("/s")
        self.assert_exits(second, 0)
        self.assert_running(first, 0.5)
        self.assertEqual(int(self.x.xdotool("getwindowfocus")), wid)
        r = self.x.run(["xdotool", "search", "--classname", f"^{SAVER_CLASS}$"])
        self.assertEqual([int(i) for i in r.stdout.split()], [wid])

    def test_mouse_dead_zone_is_four_pixels(self):
        self.x.xdotool("mousemove", 500, 400)
        p = self.keraunel("/s")
        self.saver_window()
        time.sleep(0.5)
        self.x.xdotool("mousemove", 503, 401)  # 3 + 1 = 4 from the origin
        self.assert_running(p, 1.5)
        self.x.xdotool("mousemove", 503, 402)  # 3 + 2 = 5 from the same origin
        self.assert_exits(p, 0)

    def test_key_and_every_mouse_button_close(self):
        for action in (["key", "space"], ["click", "1"], ["click", "2"], ["click", "3"]):
            with self.subTest(action=action):
                p = self.keraunel("/s")
                self.saver_window()
                time.sleep(0.3)
                self.x.xdotool(*action)
                self.assert_exits(p, 0)

    def test_focus_taken_by_another_client_closes(self):
        host, _ = self.host_window()
        p = self.keraunel("/s")
        self.saver_window()
        self.assert_running(p, 0.5)
        self.x.xdotool("windowfocus", host)
        self.assert_exits(p, 0)

    # ---------------------------------------------------------------- host messages
    def test_screensave_command_is_refused_full_screen(self):
        p = self.keraunel("/s")
        wid = self.saver_window()
        self.post(wid, "WM_SYSCOMMAND", "SC_SCREENSAVE", 0)
        self.assert_running(p, 1.0)
        # The same road with a command that is passed on does arrive.
        self.post(wid, "WM_SYSCOMMAND", "SC_CLOSE", 0)
        self.assert_exits(p, 0)

    def test_power_broadcast_closes(self):
        p = self.keraunel("/s")
        wid = self.saver_window()
        self.post(wid, "WM_POWERBROADCAST", 0, 0)
        self.assert_exits(p, 0)

    def test_autoplay_query_closes_on_9x(self):
        p = self.keraunel("/s", env={"KERAUNEL_FAMILY": "9x"})
        wid = self.saver_window()
        self.post(wid, "--registered", "QueryCancelAutoPlay", 0, 0)
        self.assert_exits(p, 0)

    def test_autoplay_query_is_no_message_on_nt(self):
        p = self.keraunel("/s")
        wid = self.saver_window()
        self.post(wid, "--registered", "QueryCancelAutoPlay", 0, 0)
        self.assert_running(p, 1.0)

    # ---------------------------------------------------------------- preview
    def border_width(self, wid):
        r = self.x.run(["xwininfo", "-id", str(wid)])
        for line in r.stdout.splitlines():
            if line.strip().startswith("Border width:"):
                return int(line.split(":")[1])
        self.fail(f"no border width for {wid}: {r.stdout}")

    def preview_window(self, timeout=10):
        # Mapped, not merely created: a screenshot of it needs it viewable.
        return self.x.wait_window(name="Preview", cls=SAVER_CLASS, timeout=timeout, visible=True)[0]

    def test_preview_fills_the_host_draws_lightning_and_ends_with_the_host(self):
        host, clock = self.host_window(320, 240)
        p = self.keraunel("/p", host)
        child = self.preview_window()
        # The client area starts inside the host's border.
        hx, hy, hw, hh = self.x.geometry(host)
        border = self.border_width(host)
        self.assertEqual(self.x.geometry(child), (hx + border, hy + border, hw, hh))

        # A strike comes roughly every fifty frames of 50 ms: look for white.
        deadline = time.time() + 20
        lit = False
        while time.time() < deadline and not lit:
            w, h, rgb = self.x.pixels(child)
            lit = any(rgb[i] > 200 and rgb[i + 1] > 200 and rgb[i + 2] > 200 for i in range(0, len(rgb), 3))
            if not lit:
                time.sleep(0.1)
        self.assertTrue(lit, "no lightning in the preview within 20 s")

        # Input over the preview does not end it.
        self.x.xdotool("mousemove", hx + 50, hy + 50)
        self.x.xdotool("mousemove", hx + 150, hy + 120)
        self.x.xdotool("click", "1")
        self.x.xdotool("key", "a")
        self.assert_running(p, 1.0)

        # A screen-saver command is the host's business in preview: it passes on.
        self.post(child, "WM_SYSCOMMAND", "SC_SCREENSAVE", 0)
        self.assert_running(p, 0.5)

        stop(clock)
        self.assert_exits(p, 0)

    def test_the_preview_draws_without_a_pool_of_threads_unless_told_to(self):
        # Mesa's software rasteriser hands frames to a pool of threads named
        # llvmpipe-N; the saver asks for none, and a number the user sets
        # stands (the control: the pool is there and can be seen).
        if "LP_NUM_THREADS" in os.environ:
            self.skipTest("LP_NUM_THREADS is set for the whole run")
        host, clock = self.host_window(320, 240)
        for env, want in ((None, 0), ({"LP_NUM_THREADS": "2"}, 2)):
            with self.subTest(env=env):
                p = self.keraunel("/p", host, env=env)
                self.preview_window()
                self.assert_running(p, 0.5)
                task = f"/proc/{p.pid}/task"
                names = []
                for tid in os.listdir(task):
                    with open(f"{task}/{tid}/comm") as f:
                        names.append(f.read().strip())
                self.assertEqual(len([n for n in names if n.startswith("llvmpipe")]), want, names)
                stop(p)
        stop(clock)

    def white_in(self, wid, x0, y0, width, height):
        """White pixels (every channel >= 75 %) in a rectangle of a window."""
        r = self.x.run(["convert", f"x:{wid}", "-crop", f"{width}x{height}+{x0}+{y0}", "+repage",
                        "-channel", "RGB", "-threshold", "74.9%", "-separate", "-evaluate-sequence", "min",
                        "-format", "%[fx:round(mean*w*h)]", "info:"])
        return int(float(r.stdout.strip() or 0)) if r.returncode == 0 else 0

    def wait_filled(self, host, child, timeout=2.0):
        """Seconds until the child covers the host's client area (None if it
        never does within timeout); polled with xwininfo, so an upper bound."""
        start = time.time()
        while time.time() - start < timeout:
            h, c = self.x.geometry(host), self.x.geometry(child)
            border = self.border_width(host)
            if h and c and c == (h[0] + border, h[1] + border, h[2], h[3]):
                return time.time() - start
            time.sleep(0.005)
        return None

    def test_preview_follows_its_host_as_it_grows_and_shrinks(self):
        require("convert")
        host, clock = self.host_window(400, 300)
        p = self.keraunel("/p", host, env={"KERAUNEL_X11_DEBUG": "1"})
        child = self.preview_window()
        latencies = []
        for size in [(800, 600), (120, 90), (1, 1), (400, 300), (960, 700)]:
            with self.subTest(size=size):
                self.x.xdotool("windowsize", host, *size)
                took = self.wait_filled(host, child)
                self.assertIsNotNone(took, f"host {self.x.geometry(host)}, preview {self.x.geometry(child)}")
                self.assertEqual(self.x.geometry(child)[2:], size)
                latencies.append(took)
        print(f"preview filled the resized host after {', '.join(f'{t * 1000:.0f}' for t in latencies)} ms")

        # Lightning reaches the part of the window that the old size did not cover.
        deadline = time.time() + 40
        white = 0
        while time.time() < deadline and not white:
            white = self.white_in(child, 400, 0, 560, 700)
        self.assertGreater(white, 0, "no lightning right of the old width within 40 s")
        self.assert_running(p, 0.1)
        stop(clock)
        self.assert_exits(p, 0)

    def test_a_dragged_edge_ends_at_its_last_size_without_x_errors(self):
        host, clock = self.host_window(400, 300)
        p = self.keraunel("/p", host, env={"KERAUNEL_X11_DEBUG": "1"})
        child = self.preview_window()
        # Forty sizes in one burst, as an edge dragged across the screen.
        steps = []
        for i in range(40):
            steps += ["windowsize", host, 400 + 13 * i, 300 + 9 * (i % 7)]
        steps += ["windowsize", host, 700, 500]
        self.x.xdotool(*steps)
        self.assertIsNotNone(self.wait_filled(host, child))
        self.assert_running(p, 0.5)
        self.assertEqual(self.x.geometry(child)[2:], (700, 500))  # and stays there
        self.assertEqual(probes.x_errors(probes.drain(p)), 0)
        # Destroyed right behind another burst: the child goes with it, the
        # saver ends with 0, and the only X errors are those a frame already
        # on its way to the vanished child meets.
        self.x.xdotool("windowsize", host, 300, 200, "windowsize", host, 500, 400, "windowkill", host)
        self.assertEqual(wait_exit(p, 10), 0)
        self.assertEqual(probes.x_errors_after_vanish(self.x, p.stderr.read()), [])

    # ---------------------------------------------------------------- no GLX
    def test_without_glx_the_pixel_format_error_is_shown_and_enter_ends(self):
        x = self.start_server("-extension", "GLX")
        p = self.keraunel("/s", x=x)
        box = x.wait_window(name="Error", cls="#32770", timeout=15)[0]
        x.wait_window(name="ChoosePixelFormat failed", cls="Static", timeout=5)
        self.assert_running(p, 0.3)
        x.xdotool("windowfocus", box)
        x.xdotool("key", "Return")
        status = wait_exit(p, 10)
        self.assertEqual(status, 0, p.stderr.read() if status is not None else "still running")


if __name__ == "__main__":
    unittest.main()
