"""The real keraunel as a Wayland client of a private headless sway: what a
user sees on the outputs (grim), what ends it (wtype, the tests' virtual
pointer, the compositor's death), the single instance, the window system
chosen at start-up, and the X11 modes through XWayland.

Every test starts its own compositor (tests/support/wsession.py). An
output that nothing covers shows the session's background grey (63, 63, 63);
the saver's frame is black between strikes, with white bolts.
"""
import os
import shutil
import subprocess
import time
import unittest

from test_wayland_lock import PASSWORD as LOCK_PASSWORD, REGISTRY as LOCK_REGISTRY
from wsession import BACKGROUND, WaylandSession
from xsession import XServer, keraunel_bin, stop, wait_exit

FRAME_PROBE = os.environ.get("FRAME_PROBE", "")
SANITIZED = os.environ.get("KERAUNEL_SANITIZED") == "1"
SAVER_CLASS = "WindowsScreenSaverClass"
DESKTOP = BACKGROUND  # what an output shows where no surface is


def missing_components(xwayland=False):
    tools = ["sway", "swaymsg", "grim", "wtype", "setpriv"] + (["Xwayland", "xhost", "xdotool"] if xwayland else [])
    return [t for t in tools if not shutil.which(t)]


def desktop_pixels(rgb):
    """How many pixels show the compositor's background."""
    return sum(1 for i in range(0, len(rgb), 3) if (rgb[i], rgb[i + 1], rgb[i + 2]) == DESKTOP)


def lit(rgb):
    return any(rgb[i] > 200 and rgb[i + 1] > 200 and rgb[i + 2] > 200 for i in range(0, len(rgb), 3))


def white_columns(rgb, width, row):
    base = row * width * 3
    return {x for x in range(width) if min(rgb[base + 3 * x:base + 3 * x + 3]) > 200}


def x_size(xwininfo):
    size = {}
    for line in xwininfo.splitlines():
        key, _, value = line.strip().partition(":")
        if key in ("Width", "Height"):
            size[key] = int(value)
    return size.get("Width"), size.get("Height")


class WaylandCase(unittest.TestCase):
    XWAYLAND = False

    def missing_tools(self):
        return missing_components(self.XWAYLAND)

    def setUp(self):
        missing = self.missing_tools()
        if missing:
            self.skipTest(f"not installed: {', '.join(missing)} (tools/install-deps.sh test)")
        self.procs = []
        self.config = os.path.join("/tmp", f"keraunel-wl-config-{os.getpid()}-{id(self)}")
        os.makedirs(self.config, exist_ok=True)
        self.addCleanup(shutil.rmtree, self.config, True)

    def tearDown(self):
        for p in getattr(self, "procs", []):
            stop(p)
            for f in (p.stdout, p.stderr):
                if f:
                    f.close()

    def session(self, outputs=((320, 240, 0, 0),), **kw):
        s = WaylandSession(outputs=outputs, xwayland=self.XWAYLAND, **kw)
        self.addCleanup(s.stop)
        return s

    def keraunel(self, s, *args, env=None):
        e = {"XDG_CONFIG_HOME": self.config}
        if env:
            e.update(env)
        p = s.start([keraunel_bin(), *map(str, args)], env=e)
        self.procs.append(p)
        return p

    def assert_exits(self, proc, code, timeout=10):
        status = wait_exit(proc, timeout)
        err = "" if status is None else proc.stderr.read()
        self.assertEqual(status, code, f"stderr: {err}")
        return err

    def assert_running(self, proc, seconds=1.0):
        status = wait_exit(proc, seconds)
        self.assertIsNone(status, f"exited with {status}: {proc.stderr.read() if status is not None else ''}")

    def nudge(self, ptr, proc):
        """Moves the pointer one pixel, inside the dead zone, before a click:
        some compositors (sway 1.10) give a new surface the pointer only once
        the pointer moves. The saver must stay."""
        ptr.move_by(1, 0)
        self.assert_running(proc, 0.3)

    def wait_covered(self, s, proc, outputs=None, timeout=10):
        """Waits until every named output (default: all) shows no desktop."""
        names = outputs or list(s.outputs())
        deadline = time.time() + timeout
        left = {}
        while time.time() < deadline:
            if proc is not None and proc.poll() is not None:
                self.fail(f"the saver exited with {proc.returncode} before covering: {proc.stderr.read()}")
            left = {n: desktop_pixels(s.pixels(n)[2]) for n in names}
            if not any(left.values()):
                return
            time.sleep(0.05)
        self.fail(f"outputs not covered within {timeout} s (desktop pixels left: {left})")

    def wait_lit(self, s, names, timeout):
        """Waits until each output has shown lightning (white) at least once."""
        seen = set()
        deadline = time.time() + timeout
        while time.time() < deadline and seen != set(names):
            for n in names:
                if n not in seen and lit(s.pixels(n)[2]):
                    seen.add(n)
        self.assertEqual(seen, set(names), f"no lightning within {timeout} s on {set(names) - seen}")


