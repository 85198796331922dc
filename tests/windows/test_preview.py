"""The preview under Wine: /p <handle> inside a window of the test host,
filling its client area, deaf to input, ended by the host.

Under Debian 12's Wine the OpenGL drawing of a child window does not reach
the screen (docs/WINDOWS.md: the child's device context gets no X drawable),
so the host's client area keeps its own grey; the full-screen suite checks
the lightning of a top-level window. The last test here holds Wine to that:
when a Wine shows the preview's pixels it fails, so that the document and
this suite are brought up to date."""
import time
import unittest

import wine_env
import xsession

CLASS, TITLE = "WindowsScreenSaverClass", "Preview"
HOST_GREY = (0x80, 0x80, 0x80)  # test_host's class brush, GRAY_BRUSH


class PreviewTest(wine_env.SessionTestCase):
    SESSION = "preview"

    def test_fills_the_host_and_ends_with_it(self):
        s = self.session
        with wine_env.Host(s, 320, 240) as host:
            proc = s.start_scr("/p", str(host.handle))
            try:
                child = s.wait_window(CLASS, TITLE, parent=host.handle, proc=proc)
                self.assertEqual((child["x"], child["y"], child["w"], child["h"]), (0, 0, 320, 240))
                self.assertEqual(child["visible"], 1)
                # No dismissal rule applies to a preview.
                s.x.xdotool("mousemove", 100, 100)
                s.x.xdotool("mousemove", 200, 200)
                s.x.xdotool("click", "1")
                s.x.xdotool("key", "x")
                self.assertIsNone(xsession.wait_exit(proc, 2), "input ended the preview")
                host.destroy()
                self.assertEqual(xsession.wait_exit(proc, 15), 0)
            finally:
                s.end(proc)

    def test_a_dead_handle_is_refused(self):
        with wine_env.Host(self.session) as host:
            dead = host.handle
            host.destroy()
        r = self.session.wine([self.session.scr, "/p", str(dead)])
        self.assertEqual(r.returncode, 255)

    def test_under_this_wine_the_child_gets_no_drawable_and_shows_nothing(self):
        s = self.session
        width, height = 320, 240
        with wine_env.Host(s, width, height) as host:
            proc = s.start_scr("/p", str(host.handle), env={"WINEDEBUG": "+x11drv"})
            try:
                s.wait_window(CLASS, TITLE, parent=host.handle, proc=proc)
                # 3 s: 60 ticks of the frame timer, each of which clears the
                # view to black before it draws.
                grey = []
                for _ in range(6):
                    time.sleep(0.5)
                    grey.append(wine_env.pixels_of_colour(s.x, *HOST_GREY))
                host.destroy()
                self.assertEqual(xsession.wait_exit(proc, 15), 0)
                trace = proc.stderr.read()
            finally:
                s.end(proc)
        drawables = {line.split(" drawable ")[1].split()[0] for line in trace.splitlines()
                     if "SET_DRAWABLE" in line and f"dc_rect (0,0)-({width},{height})" in line}
        shown = "the preview's pixels now show under this Wine: update docs/WINDOWS.md and check them here"
        self.assertEqual(grey, [width * height] * 6, shown)
        self.assertEqual(drawables, {"0"}, shown)


if __name__ == "__main__":
    unittest.main()
