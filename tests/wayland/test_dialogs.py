"""The dialogs, message boxes and the lock of the real keraunel as a Wayland
client of a private headless sway, no X server in the Wayland cases: the
configuration dialog (its title and size as sway reports them, the same
size as on X11 for the same font, keys and the pointer), the error box
over the saver when EGL cannot be had, and on the 95/98 family the
password set through its dialog, the prompt over the saver, and another
client's keyboard (tests/support/key_logger) cut off while the saver
runs. Screenshots of the dialog and the prompt go to $KERAUNEL_SHOTS when
it is set.
"""
import json
import os
import queue
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

from wsession import WaylandSession
from xsession import XServer, keraunel_bin, stop, wait_exit

REG = os.environ.get("KERAUNEL_REG", "")
KEY_LOGGER = os.environ.get("KEY_LOGGER", "")
MSG_TOOL = os.environ.get("KERAUNEL_MSG", "")
SHOTS = os.environ.get("KERAUNEL_SHOTS", "")
CONFIG_TITLE = "Configure Screen Saver"
CHANGE_TITLE = "Change Password"
DESKTOP = r"HKCU\Control Panel\Desktop"
PASSWORD = "Storm 42"
DIALOG_GREY = (192, 192, 192)


def missing(*tools):
    return [t for t in ("sway", "swaymsg", "grim", "wtype", "setpriv", *tools) if not shutil.which(t)]


def windows(session):
    """{title: (x, y, width, height)} of the client windows sway manages,
    the content's rectangle in layout coordinates."""
    found = {}

    def walk(node):
        if node.get("type") in ("con", "floating_con") and node.get("name") and node.get("window_rect"):
            r, w = node["rect"], node["window_rect"]
            found[node["name"]] = (r["x"] + w["x"], r["y"] + w["y"], w["width"], w["height"])
        for child in node.get("nodes", []) + node.get("floating_nodes", []):
            walk(child)

    walk(json.loads(session.swaymsg("-t", "get_tree").stdout))
    return found


def wait_for_window(session, title, timeout=10):
    """Its rectangle once sway has placed it and it is drawn there (sway
    floats a window of fixed size and gives it its title bar after mapping
    it, which moves the content down)."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        got = windows(session).get(title)
        box = grey_box(session) if got else None
        if box and abs(box[0] - got[0]) <= 3 and abs(box[1] - got[1]) <= 3 and got == windows(session).get(title):
            return got
        time.sleep(0.05)
    raise TimeoutError(f"no window {title!r}: {windows(session)}")


def grey_box(session, output="HEADLESS-1"):
    """(x0, y0, x1, y1) around the dialog grey shown on the output, or None."""
    w, h, rgb = session.pixels(output)
    xs, ys = [], []
    for y in range(0, h, 2):
        for x in range(0, w, 2):
            i = (y * w + x) * 3
            if (rgb[i], rgb[i + 1], rgb[i + 2]) == DIALOG_GREY:
                xs.append(x)
                ys.append(y)
    return (min(xs), min(ys), max(xs), max(ys)) if len(xs) > 200 else None


def x11_dialog_size():
    """The configuration dialog's client size on a private Xvfb."""
    with XServer() as x:
        p = x.start([keraunel_bin(), "/c"], env={"KERAUNEL_BACKEND": "x11"})
        try:
            wid = x.wait_window(name=CONFIG_TITLE, timeout=15, visible=True)[0]
            _, _, width, height = x.geometry(wid)
            return width, height
        finally:
            stop(p)
            p.stdout.close()
            p.stderr.close()


