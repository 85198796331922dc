"""The full-screen saver under Wine: its window, its lightning, and what
ends it (NT family: no password)."""
import time
import unittest

import wine_env
import xsession

CLASS, TITLE = "WindowsScreenSaverClass", "Screen Saver"
WS_EX_TOPMOST = 0x8
ORIGIN = (500, 400)


class SaverTest(wine_env.SessionTestCase):
    SESSION = "saver"
    WINDOW = (CLASS, TITLE)

    def start_saver(self):
        """Puts the pointer at ORIGIN, starts /s, waits until it has the keyboard."""
        self.session.x.xdotool("mousemove", *ORIGIN)
        self.proc = self.session.start_scr("/s")
        window = self.session.wait_window(CLASS, TITLE, proc=self.proc, foreground=True)
        time.sleep(1.0)  # let creation's own mouse and activation messages pass
        self.assertIsNone(self.proc.poll(), "the saver ended by itself")
        return window

    def assert_ends_with_0(self):
        self.assertEqual(xsession.wait_exit(self.proc, 15), 0)

    def test_window_covers_the_screen_and_shows_lightning(self):
        w = self.start_saver()
        self.assertEqual(w["visible"], 1)
        self.assertTrue(w["exstyle"] & WS_EX_TOPMOST)
        self.assertEqual((w["x"], w["y"], w["w"], w["h"]), (0, 0, self.session.x.width, self.session.x.height))
        self.assertGreater(wine_env.wait_bright(self.session.x, 40, proc=self.proc), 0,
                           "no lightning on the screen within 40 s")
        self.assertIsNone(self.proc.poll())

    def test_key_closes_it(self):
        self.start_saver()
        self.session.x.xdotool("key", "x")
        self.assert_ends_with_0()

    def test_mouse_button_closes_it(self):
        self.start_saver()
        self.session.x.xdotool("click", "1")
        self.assert_ends_with_0()

    def test_mouse_dead_zone_is_four_pixels(self):
        self.start_saver()
        # 3 right and 1 down: distance 4, inside the dead zone.
        self.session.x.xdotool("mousemove", ORIGIN[0] + 3, ORIGIN[1] + 1)
        self.assertIsNone(xsession.wait_exit(self.proc, 2), "a move of distance 4 closed the saver")
        # 3 right and 2 down of the same origin: distance 5.
        self.session.x.xdotool("mousemove", ORIGIN[0] + 3, ORIGIN[1] + 2)
        self.assert_ends_with_0()

    def test_second_start_brings_the_first_to_front_and_exits_0(self):
        self.start_saver()
        second = self.session.wine([self.session.scr, "/s"], timeout=30)
        self.assertEqual(second.returncode, 0)
        self.assertIsNone(self.proc.poll(), "the first saver ended")
        self.assertIsNotNone(self.session.find_window(CLASS, TITLE))


if __name__ == "__main__":
    unittest.main()
