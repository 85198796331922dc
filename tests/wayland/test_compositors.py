"""The real keraunel under the other compositors Debian ships, each started
by the test as an unprivileged user (tests/support/wsession.py), with what
each lets a test see and do.

weston (Debian 12: weston 10, headless backend, pixman): it has no layer
shell, so the saver is one full-screen xdg_toplevel per output. Its
headless backend has one output; the screenshooter (allowed by --debug)
reads the screen. Weston offers no client protocol to make input (no
virtual keyboard or pointer), so nothing here types or clicks under it.
The saver's frame is black between strikes, with white bolts; weston's
desktop (its shell's background and panel; on weston 14 the background
alone, see WestonSession) is almost never black.

kwin_wayland (Debian 12: KWin 5.27; Debian 13: KWin 6; virtual backend):
it has the layer shell. It offers no screenshot to a client, so what is
covered is read from the saver's own protocol log (WAYLAND_DEBUG): a layer
surface configured on every output at the output's size, a buffer on each.
wtype's virtual keyboard and our virtual pointer use protocols it does not
have; its fake-input protocol it grants to a program a desktop entry names
(KwinSession): keys, buttons and moves come from tests/support/fake_input.

mutter (Debian 12: GNOME's mutter 43, --headless, virtual monitors): see
the Mutter class.

labwc (Debian 13 only: labwc 0.8, headless): a wlroots compositor with the
same protocols as sway; the sway checks run under it (the Labwc class).
"""
import os
import re
import shutil
import subprocess
import time
import unittest

import test_wayland
from test_wayland import WaylandCase
from wsession import KwinSession, LabwcSession, MutterSession, WestonSession
from xsession import keraunel_bin, wait_exit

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

    def traced_saver(self, s):
        """keraunel /s with its protocol log in a file (a pipe would fill)."""
        log = os.path.join(self.config, "wayland-debug.log")
        f = open(log, "w")
        self.addCleanup(f.close)
        env = dict(s.env, XDG_CONFIG_HOME=self.config, WAYLAND_DEBUG="client")
        p = subprocess.Popen([keraunel_bin(), "/s"], env=env, stdout=subprocess.DEVNULL, stderr=f, text=True)
        self.procs.append(p)
        return p, log

    def assert_traced_running(self, p, log, seconds):
        """As assert_running, for a saver whose stderr is its protocol log:
        on an exit, the input and focus events and our own lines."""
        status = wait_exit(p, seconds)
        if status is not None:
            with open(log, errors="replace") as f:
                lines = [ln[:160] for ln in f.read(4 << 20).splitlines() if re.search(
                    r"wl_pointer[@#]\d+\.(enter|leave|motion|button)|wl_keyboard[@#]\d+\.(enter|leave|key)|"
                    r"xdg_toplevel[@#]\d+\.(configure|close)|^keraunel:", ln)]
            self.fail(f"the saver exited with {status}; its events: {lines[-20:]}")

    def wait_configured(self, p, log, role, want, timeout=15):
        """{surface object: (width, height)} from the saver's protocol log,
        once want objects of the role (zwlr_layer_surface_v1, xdg_toplevel)
        have been configured and as many surfaces have had a buffer. The
        log names objects interface@id up to libwayland 1.22 (Debian 12),
        interface#id from 1.23 (Debian 13): the patterns take both."""
        deadline = time.time() + timeout
        sizes = {}
        while time.time() < deadline:
            self.assertIsNone(p.poll(), f"the saver exited with {p.returncode}")
            with open(log, errors="replace") as f:
                text = f.read(4 << 20)
            sizes = {m[0]: (int(m[1]), int(m[2])) for m in
                     re.findall(role + r"[@#](\d+)\.configure\((?:\d+, )?(\d+), (\d+)", text)}
            attached = len(set(re.findall(r"-> wl_surface[@#](\d+)\.attach\(wl_buffer[@#]", text)))
            if len(sizes) >= want and attached >= want:
                return sizes, text
            time.sleep(0.2)
        self.fail(f"{want} {role} configured with buffers expected within {timeout} s, got {sizes}")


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
        self.assert_running(p, 0.5)  # past its start-up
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


