"""The X11 platform over a real Xvfb: input, cross-process messages, foreign
parents, GL presentation, displays without GLX, the input-method module.

x11_probe (a Win32 program) prints what it receives, one line per event;
the tests act on the display with xdotool, xclock and keraunel-msg and
compare. Every test starts its own X server.
"""
import os
import queue
import re
import subprocess
import tempfile
import threading
import time
import unittest

from xsession import XServer, require, stop, wait_exit

PROBE = os.environ.get("X11_PROBE", "")
MSG_TOOL = os.environ.get("KERAUNEL_MSG", "")


def deepest_depth_buffer(x):
    """The largest depth buffer among the screen's double-buffered RGBA
    TrueColor GLX visuals, read from glxinfo's visual table."""
    require("glxinfo")
    out = x.run(["glxinfo"]).stdout
    table = out.split("GLX Visuals", 1)[1].split("GLXFBConfigs", 1)[0]
    depths = []
    for line in table.splitlines():
        f = line.split()
        # id depth class sp size level r/c double stereo r g b a float srgb aux depth ...
        if len(f) > 16 and f[0].startswith("0x") and f[2] == "tc" and f[6] == "r" and f[7] == "y":
            depths.append(int(f[16]))
    if not depths:
        raise AssertionError("glxinfo lists no double-buffered RGBA visual:\n" + out[-2000:])
    return max(depths)


class Probe:
    """x11_probe on a display, with its stdout read line by line."""

    def __init__(self, x, *args, env=None):
        self.proc = x.start([PROBE, *map(str, args)], env=env)
        self.lines = []
        self.err = None
        self._q = queue.Queue()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self._q.put(line.rstrip("\n"))
        self._q.put(None)

    def wait_for(self, predicate, timeout=10):
        """Returns the first line (seen so far or arriving) that satisfies predicate."""
        for line in self.lines:
            if predicate(line):
                return line
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                line = self._q.get(timeout=max(0.01, deadline - time.time()))
            except queue.Empty:
                break
            if line is None:
                break
            self.lines.append(line)
            if predicate(line):
                return line
        return None

    def wait_prefix(self, prefix, timeout=10):
        line = self.wait_for(lambda l: l.startswith(prefix), timeout)
        if line is None:
            raise AssertionError(f"no line starting {prefix!r}; saw {self.lines!r}; "
                                 f"stderr: {self.stderr_so_far()}")
        return line

    def stderr_so_far(self):
        if self.err is not None:
            return self.err
        if self.proc.poll() is None:
            return "(running)"
        return self.proc.stderr.read()

    def finish(self, timeout=10):
        code = wait_exit(self.proc, timeout)
        self.wait_for(lambda l: False, timeout=0.5)  # collect the rest
        return code

    def stop(self):
        """Ends the program (if still running) and keeps what it wrote to stderr in err."""
        stop(self.proc)
        if self.err is None:
            self._reader.join(5)
            self.proc.stdout.close()
            self.err = self.proc.stderr.read()
            self.proc.stderr.close()
        return self.err


def end(proc):
    """Stops a helper program and closes its pipes."""
    stop(proc)
    for pipe in (proc.stdout, proc.stderr):
        if pipe:
            pipe.close()


def lparam(x, y):
    return (y << 16) | x


