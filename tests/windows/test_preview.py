"""The preview under Wine: /p <handle> inside a window of the test host,
filling its client area, deaf to input, ended by the host, and its
lightning shown inside the host's client area.

Debian 12's Wine 8 gives the OpenGL child window no X drawable
(docs/WINDOWS.md), so nothing of the preview reaches its screen: under
Wine 8 the last test holds it to that (when a Wine 8 shows the pixels it
fails, so that the document is brought up to date); under later Wines
(Debian 13's Wine 10) it checks the lightning inside the host."""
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

    def test_lightning_shows_inside_the_host_client_area(self):
        if wine_env.wine_major() <= 8:
            self.wine_8_shows_nothing()
            return
        s = self.session
        with wine_env.Host(s, 320, 240) as host:
            # The client area on the screen: where the host's own grey is
            # before the preview starts.
            deadline = time.time() + 30
            box = None
            while box is None and time.time() < deadline:
                box = wine_env.colour_box(s.x, *HOST_GREY)
            self.assertIsNotNone(box, "the host's grey never showed")
            self.assertEqual((box[2] - box[0], box[3] - box[1]), (320, 240), box)
            proc = s.start_scr("/p", str(host.handle))
            try:
                s.wait_window(CLASS, TITLE, parent=host.handle, proc=proc)
                seen = []  # (bright, grey) inside the client area, each shot
                deadline = time.time() + 60
                while time.time() < deadline and not (seen and seen[-1][0] >= 20 and seen[-1][1] == 0):
                    seen.append(wine_env.box_pixels(s.x, box, *HOST_GREY))
                    if proc.poll() is not None:
                        self.fail(f"the preview ended ({proc.returncode}): {proc.stderr.read()[-2000:]}")
                host.destroy()
                self.assertEqual(xsession.wait_exit(proc, 15), 0)
            finally:
                s.end(proc)
        # A shot with a strike in it and none of the host's grey left: the
        # preview covers the whole client area and draws there.
        self.assertTrue(seen[-1][0] >= 20 and seen[-1][1] == 0,
                        f"no lightning over the whole client area within 60 s; last shots: {seen[-5:]}")

    def wine_8_shows_nothing(self):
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
        shown = "the preview's pixels now show under Wine 8: update docs/WINDOWS.md and check them here"
        self.assertEqual(grey, [width * height] * 6, shown)
        self.assertEqual(drawables, {"0"}, shown)

if __name__ == "__main__":
    unittest.main()