class Kwin(CompositorCase):
    TOOLS = ("kwin_wayland", "dbus-run-session")

    def session(self, **kw):
        s = KwinSession(**kw)
        self.addCleanup(s.stop)
        return s

    def test_two_outputs_covered_a_second_start_exits_0_and_the_end_of_kwin_ends_it(self):
        s = self.session(width=320, height=240, count=2)
        p, log = self.traced_saver(s)
        sizes, _ = self.wait_configured(p, log, "zwlr_layer_surface_v1", 2)
        print(f"\n  layer surfaces configured: {sizes}")
        self.assertEqual(sorted(sizes.values()), [(320, 240), (320, 240)])
        second = self.keraunel(s, "/s")
        self.assert_exits(second, 0)
        self.assert_traced_running(p, log, 0.5)
        limit = 10.0 if SANITIZED else 5.0
        s.kill()
        status = wait_exit(p, limit)
        self.assertEqual(status, 0, "still running" if status is None else f"status {status}")

    def input(self, s):
        if not os.access(os.environ.get("KERAUNEL_FAKE_INPUT", ""), os.X_OK):
            self.skipTest("KERAUNEL_FAKE_INPUT is not set: run through ctest, with plasma-wayland-protocols "
                          "installed (tools/install-deps.sh test)")
        i = s.input()
        self.addCleanup(i.close)
        return i

    def started(self, s):
        """The saver, covering, with the keyboard and the pointer on it (the
        enters in its log: input before them would go nowhere)."""
        p, log = self.traced_saver(s)
        self.wait_configured(p, log, "zwlr_layer_surface_v1", s.count)
        deadline = time.time() + 15
        text = ""
        while time.time() < deadline and not all(re.search(rf"{dev}[@#]\d+\.enter\(", text)
                                                 for dev in ("wl_keyboard", "wl_pointer")):
            self.assert_traced_running(p, log, 0.1)
            with open(log, errors="replace") as f:
                text = f.read(4 << 20)
        for dev in ("wl_keyboard", "wl_pointer"):
            self.assertRegex(text, rf"{dev}[@#]\d+\.enter\(", f"no {dev} entered the saver")
        self.assert_traced_running(p, log, 0.5)
        return p, log

    def assert_ended_with_0(self, s, p):
        self.assertEqual(wait_exit(p, 10), 0)
        self.assertEqual(s.keraunel_processes(), [], "a process of ours is left")

    def test_a_key_and_a_button_end_it(self):
        s = self.session()
        fake = self.input(s)
        for action in ("key", "button"):
            with self.subTest(action):
                p, log = self.started(s)
                getattr(fake, action)()
                self.assert_ended_with_0(s, p)

    def test_the_pointer_is_hidden_one_pixel_stays_in_the_dead_zone_a_bigger_move_ends_it(self):
        # kwin sends the saver the pointer's enter some time after the
        # surface maps (measured: 30 to 110 ms after the keyboard's keymap,
        # at the pointer's place mid-layout), when the saver has long taken
        # its dead zone's origin: the zone counts from the first position
        # learnt, so two moves of one pixel stay inside it.
        s = self.session()
        fake = self.input(s)
        p, log = self.started(s)
        fake.move_by(1, 0)
        self.assert_traced_running(p, log, 0.5)
        fake.move_by(1, 0)
        self.assert_traced_running(p, log, 0.5)
        with open(log, errors="replace") as f:
            self.assertRegex(f.read(4 << 20), r"-> wl_pointer[@#]\d+\.set_cursor\(\d+, nil, 0, 0\)")
        fake.move_by(10, 0)
        self.assert_ended_with_0(s, p)