class X11BackendTest(unittest.TestCase):
    def setUp(self):
        if not PROBE or not MSG_TOOL:
            self.fail("X11_PROBE and KERAUNEL_MSG must name the built programs")
        require("xdotool")

    def test_input_reaches_the_window_as_messages(self):
        with XServer(extra_args=("-ardelay", "500")) as x:  # the held key below repeats
            p = Probe(x, "input")
            try:
                p.wait_prefix("READY")
                # The window is at (30, 40): lParam is in client coordinates,
                # GetCursorPos in screen coordinates.
                x.xdotool("mousemove", 50, 60)
                p.wait_prefix(f"WM_MOUSEMOVE 0x0 {hex(lparam(20, 20))}")
                x.xdotool("mousemove", 70, 80)
                p.wait_prefix(f"WM_MOUSEMOVE 0x0 {hex(lparam(40, 40))}")
                p.wait_prefix("CURSOR 70 80")
                at = hex(lparam(40, 40))
                for button, down, up, flag in [(1, "WM_LBUTTONDOWN", "WM_LBUTTONUP", 0x1),
                                               (2, "WM_MBUTTONDOWN", "WM_MBUTTONUP", 0x10),
                                               (3, "WM_RBUTTONDOWN", "WM_RBUTTONUP", 0x2)]:
                    x.xdotool("click", button)
                    p.wait_prefix(f"{down} {hex(flag)} {at}")
                    p.wait_prefix(f"{up} 0x0 {at}")
                # A motion with a button held carries its MK_ flag.
                x.xdotool("mousedown", 1)
                x.xdotool("mousemove", 90, 100)
                p.wait_prefix(f"WM_MOUSEMOVE 0x1 {hex(lparam(60, 60))}")
                x.xdotool("mouseup", 1)

                keys = [("a", 0x41), ("z", 0x5A), ("7", 0x37), ("F1", 0x70), ("F12", 0x7B),
                        ("Return", 0x0D), ("Escape", 0x1B), ("Tab", 0x09), ("space", 0x20),
                        ("Left", 0x25), ("Up", 0x26), ("Right", 0x27), ("Down", 0x28),
                        ("Shift_L", 0x10), ("Control_L", 0x11), ("BackSpace", 0x08)]
                for key, vk in keys:
                    with self.subTest(key=key):
                        x.xdotool("key", key)
                        p.wait_prefix(f"WM_KEYDOWN {hex(vk)} ")
                        p.wait_prefix(f"WM_KEYUP {hex(vk)} ")
                # Typed text becomes WM_CHAR through TranslateMessage.
                x.xdotool("type", "q")
                p.wait_prefix(f"WM_CHAR {hex(ord('q'))} ")
                x.xdotool("key", "shift+q")
                p.wait_prefix(f"WM_CHAR {hex(ord('Q'))} ")
                # While Alt is held keys are system keys, with the context bit 29.
                x.xdotool("key", "alt+x")
                p.wait_prefix("WM_SYSKEYDOWN 0x12 ")
                down = p.wait_prefix("WM_SYSKEYDOWN 0x58 ")
                self.assertTrue(int(down.split()[2], 16) & (1 << 29), down)
                self.assertIsNone(p.wait_for(lambda l: l.startswith("WM_KEYDOWN 0x58"), timeout=0.3))
                # A held key repeats as key-downs with the previous-state bit
                # 30, and ends with one key-up.
                def repeat_bit(line):
                    return int(line.split()[2], 16) & (1 << 30)
                x.xdotool("keydown", "b")
                repeated = p.wait_for(lambda l: l.startswith("WM_KEYDOWN 0x42 ") and repeat_bit(l), timeout=10)
                x.xdotool("keyup", "b")
                self.assertIsNotNone(repeated, "no auto-repeat seen")
                p.wait_prefix("WM_KEYUP 0x42 ")
                downs = [l for l in p.lines if l.startswith("WM_KEYDOWN 0x42 ")]
                ups = [l for l in p.lines if l.startswith("WM_KEYUP 0x42 ")]
                self.assertFalse(repeat_bit(downs[0]), downs)
                self.assertTrue(all(repeat_bit(l) for l in downs[1:]), downs)
                self.assertEqual(len(ups), 1, ups)
            finally:
                p.stop()

    def test_focus_going_to_another_client_deactivates(self):
        require("xclock")
        with XServer() as x:
            p = Probe(x, "input")
            clock = x.start(["xclock", "-geometry", "100x100+500+500"])
            try:
                p.wait_prefix("READY")
                other = x.wait_window(cls="xclock", visible=True)[0]
                self.assertIsNone(p.wait_for(lambda l: l == "WM_ACTIVATEAPP 0x0", timeout=0.3))
                x.xdotool("windowfocus", other)
                p.wait_prefix("WM_ACTIVATEAPP 0x0")
            finally:
                p.stop()
                end(clock)

    def test_grab_takes_the_keyboard_and_a_second_grab_is_refused(self):
        with XServer() as x:
            first = Probe(x, "grab")
            second = None
            try:
                first.wait_prefix("READY")
                second = Probe(x, "grab")
                second.wait_prefix("READY")
                time.sleep(1.5)  # the second grab retries for about a second, then gives up
                self.assertIsNone(second.proc.poll())
                # The second window has the focus, but the keys go to the grab's owner.
                x.xdotool("key", "k")
                first.wait_prefix("WM_KEYDOWN 0x4b ")
                self.assertIsNone(second.wait_for(lambda l: l.startswith("WM_KEYDOWN"), timeout=0.3))
                self.assertIn("could not grab", second.stop())
            finally:
                first.stop()
                if second:
                    second.stop()

    def test_find_window_and_post_between_processes(self):
        with XServer() as x:
            r = Probe(x, "receiver", "KeraunelReceiver", "Receiver One")
            try:
                ready = r.wait_prefix("READY").split()
                hwnd, autoplay = int(ready[1]), int(ready[2])
                s = x.run([PROBE, "sender", "KeraunelReceiver", "Receiver One", hex(0x8005), "7", "-2"])
                self.assertEqual(s.returncode, 0, s.stdout + s.stderr)
                self.assertEqual(s.stdout.split()[1], str(hwnd))
                self.assertIn("FOREGROUND 1", s.stdout)
                r.wait_prefix(f"MSG 0x8005 0x7 {hex((1 << 64) - 2)}")
                # The same through the tool: by class and title, by handle, by registered name.
                t = x.run([MSG_TOOL, "--class", "KeraunelReceiver", "--title", "Receiver One",
                           "WM_SYSCOMMAND", "0xF140", "0"])
                self.assertEqual(t.returncode, 0, t.stderr)
                r.wait_prefix("MSG 0x112 0xf140 0x0")
                t = x.run([MSG_TOOL, "--window", str(hwnd), "--registered", "QueryCancelAutoPlay", "0", "0"])
                self.assertEqual(t.returncode, 0, t.stderr)
                r.wait_prefix(f"MSG {hex(autoplay)} 0x0 0x0")
                t = x.run([MSG_TOOL, "--window", hex(hwnd), "WM_HELP", "SC_SCREENSAVE", "0x10"])
                self.assertEqual(t.returncode, 0, t.stderr)
                r.wait_prefix("MSG 0x53 0xf140 0x10")
                # A posted WM_CLOSE closes it like any close request.
                t = x.run([MSG_TOOL, "--window", str(hwnd), "WM_CLOSE", "0", "0"])
                self.assertEqual(t.returncode, 0, t.stderr)
                r.wait_prefix("WM_DESTROY")
                self.assertEqual(r.finish(), 0)
            finally:
                r.stop()

    def test_find_window_under_a_reparenting_window_manager(self):
        require("twm")
        with XServer() as x, tempfile.TemporaryDirectory() as d:
            rc = os.path.join(d, "twmrc")
            with open(rc, "w") as f:
                f.write("RandomPlacement\n")
            wm = x.start(["twm", "-f", rc])
            r = None
            try:
                time.sleep(0.5)  # twm takes over the root window
                r = Probe(x, "receiver", "KeraunelReceiver", "Managed")
                hwnd = int(r.wait_prefix("READY").split()[1])
                # The window manager framed it: the top-level is the frame,
                # but FindWindowA answers with our window inside it. On a
                # loaded machine twm may frame it only after READY.
                on_root = r"Parent window id: 0x[0-9a-f]+ \(the root window\)"
                deadline = time.time() + 10
                while True:
                    tree = x.run(["xwininfo", "-id", str(hwnd), "-tree"]).stdout
                    if not re.search(on_root, tree) or time.time() > deadline:
                        break
                    time.sleep(0.1)
                self.assertIn("Parent window id: 0x", tree)
                self.assertNotRegex(tree, on_root)
                s = x.run([PROBE, "sender", "KeraunelReceiver", "Managed", "0x8001", "1", "2"])
                self.assertEqual(s.returncode, 0, s.stdout + s.stderr)
                self.assertEqual(s.stdout.split()[1], str(hwnd))
                self.assertIn("FOREGROUND 1", s.stdout)
                r.wait_prefix("MSG 0x8001 0x1 0x2")
            finally:
                if r:
                    r.stop()
                end(wm)

    def test_message_tool_rejects_bad_input(self):
        with XServer() as x:
            r = Probe(x, "receiver", "KeraunelReceiver", "Receiver One")
            try:
                hwnd = int(r.wait_prefix("READY").split()[1])
                cases = [
                    (["--class", "NoSuchClass", "WM_CLOSE", "0", "0"], 3, "no window"),
                    (["--class", "KeraunelReceiver", "--title", "Other", "WM_CLOSE", "0", "0"], 3, "no window"),
                    (["--window", "0x7ffffff0", "WM_CLOSE", "0", "0"], 3, "no window"),
                    (["--window", "12z", "WM_CLOSE", "0", "0"], 2, "not a window handle"),
                    (["--window", str(hwnd), "WM_NOSUCH", "0", "0"], 2, "not a message"),
                    (["--window", str(hwnd), "0x1ffffffff", "0", "0"], 2, "not a message"),
                    (["--window", str(hwnd), "WM_CLOSE", "zero", "0"], 2, "not a WPARAM"),
                    (["--window", str(hwnd), "WM_CLOSE", "0"], 2, "expected"),
                    (["WM_CLOSE", "0", "0"], 2, "no target"),
                    (["--window", str(hwnd), "--class", "X", "WM_CLOSE", "0", "0"], 2, "not both"),
                    (["--bogus", "--window", str(hwnd), "WM_CLOSE", "0", "0"], 2, "unknown option"),
                ]
                for args, code, text in cases:
                    with self.subTest(args=args):
                        t = x.run([MSG_TOOL, *args])
                        self.assertEqual(t.returncode, code, t.stderr)
                        self.assertIn(text, t.stderr)
                env = dict(x.env)
                env.pop("DISPLAY")
                env.pop("WAYLAND_DISPLAY", None)
                t = subprocess.run([MSG_TOOL, "--window", str(hwnd), "WM_CLOSE", "0", "0"], env=env,
                                   capture_output=True, text=True, timeout=30)
                self.assertEqual(t.returncode, 1)
                # One line, naming both display variables.
                self.assertEqual(len(t.stderr.splitlines()), 1, t.stderr)
                self.assertIn("$WAYLAND_DISPLAY", t.stderr)
                self.assertIn("$DISPLAY", t.stderr)
                t = subprocess.run([MSG_TOOL, "--display", x.display, "--window", str(hwnd), "0x401", "0", "0"],
                                   env=env, capture_output=True, text=True, timeout=30)
                self.assertEqual(t.returncode, 0, t.stderr)
                r.wait_prefix("MSG 0x401 0x0 0x0")
                # Nothing of the above reached the window: it is still there and got no close.
                self.assertIsNone(r.wait_for(lambda l: l.startswith("WM_CLOSE"), timeout=0.3))
                self.assertIsNone(r.proc.poll())
            finally:
                r.stop()

    def test_registered_names_give_every_process_the_same_number(self):
        with XServer() as x:
            def number(name):
                out = x.run([PROBE, "register", name])
                self.assertEqual(out.returncode, 0, out.stderr)
                return int(out.stdout.split()[1])
            first = number("QueryCancelAutoPlay")
            other = number("KeraunelTestMessage")
            self.assertGreaterEqual(first, 0xC000)
            self.assertLessEqual(other, 0xFFFF)
            self.assertNotEqual(first, other)
            self.assertEqual(number("QueryCancelAutoPlay"), first)
            self.assertEqual(number("querycancelautoplay"), first)  # names compare without case
            self.assertEqual(number("KeraunelTestMessage"), other)
            # Registering at the same time still agrees.
            procs = [x.start([PROBE, "register", f"Burst{i % 3}"]) for i in range(24)]
            results = {}
            for i, proc in enumerate(procs):
                out, _ = proc.communicate(timeout=30)
                end(proc)
                results.setdefault(i % 3, set()).add(int(out.split()[1]))
            self.assertTrue(all(len(v) == 1 for v in results.values()), results)
            self.assertEqual(len({v.pop() for v in results.values()}), 3)

    def test_geometry_of_a_vanished_window_is_1x1_and_mesa_gets_it(self):
        """A failed XGetGeometry leaves no answer unset (software GLX sizes a
        preview's buffers from it without checking the status), and the
        keraunel program exports its version so libGL, loaded at run time,
        calls it."""
        probe = os.environ.get("GEOMETRY_PROBE", "")
        self.assertTrue(os.access(probe, os.X_OK), "GEOMETRY_PROBE must name the built probe")
        with XServer() as x:
            r = x.run([probe])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.splitlines(), ["1 64 48", "0 1 1"])
        program = os.environ.get("KERAUNEL_BIN", "")
        require("nm")
        dyn = subprocess.run(["nm", "-D", "--defined-only", program], capture_output=True, text=True)
        self.assertEqual(dyn.returncode, 0, dyn.stderr)
        self.assertRegex(dyn.stdout, r"(?m) T XGetGeometry$")

    def test_child_of_a_foreign_window_fills_it_and_dies_with_it(self):
        require("xclock")
        with XServer() as x:
            clock = x.start(["xclock", "-geometry", "320x240+10+10"])
            p = None
            try:
                parent = x.wait_window(cls="xclock")[0]
                p = Probe(x, "child", parent)
                p.wait_prefix("READY")
                self.assertIn("PARENT 320 240", p.lines)
                self.assertIn("CLIENT 320 240", p.lines)
                self.assertIn("GETPARENT 1", p.lines)
                time.sleep(0.3)  # a few frames drawn into the child
                clock.terminate()  # the server destroys xclock's window and our child in it
                p.wait_prefix("WM_DESTROY")
                self.assertEqual(p.finish(), 0, p.lines)
                # Using the vanished windows fails softly; the process ends normally.
                for line in ["ISWINDOW 0 0", "GETCLIENTRECT 0", "POST 0", "ORPHAN 0", "ALIVE 0"]:
                    self.assertIn(line, p.lines)
            finally:
                if p:
                    p.stop()
                end(clock)

    def test_gl_context_draws_lit_quads_on_screen(self):
        with XServer() as x:
            p = Probe(x, "gl")
            try:
                fmt = p.wait_prefix("FORMAT").split()
                self.assertGreater(int(fmt[1]), 0)
                self.assertEqual(fmt[3], "32")  # a 24-bit screen is 32 bits per pixel
                # The saver asks for a 32-bit depth buffer; the closest format
                # has the deepest buffer the server offers, up to that.
                want = min(32, deepest_depth_buffer(x))
                # Alpha bits come with the format where the pixel's padding
                # holds them; the window keeps the screen's depth, so they
                # never make it translucent (Xvfb also has 32-bit visuals).
                self.assertEqual(p.wait_prefix("DESCRIBE"), f"DESCRIBE flags 0x25 depth {want} alpha 8")
                ready = p.wait_prefix("READY").split()
                info = subprocess.run(["xwininfo", "-id", ready[1]], env=x.env, capture_output=True, text=True,
                                      check=True).stdout
                self.assertIn("Depth: 24", info)
                time.sleep(0.5)
                w, h, rgb = x.pixels()

                def at(px, py):
                    i = (py * w + px) * 3
                    return tuple(rgb[i:i + 3])
                self.assertEqual(at(100, 100), (255, 255, 255))  # the quad, lit to white
                self.assertEqual(at(20, 20), (0, 0, 0))          # cleared to black around it
                self.assertEqual(at(60, 140), (255, 255, 255))
            finally:
                p.stop()

    def test_shown_window_is_erased_with_its_class_brush(self):
        with XServer() as x:
            p = Probe(x, "paint")
            try:
                p.wait_prefix("READY")
                time.sleep(0.3)
                w, h, rgb = x.pixels()

                def at(px, py):
                    i = (py * w + px) * 3
                    return tuple(rgb[i:i + 3])
                for point in [(40, 50), (100, 90), (159, 129)]:
                    self.assertEqual(at(*point), (192, 192, 192), point)  # LTGRAY_BRUSH
                outside = {at(39, 50), at(40, 49), at(160, 129), at(159, 130)}
                self.assertNotIn((192, 192, 192), outside)
            finally:
                p.stop()

    def test_a_shown_window_is_erased_once(self):
        # The server's exposure of a window the map makes viewable is the
        # paint the show asks for, not a second one: the saver's erase
        # restarts its frame timer, and a second erase read after the first
        # frame's drawing had begun put the first present off by that long.
        require("xclock")
        with XServer() as x:
            clock = x.start(["xclock", "-geometry", "320x240+10+10"])
            try:
                parent = x.wait_window(cls="xclock")[0]
                for where, args in (("top-level", []), ("child of a foreign window", [str(parent)])):
                    with self.subTest(where):
                        p = Probe(x, "paint", *args)
                        try:
                            p.wait_prefix("READY")
                            p.wait_for(lambda line: False, timeout=0.5)  # what it prints meanwhile
                            self.assertEqual(p.lines.count("ERASE"), 1, p.lines)
                        finally:
                            p.stop()
            finally:
                end(clock)

    def test_pixel_format_follows_the_display(self):
        cases = [((), 24, lambda f: f > 0, "32"),
                 ((), 16, lambda f: f > 0, "16"),
                 (("-extension", "GLX"), 24, lambda f: f == 0, "32")]
        for extra, depth, ok, bits in cases:
            with self.subTest(extra=extra, depth=depth):
                with XServer(depth=depth, extra_args=extra) as x:
                    out = x.run([PROBE, "pixelformat"])
                    self.assertEqual(out.returncode, 0, out.stderr)
                    fields = next(l for l in out.stdout.splitlines() if l.startswith("FORMAT")).split()
                    self.assertTrue(ok(int(fields[1])), out.stdout)
                    if extra:
                        self.assertNotIn("SETPIXELFORMAT", out.stdout)
                    else:
                        self.assertEqual(fields[3], bits)
                        self.assertNotIn("SETPIXELFORMAT FAILED", out.stdout)

    def test_input_method_module_only_with_an_input_method(self):
        with XServer() as x:
            out = x.run([PROBE, "imm"])
            self.assertEqual(out.returncode, 0, out.stderr)
            self.assertIn("LOADED 1", out.stdout)
            self.assertIn("DETACHED 1 THEN 0 REATTACHED 1", out.stdout)
            out = x.run([PROBE, "imm"], env=dict(x.env, KERAUNEL_XIM="0"))
            self.assertEqual(out.returncode, 0, out.stderr)
            self.assertIn("LOADED 0", out.stdout)
            # Inside another client's window (a preview) no input method is opened.
            require("xclock")
            clock = x.start(["xclock", "-geometry", "120x90+10+10"])
            try:
                parent = x.wait_window(cls="xclock")[0]
                out = x.run([PROBE, "imm", str(parent)])
                self.assertEqual(out.returncode, 0, out.stderr)
                self.assertIn("LOADED 0", out.stdout)
            finally:
                clock.terminate()
                clock.wait()

    def test_losing_the_server_ends_the_program_cleanly(self):
        x = XServer()
        p = Probe(x, "input")
        try:
            p.wait_prefix("READY")
            x.stop()
            code = wait_exit(p.proc, 5)
            self.assertIsNotNone(code, "the program kept running without its X server")
            self.assertGreaterEqual(code, 0, "killed by a signal")
            self.assertIn("lost the connection to the X server", p.stop())
        finally:
            p.stop()
            x.stop()


if __name__ == "__main__":
    unittest.main()
