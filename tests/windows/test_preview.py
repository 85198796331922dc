"""The preview under Wine: /p <handle> inside a window of the test host,
filling its client area, deaf to input, ended by the host.

Its pixels are not checked here: under Wine on Xvfb the OpenGL drawing of a
child window does not reach the screen (docs/WINDOWS.md); the full-screen
suite checks the lightning."""
import unittest

import wine_env
import xsession

CLASS, TITLE = "WindowsScreenSaverClass", "Preview"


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


if __name__ == "__main__":
    unittest.main()