class Mutter(CompositorCase):
    """GNOME's mutter 43, headless, two virtual monitors: no layer shell, so
    the saver is a full-screen xdg_toplevel on each; keys and buttons come
    through mutter's remote-desktop D-Bus API (made before the saver starts,
    so that its keyboard and pointer are there when the saver binds the
    seat). It offers no screenshot to a client: what is covered is read
    from the saver's protocol log."""
    TOOLS = ("mutter", "dbus-run-session", "/usr/bin/python3", "xdotool", "xwininfo", "xdpyinfo")

    def setUp(self):
        super().setUp()
        if subprocess.run(["/usr/bin/python3", "-c", "import gi"], capture_output=True).returncode != 0:
            self.skipTest("python3-gi is not installed (tools/install-deps.sh test)")

    def session(self, **kw):
        s = MutterSession(**kw)
        self.addCleanup(s.stop)
        return s

    def covered(self, s, p, log):
        sizes, text = self.wait_configured(p, log, "xdg_toplevel", s.count)
        print(f"\n  full-screen toplevels configured: {sizes}")
        self.assertEqual(sorted(sizes.values()), [(s.width, s.height)] * s.count)
        # Each on its own output.
        outputs = re.findall(r"-> xdg_toplevel[@#]\d+\.set_fullscreen\(wl_output[@#](\d+)\)", text)
        self.assertEqual(len(set(outputs)), s.count, outputs)

    def test_two_outputs_covered_a_second_start_exits_0_and_a_key_ends_it(self):
        s = self.session(count=2)
        keys = s.input()
        self.addCleanup(keys.close)
        p, log = self.traced_saver(s)
        self.covered(s, p, log)
        second = self.keraunel(s, "/s")
        self.assert_exits(second, 0)
        self.assert_traced_running(p, log, 0.5)
        keys.key()
        self.assertEqual(wait_exit(p, 10), 0)

    def test_the_pointer_is_hidden_and_a_button_ends_it(self):
        s = self.session()
        ptr = s.input()
        self.addCleanup(ptr.close)
        p, log = self.traced_saver(s)
        self.covered(s, p, log)
        self.assert_traced_running(p, log, 0.5)
        # mutter scales a new window in, and an enter it sends meanwhile
        # has scaled coordinates: the dead zone counts from the first move,
        # so one more pixel is inside it. The pointer gets no image over
        # the saver: hidden.
        ptr.move_by(1, 0)
        ptr.move_by(1, 0)
        deadline = time.time() + 5
        text = ""
        while time.time() < deadline and not re.search(r"wl_pointer[@#]\d+\.enter\(", text):
            time.sleep(0.1)
            with open(log, errors="replace") as f:
                text = f.read(4 << 20)
        self.assertRegex(text, r"wl_pointer[@#]\d+\.enter\(")
        self.assertRegex(text, r"-> wl_pointer[@#]\d+\.set_cursor\(\d+, nil, 0, 0\)")
        self.assert_traced_running(p, log, 0.5)
        ptr.button()
        self.assertEqual(wait_exit(p, 10), 0)

    def test_the_compositors_end_ends_the_saver(self):
        s = self.session()
        p, log = self.traced_saver(s)
        self.covered(s, p, log)
        self.assert_traced_running(p, log, 0.5)  # past its start-up: a compositor gone before then means no window (255)
        s.kill()
        self.assertEqual(wait_exit(p, 10.0 if SANITIZED else 5.0), 0)

    def test_through_xwayland_the_x11_saver_covers_the_whole_x_screen(self):
        # Two monitors, one X screen over both: the forced X11 saver is one
        # window of the X screen's size, as on a two-monitor X server. The
        # remote-desktop pointer rests where XWayland has not seen it: the
        # saver stays. No key is typed: mutter gives XWayland the keyboard
        # in some starts only (measured: in 4 of 18 the keys never reached
        # XWayland, with the saver's grab held and the X focus its own).
        s = self.session(count=2, xwayland=True)
        pointer = s.input()
        self.addCleanup(pointer.close)
        p = self.keraunel(s, "/s", env={"KERAUNEL_BACKEND": "x11"})
        deadline = time.time() + 15
        found = []
        while time.time() < deadline and not found:
            self.assertIsNone(p.poll(), f"exited with {p.returncode}: {p.stderr.read() if p.poll() is not None else ''}")
            found = s.run(["xdotool", "search", "--onlyvisible", "--classname", "^WindowsScreenSaverClass$"]).stdout.split()
            time.sleep(0.1)
        self.assertEqual(len(found), 1, "no saver window on XWayland")
        info = s.run(["xwininfo", "-id", found[0]]).stdout
        screen = re.search(r"dimensions:\s+(\d+)x(\d+)", s.run(["xdpyinfo"]).stdout).groups()
        size = (re.search(r"Width: (\d+)", info).group(1), re.search(r"Height: (\d+)", info).group(1))
        corner = (re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1),
                  re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1))
        print(f"\n  X screen {'x'.join(screen)}, saver window {'x'.join(size)} at {','.join(corner)}")
        self.assertEqual(screen, (str(2 * s.width), str(s.height)))
        self.assertEqual(size, screen)
        self.assertEqual(corner, ("0", "0"))
        self.assert_running(p, 1.0)
        p.terminate()
        self.assert_exits(p, 0)


@unittest.skipUnless(shutil.which("labwc"), "labwc is not installed: Debian 12 has none (Debian 13 has labwc 0.8)")
class Labwc(test_wayland.FullScreen):
    """The sway checks (test_wayland.FullScreen) under labwc: its headless
    outputs set by wlr-randr, the storm seen with grim, keys from wtype and
    the pointer from the tests' virtual pointer (labwc has the virtual
    keyboard and pointer and screencopy)."""

    def missing_tools(self):
        return [t for t in ("labwc", "wlr-randr", "swaybg", "grim", "wtype", "setpriv") if not shutil.which(t)]

    def session(self, outputs=((320, 240, 0, 0),), later_outputs=(), **kw):
        if later_outputs:
            self.skipTest("labwc has no IPC: no way to add a headless output while it runs")
        s = LabwcSession(outputs=outputs, **kw)
        self.addCleanup(s.stop)
        return s


if __name__ == "__main__":
    unittest.main()
