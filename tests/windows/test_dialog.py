"""The configuration dialog under Wine: dialog 2003 appears, Esc leaves it
open, Enter, the Exit button and its mnemonic end the run with 42."""
import unittest

import wine_env
import xsession

CLASS, TITLE = "#32770", "Configure Screen Saver"


class DialogTest(wine_env.SessionTestCase):
    SESSION = "dialog"
    WINDOW = (CLASS, TITLE)

    def open_dialog(self, *tail):
        self.proc = self.session.start_scr(*tail)
        return self.session.wait_window(CLASS, TITLE, proc=self.proc, foreground=True)

    def test_escape_does_nothing_and_enter_gives_42(self):
        d = self.open_dialog("/c")
        self.assertEqual(d["visible"], 1)
        self.session.x.xdotool("key", "Escape")
        self.assertIsNone(xsession.wait_exit(self.proc, 2), "Esc closed the dialog")
        self.assertIsNotNone(self.session.find_window(CLASS, TITLE))
        self.session.x.xdotool("key", "Return")
        self.assertEqual(xsession.wait_exit(self.proc, 15), 42)

    def test_exit_mnemonic_gives_42(self):
        self.open_dialog()
        self.session.x.xdotool("key", "alt+x")
        self.assertEqual(xsession.wait_exit(self.proc, 15), 42)

    def test_owner_is_the_named_live_window(self):
        with wine_env.Host(self.session) as host:
            d = self.open_dialog(f"/c:{host.handle}")
            self.assertEqual(d["owner"], host.handle)
            self.session.x.xdotool("key", "Return")
            self.assertEqual(xsession.wait_exit(self.proc, 15), 42)

    def test_no_owner_without_a_tail(self):
        d = self.open_dialog()
        self.assertEqual(d["owner"], 0)
        self.session.x.xdotool("key", "Return")
        self.assertEqual(xsession.wait_exit(self.proc, 15), 42)


if __name__ == "__main__":
    unittest.main()