class Session(unittest.TestCase):
    def setUp(self):
        gone = missing()
        if gone:
            self.skipTest(f"not installed: {', '.join(gone)}")
        self.s = WaylandSession()
        self.addCleanup(self.s.stop)
        self.home = tempfile.TemporaryDirectory()
        self.addCleanup(self.home.cleanup)
        self.env = {"KERAUNEL_BACKEND": "wayland", "XDG_CONFIG_HOME": self.home.name}
        self.procs = []
        self.addCleanup(self.stop_all)

    def stop_all(self):
        for p in self.procs:
            stop(p)
            for f in (p.stdout, p.stderr):
                if f:
                    f.close()

    def start(self, *args, env=None):
        """keraunel with the test's settings; a setting given as None is left out."""
        merged = {k: v for k, v in dict(self.env, **(env or {})).items() if v is not None}
        p = self.s.start([keraunel_bin(), *args], env=merged)
        self.procs.append(p)
        return p

    def type(self, text, enter=False):
        """Types text (then Enter) with one run of wtype. Its keyboard is new
        on each run, and a new keyboard's first key sometimes never reaches
        a client slowed down by the sanitizer (seen with the backend's key
        log: no press, and the keymap and enter after it): a Shift press,
        which types nothing, goes first."""
        r = self.s.run(["wtype", "-k", "Shift_L", "-d", "10", text, *(["-k", "Return"] if enter else [])])
        self.assertEqual(r.returncode, 0, r.stderr)

    def shot(self, name, rect):
        """A PNG of rect (x, y, width, height of the layout) for a person to
        look at, when $KERAUNEL_SHOTS names a folder."""
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
            x, y, w, h = rect
            r = self.s.run(["grim", "-g", f"{x},{y} {w}x{h}", os.path.join(SHOTS, name)])
            self.assertEqual(r.returncode, 0, r.stderr)


class ConfigDialog(Session):
    def test_title_and_size_as_on_x11(self):
        p = self.start("/c")
        x, y, w, h = wait_for_window(self.s, CONFIG_TITLE)
        if shutil.which("Xvfb"):
            self.assertEqual((w, h), x11_dialog_size(), "the same pixels as the X11 dialog")
        box = grey_box(self.s)
        self.shot("wayland-config-dialog.png", (x, y, w, h))
        self.assertIsNotNone(box, "the dialog is drawn")
        # Grey to within the 3D edge of the dialog's client area.
        self.assertLessEqual(abs((box[2] - box[0]) - w), 4, (box, w, h))
        self.assertLessEqual(abs((box[3] - box[1]) - h), 4, (box, w, h))
        self.s.key("Escape")
        self.assertIsNone(wait_exit(p, 1.0), "Esc keeps the dialog")
        self.assertIn(CONFIG_TITLE, windows(self.s))

    def test_what_ends_it_with_42(self):
        """Enter (the default button), Alt+X (its mnemonic) and a click on
        Exit; the no-argument run and /c:<id> are the same dialog."""
        pointer = self.s.pointer()
        self.addCleanup(pointer.close)

        def click_exit(rect):
            x, y, w, h = rect
            pointer.move_to(x + w - 66, y + h - 18)  # the middle of Exit, at the lower right
            time.sleep(0.2)
            pointer.click()

        cases = [
            ("click", ("/c",), click_exit),
            ("no backend setting: the session's own, Enter", ("/c",), lambda rect: self.s.key("Return")),
            ("Enter", ("/c",), lambda rect: self.s.key("Return")),
            # A Shift press first, which the dialog ignores: see type().
            ("Alt+X", ("/c",), lambda rect: self.s.run(["wtype", "-k", "Shift_L", "-M", "alt", "x", "-m", "alt"])),
            ("no arguments, Enter", (), lambda rect: self.s.key("Return")),
            ("/c with an owner no Wayland client can see, Enter", ("/c:1234",), lambda rect: self.s.key("Return")),
        ]
        for name, args, act in cases:
            with self.subTest(name):
                p = self.start(*args, env={"KERAUNEL_BACKEND": None} if "no backend setting" in name else None)
                rect = wait_for_window(self.s, CONFIG_TITLE)
                time.sleep(0.3)
                act(rect)
                self.assertEqual(wait_exit(p, 10), 42, p.stderr.read() if p.poll() is not None else "still running")
                deadline = time.time() + 5
                while CONFIG_TITLE in windows(self.s) and time.time() < deadline:
                    time.sleep(0.05)