class FullScreen(WaylandCase):
    def test_one_output_covered_lit_and_a_key_ends_it(self):
        s = self.session()
        p = self.keraunel(s, "/s")
        self.wait_covered(s, p)
        self.assert_running(p, 0.5)
        self.wait_lit(s, ["HEADLESS-1"], 30)
        s.key("a")
        self.assert_exits(p, 0)
        self.wait_uncovered(s, "HEADLESS-1")

    def wait_uncovered(self, s, name, timeout=5):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if s.shows_desktop(*s.pixels(name)):
                return
            time.sleep(0.05)
        self.fail(f"{name} still covered {timeout} s after the saver ended")

    def test_two_outputs_covered_lit_on_each_and_a_button_ends_it(self):
        s = self.session(((320, 240, 0, 0), (320, 240, 320, 0)))
        ptr = s.pointer()
        self.addCleanup(ptr.close)
        ptr.move_to(100, 100)
        p = self.keraunel(s, "/s")
        self.wait_covered(s, p)
        self.assert_running(p, 0.5)
        self.wait_lit(s, ["HEADLESS-1", "HEADLESS-2"], 60)
        self.nudge(ptr, p)
        ptr.click("left")
        self.assert_exits(p, 0)

    def test_pointer_is_hidden_over_it(self):
        # The headless compositor draws the pointer into the output's picture
        # (a software cursor): its image, below and right of the hot spot,
        # shows over the desktop and must not over the saver.
        s = self.session()
        ptr = s.pointer()
        self.addCleanup(ptr.close)
        ptr.move_to(100, 100)

        def pointer_box():
            """The pixels where the pointer's image goes, and whether the
            rest of the output shows lightning."""
            w, h, rgb = s.pixels("HEADLESS-1")
            inside = {(x, y) for y in range(100, 124) for x in range(100, 124)}
            box = [tuple(rgb[(y * w + x) * 3:(y * w + x) * 3 + 3]) for x, y in sorted(inside)]
            strike = any(min(rgb[(y * w + x) * 3:(y * w + x) * 3 + 3]) > 200
                         for y in range(h) for x in range(w) if (x, y) not in inside)
            return strike, box

        deadline = time.time() + 5  # the compositor draws the pointer with its next frame
        while all(px == DESKTOP for px in pointer_box()[1]) and time.time() < deadline:
            time.sleep(0.1)
        self.assertTrue(any(px != DESKTOP for px in pointer_box()[1]), "the pointer does not show over the desktop")
        p = self.keraunel(s, "/s")
        self.wait_covered(s, p)
        ptr.move_by(1, 1)  # within the dead zone: the pointer moves over the saver
        self.assert_running(p, 0.3)
        # The saver hides the pointer once the compositor has told it the
        # pointer entered (sway 1.10: with that move): a shot without a strike
        # shows the sky where the pointer is, within a few seconds at most.
        shots, deadline = [], time.time() + 10
        while time.time() < deadline:
            strike, box = pointer_box()
            if not strike:
                shots.append(set(box))
                if shots[-1] == {(0, 0, 0)}:
                    break
        self.assertTrue(shots, "a strike in every shot")
        self.assertEqual(shots[-1], {(0, 0, 0)}, "the pointer shows over the saver")

    def test_the_other_buttons_and_escape_end_it(self):
        s = self.session()
        ptr = s.pointer()
        self.addCleanup(ptr.close)
        ptr.move_to(160, 120)
        for action in ("right", "middle", "Escape"):
            with self.subTest(action=action):
                p = self.keraunel(s, "/s")
                self.wait_covered(s, p)
                self.assert_running(p, 0.3)
                if action == "Escape":
                    s.key(action)
                else:
                    self.nudge(ptr, p)
                    ptr.click(action)
                self.assert_exits(p, 0)

    def test_dead_zone_is_four_pixels_in_the_union_of_the_outputs(self):
        # Within the second output, and across the seam between the two: the
        # distance is measured in the union's coordinates, so a move from
        # the first output's last column to the second's first is one pixel.
        # The last case ends with the move that crosses the seam.
        s = self.session(((320, 240, 0, 0), (320, 240, 320, 0)))
        ptr = s.pointer()
        self.addCleanup(ptr.close)
        cases = {
            "inside one output": ((400, 100), (403, 101), (403, 102)),
            "across the seam": ((318, 100), (321, 101), (321, 102)),
            "ended across the seam": ((318, 100), (319, 103), (321, 102)),
        }
        for name, (origin, four, five) in cases.items():
            with self.subTest(name):
                ptr.move_to(*origin)
                p = self.keraunel(s, "/s")
                self.wait_covered(s, p)
                # A move to where the pointer stands: sway 1.10 gives a
                # surface mapped under a resting pointer the pointer only
                # with a motion (it sent no enter to the saver here without
                # it, and the first move then became the origin).
                ptr.move_to(*origin)
                self.assert_running(p, 0.5)
                ptr.move_to(*four)  # 3 + 1 = 4 from the origin
                self.assert_running(p, 1.0)
                ptr.move_to(*five)  # 3 + 2 = 5 from the same origin
                self.assert_exits(p, 0)

    def test_a_pointer_that_appears_later_counts_from_where_it_is_first_seen(self):
        # No pointer when the saver starts: its position is learnt only when
        # the virtual pointer appears and enters, away from (0, 0). Moves of
        # one pixel then add up to 4 before one more ends it (one step more
        # if the compositor sends the enter only with the first move).
        s = self.session(((320, 240, 500, 300),))
        p = self.keraunel(s, "/s")
        self.wait_covered(s, p)
        self.assert_running(p, 0.5)
        ptr = s.pointer()
        self.addCleanup(ptr.close)
        time.sleep(0.5)
        steps = 0
        while p.poll() is None and steps < 10:
            ptr.move_by(1, 0)
            steps += 1
            wait_exit(p, 0.5)
        self.assertEqual(p.returncode, 0, p.stderr.read() if p.returncode is not None else "still running")
        print(f"\n  ended by the move of one pixel number {steps}")
        self.assertIn(steps, (5, 6))

    def test_second_start_exits_0_and_one_saver_remains(self):
        s = self.session()
        first = self.keraunel(s, "/s")
        self.wait_covered(s, first)
        self.assert_running(first, 0.5)
        second = self.keraunel(s, "/s")
        self.assert_exits(second, 0)
        self.assert_running(first, 0.5)
        self.wait_covered(s, first)
        # The one that is left is the first: a key ends it, and nothing of
        # the second covers the output afterwards.
        s.key("a")
        self.assert_exits(first, 0)
        self.wait_uncovered(s, "HEADLESS-1")
        # With the first gone, a new start is a saver again, not a forward
        # to a dead one.
        third = self.keraunel(s, "/s")
        self.wait_covered(s, third)
        self.assert_running(third, 0.5)

    def test_an_unusable_session_directory_still_keeps_one_saver(self):
        # The directory that records running savers refused in each way it
        # can be: the saver says so once and marks itself otherwise, and a
        # second start finds it and exits 0. Planted names take the pid of
        # the saver to come: the shell plants them, then becomes keraunel.
        s = self.session()
        d = os.path.join(s.client_runtime, "keraunel-" + s.socket.replace("/", "_"))
        elsewhere = os.path.join(s.base, "elsewhere")
        entry = 'h=$(printf %08x $(( ($$ << 8 | 1) & 0xffffffff )))'
        cases = {
            "a symbolic link": ("", lambda: (os.makedirs(elsewhere, 0o700), os.symlink(elsewhere, d))),
            "open to others": ("", lambda: (os.mkdir(d), os.chmod(d, 0o755))),
            "another owner": ("", lambda: (os.mkdir(d, 0o700), os.chown(d, s.uid, s.gid))),
            "a planted temporary entry": (f'{entry}; mkdir -p "{d}/.tmp-$$-$h"; ', lambda: os.mkdir(d, 0o700)),
            "a planted window entry": (f'{entry}; mkdir -p "{d}/window-$h"; ', lambda: os.mkdir(d, 0o700)),
        }
        for name, (plant, prepare) in cases.items():
            with self.subTest(name):
                for path in (d, elsewhere):
                    if os.path.islink(path) or os.path.isfile(path):
                        os.unlink(path)
                    elif os.path.isdir(path):
                        shutil.rmtree(path)
                prepare()
                e = {"XDG_CONFIG_HOME": self.config}
                first = s.start(["sh", "-c", f'{plant}exec "$0" /s', keraunel_bin()], env=e)
                self.procs.append(first)
                self.wait_covered(s, first)
                second = self.keraunel(s, "/s")
                second_err = self.assert_exits(second, 0)
                self.assert_running(first, 0.5)
                s.key("a")
                first_err = self.assert_exits(first, 0)
                said = [ln for ln in first_err.splitlines() if "abstract socket" in ln]
                print(f"\n  {name}: {said[0] if said else first_err!r}")
                self.assertEqual(len(said), 1, first_err)
                self.assertFalse(os.path.exists(os.path.join(elsewhere, "messages")), "the link was followed")

    def test_output_added_while_running_is_covered(self):
        s = self.session(later_outputs=((320, 240, 320, 0),))
        p = self.keraunel(s, "/s")
        self.wait_covered(s, p)
        self.assert_running(p, 0.3)
        # Screenshots of the new output as fast as grim takes them, from the
        # moment sway lists it as active: the first one with no desktop left
        # bounds the time to cover it from above, counted from the request
        # that made the output (an uncovered output shows the desktop from
        # its first frame on).
        t0 = time.monotonic()
        name = s.add_output()
        t_listed = time.monotonic()
        shots = []  # (start, end, desktop pixels), in s after t0
        while time.monotonic() - t_listed < 10:
            start = time.monotonic()
            w, h, rgb = s.pixels(name)
            shots.append((start - t0, time.monotonic() - t0, desktop_pixels(rgb)))
            if shots[-1][2] == 0:
                break
        covered_after = shots[-1][1] if shots[-1][2] == 0 else None
        print(f"\n  output {name} listed {(t_listed - t0) * 1000:.0f} ms after create_output was sent; "
              f"{len(shots)} shot(s); the first with no desktop left ended "
              f"{'never' if covered_after is None else f'{covered_after * 1000:.0f} ms'} after create_output "
              f"was sent; earlier shots (start ms, desktop pixels): "
              f"{[(round(a * 1000), n) for a, _, n in shots[:-1]][:8]}")
        self.assertIsNotNone(covered_after, "the added output was not covered within 10 s")
        self.assert_running(p, 0.3)
        self.wait_covered(s, p)  # both, the first one still

    def test_compositor_killed_ends_the_saver_within_1_s(self):
        s = self.session()
        p = self.keraunel(s, "/s")
        self.wait_covered(s, p)
        time.sleep(0.5)  # mid-run: frames are being drawn
        limit = 10.0 if SANITIZED else 1.0  # a sanitized build checks for leaks as it exits
        t0 = time.monotonic()
        s.kill()
        status = wait_exit(p, limit)
        waited = time.monotonic() - t0
        print(f"\n  compositor killed: status {status} after {waited * 1000:.0f} ms")
        self.assertIsNotNone(status, f"still running {limit:.0f} s after the compositor died")
        self.assertEqual(status, 0, p.stderr.read())


