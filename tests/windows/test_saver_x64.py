"""The 64-bit keraunel.scr under 64-bit Wine (a win64 prefix): /s covers
the screen, lightning shows, a key ends it with 0. The 32-bit suites hold
the rest; this one shows that the 64-bit program of the download runs."""
import time
import unittest

import wine_env
import xsession

TITLE = "Screen Saver"


class Saver64Test(unittest.TestCase):
    def test_full_screen_with_lightning_until_a_key(self):
        with wine_env.WineSession("saver-x64", arch="win64") as session:
            session.x.xdotool("mousemove", 500, 400)
            proc = session.start_scr("/s")
            try:
                deadline = time.time() + 60
                while not session.x_mapped(TITLE) and proc.poll() is None and time.time() < deadline:
                    time.sleep(0.2)
                self.assertTrue(session.x_mapped(TITLE), f"no window {TITLE!r} (exit {proc.poll()})")
                wid = int(session.x.run(["xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$"])
                          .stdout.split()[0])
                self.assertEqual(session.x.geometry(wid)[2:], (session.x.width, session.x.height))
                self.assertGreater(wine_env.wait_bright(session.x, 40, proc=proc), 0,
                                   "no lightning on the screen within 40 s")
                session.press_until_exit(proc, "x")
                self.assertEqual(xsession.wait_exit(proc, 15), 0)
            finally:
                session.end(proc)


if __name__ == "__main__":
    unittest.main()