class OverTheSaver(Session):
    def test_no_egl_error_box_above_the_saver(self):
        p = self.start("/s", env={"__EGL_VENDOR_LIBRARY_FILENAMES": "/nonexistent"})
        deadline = time.time() + 10
        box = None
        while box is None and time.time() < deadline and p.poll() is None:
            box = grey_box(self.s)
        self.assertIsNotNone(box, "the error box is shown")
        w, h, rgb = self.s.pixels("HEADLESS-1")
        corner = rgb[0:3]
        self.assertEqual(tuple(corner), (0, 0, 0), "the saver covers the output around the box")
        cx, cy = (box[0] + box[2]) // 2, (box[1] + box[3]) // 2
        self.assertLessEqual(abs(cx - w // 2), 2, "centred on the output")
        self.assertLessEqual(abs(cy - h // 2), 2)
        self.s.key("Return")
        self.assertEqual(wait_exit(p, 10), 0)


class KeyLogger:
    """tests/support/key_logger: another client's window and its keys."""

    def __init__(self, session):
        self.proc = subprocess.Popen([KEY_LOGGER], env=session.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.wait_for("ready")

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.strip())

    def wait_for(self, text, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                if self.lines.get(timeout=0.1) == text:
                    return True
            except queue.Empty:
                pass
        return False

    def keys(self, held=True):
        """The key lines printed since the last call. held=False leaves out
        the keys the client found already down when its keyboard entered:
        after the saver ends, the key that ended it may still be down when
        the keyboard comes back here, and no press of it reached here."""
        got = []
        while True:
            try:
                line = self.lines.get_nowait()
            except queue.Empty:
                return got
            if line.startswith("key ") and (held or not line.endswith(" held")):
                got.append(line)

    def close(self):
        stop(self.proc)
        self.proc.stdout.close()
        self.proc.stderr.close()


class Lock(Session):
    def setUp(self):
        super().setUp()
        if not REG or not KEY_LOGGER:
            self.skipTest("run through CTest (KERAUNEL_REG, KEY_LOGGER)")
        self.env["KERAUNEL_FAMILY"] = "9x"

    def reg(self, *args):
        r = subprocess.run([REG, *args], env=dict(os.environ, **self.env), capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)

    def binding_runs(self, marker):
        """Presses F9 (bound to touch marker) and tells whether it ran."""
        if os.path.exists(marker):
            os.unlink(marker)
        self.s.key("F9")
        deadline = time.time() + 1.5
        while time.time() < deadline:
            if os.path.exists(marker):
                return True
            time.sleep(0.05)
        return False

    def prompt(self):
        """A key wakes the prompt; returns where it is drawn. The key is
        pressed again while it falls in the moment after a refusal, when the
        saver asks for no password."""
        deadline = time.time() + 10
        while time.time() < deadline:
            self.s.key("Shift_L")
            for _ in range(5):
                box = grey_box(self.s)
                if box:
                    return box
        self.fail("no prompt over the saver")

    def test_messages_on_the_session_socket_leave_the_lock(self):
        """keraunel-msg through the session directory's socket to the locked
        saver: WM_QUIT, WM_DESTROY and WM_NCDESTROY are refused (said on
        stderr); WM_CLOSE, WM_SYSCOMMAND SC_CLOSE and the registered AutoPlay
        query bring up the prompt and nothing more (a wrong password sends
        it away). The saver lives through each; the typed password ends it
        with 0."""
        if not MSG_TOOL:
            self.skipTest("keraunel-msg not built")
        password = "Storm 42!"
        stored = "$y$j9T$KeraunelLockTest$.WpVS9GzEedTwY9bDkL9iLJcsXnX4bepnxxGndEyaL4"  # yescrypt of it
        self.reg("add", DESKTOP, "/v", "ScreenSavePasswordHash", "/t", "REG_SZ", "/d", stored)
        self.reg("add", DESKTOP, "/v", "ScreenSaveUsePassword", "/t", "REG_DWORD", "/d", "1")
        saver = self.start("/s")
        time.sleep(1.5)
        self.assertIsNone(saver.poll())

        def post(*message):
            r = self.s.run([MSG_TOOL, "--class", "WindowsScreenSaverClass", "--title", "Screen Saver", *message])
            self.assertEqual(r.returncode, 0, r.stderr)

        for name in ("WM_QUIT", "WM_DESTROY", "WM_NCDESTROY"):
            post(name, "0", "0")
            self.assertIsNone(wait_exit(saver, 0.5), f"{name} ended the saver")
            self.assertIsNone(grey_box(self.s), f"{name} brought up the prompt")
        for message in (["WM_CLOSE", "0", "0"], ["WM_SYSCOMMAND", "SC_CLOSE", "0"],
                        ["--registered", "QueryCancelAutoPlay", "0", "0"]):
            label = " ".join(message)
            post(*message)
            deadline = time.time() + 5
            while not grey_box(self.s) and time.time() < deadline:
                time.sleep(0.05)
            self.assertIsNotNone(grey_box(self.s), f"{label}: no prompt")
            post("WM_QUIT", "0", "0")
            self.assertIsNone(wait_exit(saver, 0.3), f"{label}, then WM_QUIT: the saver ended")
            self.type("not the password", enter=True)  # "Wrong password" for a moment, then it goes
            deadline = time.time() + 10
            while grey_box(self.s) and time.time() < deadline:
                time.sleep(0.05)
            self.assertIsNone(grey_box(self.s), f"{label}: the prompt stayed")
            self.assertIsNone(wait_exit(saver, 0.3), f"{label}: the saver ended")
        self.prompt()
        self.type(password, enter=True)
        status = wait_exit(saver, 10)
        err = saver.stderr.read() if status is not None else ""
        self.assertEqual(status, 0, err)
        for name in ("WM_QUIT", "WM_DESTROY", "WM_NCDESTROY"):
            self.assertIn(f"refused {name}", err)

    def test_set_password_lock_refuse_and_unlock(self):
        if "zwlr_input_inhibit_manager_v1" not in self.s.globals():
            self.skipTest("the compositor offers no input inhibitor (sway 1.10 dropped it), "
                          "the lock this test checks is built on")
        p = self.start("/a")
        wait_for_window(self.s, CHANGE_TITLE)
        time.sleep(0.3)
        self.type(PASSWORD)
        self.s.key("Tab")
        self.type(PASSWORD, enter=True)
        time.sleep(0.5)
        self.s.key("Return")  # the "has been changed" box
        self.assertEqual(wait_exit(p, 15), 0, p.stderr.read() if p.poll() is not None else "still running")
        with open(os.path.join(self.home.name, "keraunel", "registry")) as f:
            self.assertIn('"ScreenSavePasswordHash"="$', f.read())
        self.reg("add", DESKTOP, "/v", "ScreenSaveUsePassword", "/t", "REG_DWORD", "/d", "1")

        other = KeyLogger(self.s)
        self.addCleanup(other.close)
        # The compositor gives the new window the keyboard a moment after it
        # is mapped: type until it has it (a few seconds at most).
        before = []
        deadline = time.time() + 5
        while time.time() < deadline and not any(k.endswith((" down", " held")) for k in before):
            self.s.key("a")
            time.sleep(0.3)
            before += other.keys()
        self.assertTrue(any(k.endswith((" down", " held")) for k in before), "the other client has the keyboard before")
        # A key binding of the compositor's: the layer shell's exclusive
        # keyboard alone would leave it working over the saver; the lock
        # turns it off.
        marker = os.path.join(self.s.runtime, "binding-ran")
        self.s.swaymsg("bindsym", "F9", "exec", f"touch {marker}")
        self.assertTrue(self.binding_runs(marker), "the binding works before the saver")

        saver = self.start("/s")
        time.sleep(1.5)
        self.assertIsNone(saver.poll())
        self.assertFalse(self.binding_runs(marker), "no key binding while the saver runs")
        box = self.prompt()
        self.shot("wayland-password-prompt.png", (box[0], box[1], box[2] - box[0] + 2, box[3] - box[1] + 2))
        w, h, _ = self.s.pixels("HEADLESS-1")
        self.assertLessEqual(abs((box[0] + box[2]) // 2 - w // 2), 2, "centred on the output")
        self.type("not the password", enter=True)
        self.assertIsNone(wait_exit(saver, 1.5), "a wrong password keeps the saver")
        deadline = time.time() + 10
        while grey_box(self.s) and time.time() < deadline:  # "Wrong password" for a moment, then the prompt goes
            time.sleep(0.05)
        self.assertIsNone(grey_box(self.s))
        self.assertIsNone(saver.poll())
        self.prompt()
        self.type(PASSWORD, enter=True)
        self.assertEqual(wait_exit(saver, 10), 0, saver.stderr.read() if saver.poll() is not None else "running")
        self.assertEqual(other.keys(held=False), [], "no key reached the other client while the saver ran")
        self.assertNotIn("NOT locked", saver.stderr.read())

        deadline = time.time() + 5
        got = []
        while time.time() < deadline and not any(k.endswith((" down", " held")) for k in got):
            self.s.key("a")  # again while the compositor hands the keyboard back
            time.sleep(0.3)
            got += other.keys()
        self.assertTrue(any(k.endswith((" down", " held")) for k in got), "the other client gets keys again")
        self.assertTrue(self.binding_runs(marker), "the bindings are back")


def icon_pattern(path):
    """{(x, y): (r, g, b)} of an .ico file's opaque pixels, decoded by
    ImageMagick (not by the program)."""
    r = subprocess.run(["convert", path, "-depth", "8", "rgba:-"], capture_output=True, timeout=30, check=True)
    data, size = r.stdout, int((len(r.stdout) // 4) ** 0.5)
    return {(i % size, i // size): tuple(data[4 * i:4 * i + 3])
            for i in range(size * size) if data[4 * i + 3] == 255}


class MessageBoxIcon(Session):
    """The password changer's error box shows the standard error icon under
    Wayland as under X11: on a grim screenshot of the output, every opaque
    pixel of resources/standard-icons/error.ico where its red disc lies."""

    def setUp(self):
        super().setUp()
        self.env["KERAUNEL_FAMILY"] = "9x"

    def test_error_box_shows_the_error_icon(self):
        want = icon_pattern(os.path.join(os.environ["KERAUNEL_SOURCE_DIR"], "resources", "standard-icons",
                                         "error.ico"))
        red = {c for c in want.values() if c[0] > 100 and c[1] == c[2] == 0}
        p = self.start("/a")
        wait_for_window(self.s, CHANGE_TITLE)
        time.sleep(0.3)
        self.type("one")
        self.s.key("Tab")
        self.type("two", enter=True)

        def reds():
            w, h, rgb = self.s.pixels("HEADLESS-1")
            at = [(i // 3 % w, i // 3 // w) for i in range(0, len(rgb), 3) if tuple(rgb[i:i + 3]) in red]
            return (w, rgb, at) if len(at) > 300 else None
        seen = None
        deadline = time.time() + 15
        while seen is None and time.time() < deadline:
            seen = reds()
            time.sleep(0.1)
        self.assertIsNotNone(seen, "no red icon on the output")
        time.sleep(0.3)  # let it settle, then read it again
        w, rgb, at = reds()
        # The icon's red pixels and the file's, each from their top-left corner.
        ox = min(x for x, _ in at) - min(x for (x, _), c in want.items() if c in red)
        oy = min(y for _, y in at) - min(y for (_, y), c in want.items() if c in red)
        self.shot("wayland-message-box-error.png", (ox - 20, oy - 20, 400, 120))
        wrong = [xy for xy, c in want.items()
                 if tuple(rgb[3 * ((oy + xy[1]) * w + ox + xy[0]):3 * ((oy + xy[1]) * w + ox + xy[0]) + 3]) != c]
        self.assertEqual(len(wrong), 0, f"{len(wrong)} of {len(want)} icon pixels differ")
        self.s.key("Return")  # the box
        time.sleep(0.5)
        self.s.key("Escape")  # the change dialog: nothing changed
        self.assertEqual(wait_exit(p, 15), 0, p.stderr.read() if p.poll() is not None else "still running")


if __name__ == "__main__":
    unittest.main()
