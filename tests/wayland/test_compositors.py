"""The real keraunel under the other compositors Debian ships, each started
by the test as an unprivileged user (tests/support/wsession.py), with what
each lets a test see and do.

weston (Debian 12: weston 10, headless backend, pixman): it has no layer
shell, so the saver is one full-screen xdg_toplevel per output. Its
headless backend has one output; the screenshooter (allowed by --debug)
reads the screen. Weston offers no client protocol to make input (no
virtual keyboard or pointer), so nothing here types or clicks under it.
The saver's frame is black between strikes, with white bolts; weston's
desktop (its shell's background and panel) is almost never black.
"""
import os
import shutil
import subprocess
import time
import unittest

from test_wayland import WaylandCase
from wsession import WestonSession
from xsession import wait_exit

SANITIZED = os.environ.get("KERAUNEL_SANITIZED") == "1"
DIALOG_GREY = (192, 192, 192)
BLACK = (0, 0, 0)


def count(rgb, colour):
    return sum(1 for i in range(0, len(rgb), 3) if (rgb[i], rgb[i + 1], rgb[i + 2]) == colour)


def lit(rgb):
    return any(rgb[i] > 200 and rgb[i + 1] > 200 and rgb[i + 2] > 200 for i in range(0, len(rgb), 3))


class CompositorCase(WaylandCase):
    """The sway tests' helpers (starting keraunel, exits), under another
    compositor: the tools it needs are its own."""
    TOOLS = ()

    def setUp(self):
        missing = [t for t in (*self.TOOLS, "setpriv") if not shutil.which(t)]
        if missing:
            self.skipTest(f"not installed: {', '.join(missing)} (tools/install-deps.sh test)")
        self.procs = []
        self.config = os.path.join("/tmp", f"keraunel-comp-config-{os.getpid()}-{id(self)}")
        os.makedirs(self.config, exist_ok=True)
        self.addCleanup(shutil.rmtree, self.config, True)


class Weston(CompositorCase):
    TOOLS = ("weston", "weston-screenshooter")

    def session(self, **kw):
        s = WestonSession(**kw)
        self.addCleanup(s.stop)
        return s

    def wait_shot(self, s, proc, what, test, timeout):
        """Screenshots until test(rgb) holds; fails if the saver exits."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            if proc is not None and proc.poll() is not None:
                self.fail(f"the saver exited with {proc.returncode} before {what}: {proc.stderr.read()}")
            w, h, rgb = s.pixels()
            if test(rgb):
                return rgb
        self.fail(f"not {what} within {timeout} s")

    def wait_covered(self, s, proc, timeout=15):
        # Between strikes the whole screen is the saver's black frame.
        return self.wait_shot(s, proc, "covering the output", lambda rgb: count(rgb, BLACK) == s.width * s.height,
                              timeout)

    def test_covered_lit_and_a_second_start_exits_0(self):
        s = self.session()
        _, _, desktop = s.pixels()
        few = s.width * s.height // 100
        self.assertLess(count(desktop, BLACK), few, "the desktop itself shows black: the test cannot tell")
        p = self.keraunel(s, "/s")
        self.wait_covered(s, p)
        self.wait_shot(s, p, "showing lightning", lit, 40)
        second = self.keraunel(s, "/s")
        self.assert_exits(second, 0)
        self.assert_running(p, 0.5)
        self.wait_covered(s, p)
        p.terminate()
        self.assert_exits(p, 0)
        # Its toplevel is gone: the desktop is back.
        self.wait_shot(s, None, "uncovered", lambda rgb: count(rgb, BLACK) < few, 10)

    def test_the_compositors_end_ends_the_saver(self):
        s = self.session()
        p = self.keraunel(s, "/s")
        self.wait_covered(s, p)
        limit = 10.0 if SANITIZED else 5.0
        t0 = time.monotonic()
        s.kill()
        status = wait_exit(p, limit)
        print(f"\n  weston killed: status {status} after {(time.monotonic() - t0) * 1000:.0f} ms")
        self.assertEqual(status, 0, p.stderr.read() if status is not None else "still running")

    def test_the_configuration_dialog_is_shown(self):
        s = self.session(width=640, height=480)
        p = self.keraunel(s, "/c")
        rgb = self.wait_shot(s, p, "showing the dialog", lambda rgb: count(rgb, DIALOG_GREY) > 20000, 15)
        print(f"\n  dialog grey pixels: {count(rgb, DIALOG_GREY)}")
        self.assert_running(p, 0.3)
        p.terminate()
        self.assert_exits(p, 0)

    def test_a_compositor_with_neither_shell_is_refused_by_name(self):
        # weston's full-screen shell offers neither the layer shell nor
        # xdg-shell; no X display stands by.
        s = WestonSession(shell="fullscreen-shell.so")
        self.addCleanup(s.stop)
        p = self.keraunel(s, "/s")
        err = self.assert_exits(p, 255)
        lines = [ln for ln in err.splitlines() if ln.strip()]
        print(f"\n  {lines}")
        self.assertEqual(len(lines), 1, err)
        self.assertIn("zwlr_layer_shell_v1", lines[0])
        self.assertIn("xdg_wm_base", lines[0])


if __name__ == "__main__":
    unittest.main()