@unittest.skipUnless(FRAME_PROBE, "FRAME_PROBE is not set (run through ctest)")
class Seam(WaylandCase):
    SEED = 19  # its first drawn frame strikes: one bolt from the top of the view down past the ground

    def shown(self, s):
        p = s.start([FRAME_PROBE, str(self.SEED)])
        self.procs.append(p)
        line = p.stdout.readline().strip()
        self.assertTrue(line.startswith("shown "), f"frame_probe: {line!r} {p.stderr.read() if not line else ''}")
        return p, line

    def wait_still(self, s, names, timeout=10):
        """The outputs' pixels, once two shots in a row agree and show white."""
        deadline = time.time() + timeout
        last = None
        while time.time() < deadline:
            now = [s.pixels(n) for n in names]
            if now == last and all(lit(rgb) for _, _, rgb in now):
                return now
            last = now
            time.sleep(0.1)
        self.fail(f"no steady strike frame on {names} within {timeout} s")

    def test_bolt_runs_on_across_the_seam_as_one_frame(self):
        # Two outputs one above the other, so that the seeded bolt, coming
        # down the whole view, must cross from the upper to the lower.
        two = self.session(((320, 120, 0, 0), (320, 120, 0, 120)))
        _, line = self.shown(two)
        self.assertEqual(line, "shown 320x240", "the window spans the union of the outputs")
        (w, h1, top), (_, h2, bottom) = self.wait_still(two, ["HEADLESS-1", "HEADLESS-2"])
        above = white_columns(top, w, h1 - 1)
        below = white_columns(bottom, w, 0)
        self.assertTrue(above and below, f"the bolt does not reach the seam: {sorted(above)} / {sorted(below)}")
        gap = min(abs(a - b) for a in above for b in below)
        self.assertLessEqual(gap, 2, f"the bolt breaks at the seam: columns {sorted(above)} above, {sorted(below)} below")

        # The same seed on one output of the union's size: the two outputs
        # together show the same picture.
        one = self.session(((320, 240, 0, 0),))
        self.shown(one)
        ((_, _, whole),) = self.wait_still(one, ["HEADLESS-1"])
        joined = top + bottom
        white = lambda rgb: {i // 3 for i in range(0, len(rgb), 3) if min(rgb[i:i + 3]) > 200}  # noqa: E731
        a, b = white(joined), white(whole)
        differ = len(a ^ b)
        self.assertLessEqual(differ, max(8, len(b) // 100),
                             f"{differ} of {len(b)} lit pixels differ between two outputs and one")


class Selection(WaylandCase):
    def one_line(self, err):
        lines = [ln for ln in err.splitlines() if ln.strip()]
        self.assertEqual(len(lines), 1, f"expected one line on stderr, got: {err!r}")
        return lines[0]

    def test_forced_backend_that_cannot_be_had_exits_255_with_one_line(self):
        # An X server stands by with $DISPLAY set, so that a silent fall
        # back to X11 would be seen as a saver window there.
        with XServer(320, 240) as x:
            runtime = os.path.join(self.config, "run")
            os.makedirs(runtime, mode=0o700, exist_ok=True)
            cases = {
                "wayland, no WAYLAND_DISPLAY": {"KERAUNEL_BACKEND": "wayland", "DISPLAY": x.display},
                "wayland, a socket nobody listens on": {"KERAUNEL_BACKEND": "wayland", "DISPLAY": x.display,
                                                        "WAYLAND_DISPLAY": "wayland-none"},
                "x11, no DISPLAY": {"KERAUNEL_BACKEND": "x11"},
            }
            for name, env in cases.items():
                with self.subTest(name):
                    e = {k: v for k, v in os.environ.items()
                         if k not in ("DISPLAY", "WAYLAND_DISPLAY", "KERAUNEL_BACKEND")}
                    e.update(XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=self.config, **env)
                    p = subprocess.Popen([keraunel_bin(), "/s"], env=e, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.PIPE, text=True)
                    self.procs.append(p)
                    err = self.assert_exits(p, 255)
                    print(f"\n  {name}: {self.one_line(err)}")
                    found = x.run(["xdotool", "search", "--classname", f"^{SAVER_CLASS}$"])
                    self.assertEqual(found.stdout.strip(), "", "a saver window appeared on X11")


class XWayland(WaylandCase):
    XWAYLAND = True

    def x(self, s, *args):
        return s.run(list(args), env=dict(s.env))

    def saver_x_windows(self, s):
        r = self.x(s, "xdotool", "search", "--classname", f"^{SAVER_CLASS}$")
        return [int(i) for i in r.stdout.split()]

    def test_without_setting_a_wayland_session_gets_the_native_saver(self):
        s = self.session()
        p = self.keraunel(s, "/s")  # $DISPLAY (XWayland) and $WAYLAND_DISPLAY both set
        self.wait_covered(s, p)
        self.assertEqual(self.saver_x_windows(s), [], "the saver went to XWayland")
        s.key("a")
        self.assert_exits(p, 0)

    def test_forced_x11_runs_through_xwayland(self):
        s = self.session()
        p = self.keraunel(s, "/s", env={"KERAUNEL_BACKEND": "x11"})
        deadline = time.time() + 10
        while time.time() < deadline and not self.saver_x_windows(s):
            self.assertIsNone(p.poll(), f"exited with {p.returncode}: {p.stderr.read() if p.poll() is not None else ''}")
            time.sleep(0.05)
        self.assertEqual(len(self.saver_x_windows(s)), 1, "no saver window on XWayland")
        self.wait_covered(s, p)
        self.wait_lit(s, ["HEADLESS-1"], 30)
        s.key("a", lead_ms=400)
        self.assert_exits(p, 0)

    def x11_saver(self, s, env=None):
        """keraunel /s with the X11 backend forced, in a process group of its
        own (so that what it leaves behind can be seen), once its window is
        on XWayland."""
        p = s.start([keraunel_bin(), "/s"],
                    env={"XDG_CONFIG_HOME": self.config, "KERAUNEL_BACKEND": "x11", **(env or {})},
                    start_new_session=True)
        self.procs.append(p)
        deadline = time.time() + 10
        while time.time() < deadline and not self.saver_x_windows(s):
            self.assertIsNone(p.poll(), f"exited with {p.returncode}: {p.stderr.read() if p.poll() is not None else ''}")
            time.sleep(0.05)
        self.assertEqual(len(self.saver_x_windows(s)), 1, "no saver window on XWayland")
        return p

    def assert_nothing_left(self, s, p):
        try:
            os.killpg(p.pid, 0)
            self.fail("a process of the saver's group is left")
        except ProcessLookupError:
            pass
        self.assertEqual(self.saver_x_windows(s), [], "a saver window is left on XWayland")
        self.assertEqual(s.keraunel_processes(), [], "a program of ours is left (keraunel-lock runs in a session of its own)")

    def test_forced_x11_covers_both_outputs_and_a_key_ends_it(self):
        # Two outputs side by side, one X screen over both: the saver covers
        # the whole X screen, as on a two-monitor X server (sway puts a
        # managed full-screen window on one output only).
        s = self.session(((320, 240, 0, 0), (320, 240, 320, 0)))
        p = self.x11_saver(s)
        self.wait_covered(s, p)
        self.assert_running(p, 0.5)
        self.wait_lit(s, ["HEADLESS-1", "HEADLESS-2"], 60)
        s.key("a", lead_ms=400)
        self.assert_exits(p, 0)
        self.assert_nothing_left(s, p)
        for name in ("HEADLESS-1", "HEADLESS-2"):
            w, h, rgb = s.pixels(name)
            self.assertEqual(desktop_pixels(rgb), w * h, f"{name} still covered after the end")

    def test_forced_x11_dead_zone_counts_from_where_the_pointer_is_first_seen(self):
        # The pointer rests on the second output before the saver starts;
        # XWayland learns where it is only when it enters the saver's window.
        # Moves of 4 pixels from there keep the saver, 5 end it; a button
        # ends it too.
        s = self.session(((320, 240, 0, 0), (320, 240, 320, 0)))
        ptr = s.pointer()
        self.addCleanup(ptr.close)
        for end in ("a move of 5 pixels", "a button"):
            with self.subTest(end):
                ptr.move_to(400, 100)
                p = self.x11_saver(s)
                self.wait_covered(s, p)
                ptr.move_to(400, 100)  # where it stands: sway sends the enter with a motion
                self.assert_running(p, 0.5)
                ptr.move_to(403, 101)
                self.assert_running(p, 0.5)
                if end == "a button":
                    ptr.click("left")
                else:
                    ptr.move_to(403, 102)
                self.assert_exits(p, 0)
                self.assert_nothing_left(s, p)

    def test_forced_x11_with_a_password_says_not_locked_and_only_the_password_ends_it(self):
        # No X client can lock a Wayland session: the X11 saver with a
        # password covers both outputs as without one, says on stderr and in
        # its prompt that the screen is NOT locked and why, and ends only for
        # the right password.
        os.makedirs(os.path.join(self.config, "keraunel"))
        with open(os.path.join(self.config, "keraunel", "registry"), "w") as f:
            f.write(LOCK_REGISTRY)
        s = self.session(((320, 240, 0, 0), (320, 240, 320, 0)))
        p = self.x11_saver(s, {"KERAUNEL_FAMILY": "9x"})
        self.wait_covered(s, p)
        self.assert_running(p, 0.5)
        for typed in ("wrong password", LOCK_PASSWORD):
            with self.subTest(typed=typed):
                self.wait_prompt(s, p)
                r = s.run(["wtype", "-s", "400", "-d", "10", typed, "-k", "Return"])
                self.assertEqual(r.returncode, 0, r.stderr)
                if typed != LOCK_PASSWORD:
                    self.assert_running(p, 2.0)  # the refusal's note, then the saver alone again
                    self.wait_covered(s, p)
        err = self.assert_exits(p, 0)
        said = [ln for ln in err.splitlines() if "NOT locked" in ln]
        print(f"\n  {said}")
        self.assertEqual(said, ["keraunel: the screen is NOT locked (XWayland cannot lock a Wayland session); "
                                "the password still ends the saver"], err)
        self.assert_nothing_left(s, p)

    def wait_prompt(self, s, p, timeout=15):
        """Wakes the saver with a key until its password prompt is on
        XWayland, and says what the prompt says."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            self.assertIsNone(p.poll(), f"exited with {p.returncode}")
            s.key("Shift_L", lead_ms=400)
            if self.x(s, "xdotool", "search", "--name", "^Unlock Screen$").stdout.strip():
                return
        self.fail("no password prompt")

    def test_preview_in_an_xwayland_host_window(self):
        s = self.session()
        host = s.start(["xclock", "-geometry", "200x150+0+0", "-update", "1"])
        self.procs.append(host)
        deadline = time.time() + 10
        xid = None
        while time.time() < deadline and xid is None:
            r = self.x(s, "xdotool", "search", "--classname", "^xclock$")
            xid = int(r.stdout.split()[0]) if r.stdout.split() else None
            time.sleep(0.05)
        self.assertIsNotNone(xid, "xclock did not appear on XWayland")
        p = self.keraunel(s, "/p", xid)  # no setting: /p is always X11
        deadline = time.time() + 10
        child = []
        while time.time() < deadline and not child:
            r = self.x(s, "xdotool", "search", "--name", "^Preview$")
            child = r.stdout.split()
            time.sleep(0.05)
        self.assertTrue(child, f"no preview window inside the host: {p.stderr.read() if p.poll() is not None else ''}")
        # The preview fills the host's client area, whatever size the
        # compositor gave the host.
        self.assertEqual(x_size(self.x(s, "xwininfo", "-id", child[0]).stdout),
                         x_size(self.x(s, "xwininfo", "-id", str(xid)).stdout))
        # Lightning reaches the screen through XWayland and the compositor.
        self.wait_lit(s, ["HEADLESS-1"], 30)
        self.assert_running(p, 0.2)
        stop(host)
        self.assert_exits(p, 0)


if __name__ == "__main__":
    unittest.main()
