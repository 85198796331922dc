"""The scene drawn by Mesa under a private Xvfb: runs the rendering test
program on it."""
import os
import unittest

from xsession import XServer

PROGRAM = os.environ.get("SCENE_RENDER_TESTS", "")


class Render(unittest.TestCase):
    def test_scene_renders_under_xvfb(self):
        self.assertTrue(os.access(PROGRAM, os.X_OK), f"SCENE_RENDER_TESTS={PROGRAM!r} is not a program")
        with XServer(1024, 768, 24) as x:
            r = x.run([PROGRAM], timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("[  PASSED  ] 2 tests", r.stdout)


if __name__ == "__main__":
    unittest.main()
