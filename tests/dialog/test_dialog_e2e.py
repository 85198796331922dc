"""The configuration dialog and the message boxes (the pixel-format error,
the password changer's boxes with their icons) of the real program under a
private Xvfb, driven with xdotool like a user would."""
import os
import re
import subprocess
import tempfile
import time
import unittest

from xsession import XServer, build_dir, keraunel_bin, stop, wait_exit

TITLE = "Configure Screen Saver"


def finish(proc):
    stop(proc)
    for pipe in (proc.stdout, proc.stderr):
        if pipe:
            pipe.close()


def muldiv(a, b, c):
    return (a * b + c // 2) // c


def children(x, wid):
    """{class: [(id, name, x, y, w, h)]} of a window's children (relative x, y)."""
    out = x.run(["xwininfo", "-tree", "-id", str(wid)]).stdout
    found = {}
    pattern = r'^\s+(0x[0-9a-f]+) "(.*)": \("(\w+)" "\w+"\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)'
    for m in re.finditer(pattern, out, re.M):
        cid, name, cls, w, h, cx, cy = m.groups()
        found.setdefault(cls, []).append((int(cid, 16), name, int(cx), int(cy), int(w), int(h)))
    return found


def base_units(width, height):
    """The base units that lay 255 x 85 dialog units out as width x height."""
    xs = [bx for bx in range(3, 21) if muldiv(255, bx, 4) == width]
    ys = [by for by in range(8, 31) if muldiv(85, by, 8) == height]
    return (xs[0] if xs else None), (ys[0] if ys else None)


class DialogChecks:
    """Starting the dialog and checking its layout, for the suites below."""

    def start(self, x, tail):
        args = [keraunel_bin()] + ([tail] if tail is not None else [])
        proc = x.start(args)
        self.addCleanup(finish, proc)
        wid = x.wait_window(name=TITLE, timeout=15)[0]
        time.sleep(0.3)  # let it paint
        return proc, wid

    def check_layout(self, x, wid):
        gx, gy, w, h = x.geometry(wid)
        self.assertEqual((gx, gy), ((x.width - w) // 2, (x.height - h) // 2), "centred on the screen")
        bx, by = base_units(w, h)
        self.assertIsNotNone(bx, f"width {w} is 255 dialog units of no base unit")
        self.assertIsNotNone(by, f"height {h} is 85 dialog units of no base unit")
        buttons = children(x, wid)["Button"]
        self.assertEqual(len(buttons), 1)
        _, name, ex, ey, ew, eh = buttons[0]
        self.assertEqual(name, "E&xit")
        self.assertEqual((ex, ey, ew, eh), (muldiv(181, bx, 4), muldiv(68, by, 8), muldiv(72, bx, 4),
                                            muldiv(14, by, 8)))
        # A modal frame: title and border, no close box, a dialog window.
        props = x.run(["xprop", "-id", str(wid), "_MOTIF_WM_HINTS", "_NET_WM_WINDOW_TYPE"]).stdout
        self.assertIn("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x3, 0x4, 0xa", props)
        self.assertIn("_NET_WM_WINDOW_TYPE_DIALOG", props)


class ConfigDialog(DialogChecks, unittest.TestCase):
    def test_every_mode_that_configures_shows_the_dialog(self):
        with XServer() as x:
            logo = x.start(["xlogo"])
            self.addCleanup(finish, logo)
            live = x.wait_window(cls="xlogo", timeout=10)[0]
            # A window that existed and is gone.
            gone = x.start(["xlogo", "-name", "gone"])
            dead = x.wait_window(cls="gone", timeout=10)[0]
            finish(gone)
            for tail in ["/c", None, f"/c:{live}", f"/c:{dead}"]:
                with self.subTest(tail=tail):
                    proc, wid = self.start(x, tail)
                    self.check_layout(x, wid)
                    if tail == f"/c:{live}":
                        transient = x.run(["xprop", "-id", str(wid), "WM_TRANSIENT_FOR"]).stdout
                        self.assertIn(hex(live), transient)
                    x.xdotool("key", "Return")
                    self.assertEqual(wait_exit(proc, 10), 42)

    def test_esc_leaves_it_open_and_enter_alt_x_and_a_click_close_it(self):
        def click_exit(x, wid):
            bid, _, bx, by, bw, bh = children(x, wid)["Button"][0]
            gx, gy, _, _ = x.geometry(wid)
            x.xdotool("mousemove", gx + bx + bw // 2, gy + by + bh // 2)
            x.xdotool("click", "1")

        closers = {
            "Enter": lambda x, wid: x.xdotool("key", "Return"),
            "Alt+X": lambda x, wid: x.xdotool("key", "alt+x"),
            "click on Exit": click_exit,
        }
        with XServer() as x:
            for what, close in closers.items():
                with self.subTest(what):
                    proc, wid = self.start(x, "/c")
                    x.xdotool("key", "Escape")
                    self.assertIsNone(wait_exit(proc, 1), "Esc closed the dialog")
                    close(x, wid)
                    self.assertEqual(wait_exit(proc, 10), 42)

    def test_what_it_shows(self):
        """Icon, name line, description, note and Exit button each draw
        something of their own: yellow bolt pixels in the icon, dark text in
        every text control and the button."""
        with XServer() as x:
            proc, wid = self.start(x, "/c")
            shot = os.path.join(build_dir(), "config-dialog.png")
            x.screenshot(shot, wid)
            kids = children(x, wid)
            statics = kids["Static"]
            self.assertEqual(len(statics), 4)
            for cid, name, *_ in statics + kids["Button"]:
                w, h, rgb = x.pixels(cid)
                pixels = [tuple(rgb[i:i + 3]) for i in range(0, len(rgb), 3)]
                if name == "FULMORAICON":
                    self.assertEqual((w, h), (34, 34))
                    self.assertIn((255, 255, 0), pixels, "no bolt in the icon")
                else:
                    dark = sum(1 for p in pixels if max(p) < 100)
                    self.assertGreater(dark, 20, f"no text drawn in {name!r}")
                    grey = sum(1 for p in pixels if p == (192, 192, 192))
                    self.assertGreater(grey, len(pixels) // 2, f"{name!r} is not on the dialog face")
            x.xdotool("key", "Return")
            self.assertEqual(wait_exit(proc, 10), 42)


class HighDpi(DialogChecks, unittest.TestCase):
    """The X resource Xft.dpi (what a desktop's scaling sets, written with
    xrdb) scales the dialog: at 192 it is twice its size at 96, with the
    same layout; a value that is no resolution is reported and read as 96."""

    def show(self, x, resources):
        if resources is not None:
            r = x.run(["xrdb", "-load", "-nocpp"], input=resources)
            self.assertEqual(r.returncode, 0, r.stderr)
        proc, wid = self.start(x, "/c")
        self.check_layout(x, wid)
        size = x.geometry(wid)[2:]
        icon = [k for k in children(x, wid)["Static"] if k[1] == "FULMORAICON"][0]
        shot = os.path.join(build_dir(), f"config-dialog-{size[0]}x{size[1]}.png")
        x.screenshot(shot, wid)
        x.xdotool("key", "Return")
        self.assertEqual(wait_exit(proc, 10), 42)
        return size, icon[4:], proc.stderr.read()

    def test_xft_dpi_192_doubles_the_dialog(self):
        with XServer() as x:
            base, icon, err = self.show(x, None)
            self.assertEqual(icon, (34, 34))
            self.assertNotIn("Xft.dpi", err)
            for resources, scale, warning in [("Xft.dpi: 96\n", 1, ""),
                                              ("Xft.dpi: 192\n", 2, ""),
                                              ("Xft.dpi:\t192.0\nXft.antialias: 1\n", 2, ""),
                                              ("Xft.dpi: large\n", 1, 'Xft.dpi "large"')]:
                with self.subTest(resources=resources):
                    size, icon, err = self.show(x, resources)
                    for a, b in zip(base, size):
                        self.assertLessEqual(abs(b - scale * a), 1, f"{size} at scale {scale} of {base}")
                    # The icon doubles; its one-pixel sunken edge stays.
                    self.assertEqual(icon, (32 * scale + 2, 32 * scale + 2))
                    if warning:
                        self.assertIn(warning, err)
                    else:
                        self.assertNotIn("Xft.dpi", err)


class PixelFormatMessageBox(unittest.TestCase):
    def test_refused_pixel_format_shows_the_error_box_until_enter(self):
        with XServer(extra_args=("-extension", "GLX")) as x:
            proc = x.start([keraunel_bin(), "/s"])
            self.addCleanup(finish, proc)
            wid = x.wait_window(name="Error", timeout=15)[0]
            time.sleep(0.3)
            kids = children(x, wid)
            self.assertEqual([k[1] for k in kids["Static"]], ["ChoosePixelFormat failed"])
            self.assertEqual([k[1] for k in kids["Button"]], ["OK"])
            w, h, rgb = x.pixels(kids["Static"][0][0])
            self.assertGreater(sum(1 for i in range(0, len(rgb), 3) if max(rgb[i:i + 3]) < 100), 20)
            gx, gy, gw, gh = x.geometry(wid)
            self.assertEqual((gx, gy), ((x.width - gw) // 2, (x.height - gh) // 2))
            self.assertIsNone(wait_exit(proc, 0.5), "the box did not wait for the user")
            x.xdotool("key", "Return")
            self.assertEqual(wait_exit(proc, 10), 0)


def ico_pixels(path, scale):
    """{(x, y): (r, g, b)} of an .ico file's opaque pixels, each pixel a
    scale x scale square, decoded by ImageMagick (not by the program)."""
    r = subprocess.run(["convert", path, "-depth", "8", "rgba:-"], capture_output=True, timeout=30, check=True)
    data, size = r.stdout, int((len(r.stdout) // 4) ** 0.5)
    pixels = {}
    for y in range(size * scale):
        for x in range(size * scale):
            i = 4 * ((y // scale) * size + x // scale)
            if data[i + 3] == 255:
                pixels[(x, y)] = tuple(data[i:i + 3])
    return pixels


class MessageBoxIcon(unittest.TestCase):
    """The password changer's error box (new password and confirmation
    differ) shows the standard error icon beside its text: on the screen,
    each opaque pixel of resources/standard-icons/error.ico, twice as large
    at Xft.dpi 192."""

    def test_error_box_shows_the_error_icon_at_each_resolution(self):
        icon_file = os.path.join(os.environ["KERAUNEL_SOURCE_DIR"], "resources", "standard-icons", "error.ico")
        with XServer() as x, tempfile.TemporaryDirectory() as home:
            for dpi, scale in ((96, 1), (192, 2)):
                with self.subTest(dpi=dpi):
                    r = x.run(["xrdb", "-load", "-nocpp"], input=f"Xft.dpi: {dpi}\n")
                    self.assertEqual(r.returncode, 0, r.stderr)
                    proc = x.start([keraunel_bin(), "/a"], env={"KERAUNEL_FAMILY": "9x", "XDG_CONFIG_HOME": home})
                    self.addCleanup(finish, proc)
                    change = x.wait_window(name="Change Password", timeout=15)
                    time.sleep(0.3)
                    x.xdotool("type", "--delay", "15", "one")
                    x.xdotool("key", "Tab")
                    x.xdotool("type", "--delay", "15", "two")
                    x.xdotool("key", "Return")
                    box = None
                    deadline = time.time() + 15
                    while box is None and time.time() < deadline:
                        box = next((w for w in x.wait_window(name="Change Password", timeout=15) if w not in change),
                                   None)
                        time.sleep(0.1)
                    self.assertIsNotNone(box, "no message box came up")
                    time.sleep(0.3)  # let it paint
                    statics = children(x, box)["Static"]
                    # An icon control is named after its icon: IDI_HAND's number.
                    self.assertEqual(sorted(k[1] for k in statics),
                                     ["#32513",
                                      "The new password and its confirmation do not match. Nothing was changed."])
                    icon = [k for k in statics if k[1] == "#32513"]
                    _, _, ix, iy, iw, ih = icon[0]
                    self.assertEqual((iw, ih), (32 * scale, 32 * scale))
                    text = [k for k in statics if k[1] != "#32513"][0]
                    self.assertGreaterEqual(text[2], ix + iw, "the text overlaps the icon")
                    shot = os.path.join(build_dir(), f"message-box-error-{dpi}dpi.png")
                    x.screenshot(shot, box)
                    w, h, rgb = x.pixels(icon[0][0])
                    want = ico_pixels(icon_file, scale)
                    wrong = [(xy, c, tuple(rgb[3 * (xy[1] * w + xy[0]):3 * (xy[1] * w + xy[0]) + 3]))
                             for xy, c in want.items()
                             if tuple(rgb[3 * (xy[1] * w + xy[0]):3 * (xy[1] * w + xy[0]) + 3]) != c]
                    self.assertGreater(len(want), 600 * scale * scale)
                    self.assertEqual(wrong[:5], [], f"{len(wrong)} of {len(want)} icon pixels differ; see {shot}")
                    x.xdotool("key", "Return")  # the box
                    time.sleep(0.5)
                    x.xdotool("key", "Escape")  # the change dialog: nothing changed
                    self.assertEqual(wait_exit(proc, 10), 0)


if __name__ == "__main__":
    unittest.main()
