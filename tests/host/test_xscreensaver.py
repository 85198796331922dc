"""The real XScreenSaver daemon, as an unprivileged user with a private HOME
and its own Xvfb, runs the installed adapter: activation starts
`keraunel /p <the daemon's window>` and lightning appears; a key press ends
it and no keraunel process is left."""
import os
import shutil
import subprocess
import tempfile
import time
import unittest

import hosting
import xsession


class XScreenSaverTest(unittest.TestCase):
    def setUp(self):
        xsession.require("xscreensaver")
        xsession.require("xscreensaver-command")
        self.install = hosting.PrivateInstall()
        self.addCleanup(self.install.remove)
        self.as_user, uid = hosting.unprivileged_prefix()
        self.home = tempfile.mkdtemp(prefix="keraunel-xss-home-")
        self.addCleanup(shutil.rmtree, self.home, True)
        with open(os.path.join(self.home, ".xscreensaver"), "w") as f:
            f.write("timeout: 1:00:00\ncycle: 0\nlock: False\nmode: one\nselected: 0\n"
                    "fade: False\nunfade: False\nsplash: False\ndpmsEnabled: False\n"
                    f"programs: GL: {self.install.adapter} --root \\n\n")
        for path in (self.home, os.path.join(self.home, ".xscreensaver")):
            os.chown(path, uid, -1)
        self.xs = xsession.XServer(640, 480)
        self.addCleanup(self.xs.stop)
        self.env = {"HOME": self.home, "DISPLAY": self.xs.display, "PATH": os.environ["PATH"]}

    def as_test_user(self, args):
        return hosting.user_command(self.as_user, self.env, args)

    def command(self, *args):
        return subprocess.run(self.as_test_user(["xscreensaver-command", *args]),
                              capture_output=True, text=True, timeout=20)

    def test_activation_runs_the_saver_and_activity_ends_it(self):
        log = open(os.path.join(self.home, "daemon.log"), "w")
        daemon = subprocess.Popen(self.as_test_user(["xscreensaver", "-no-splash", "-verbose"]),
                                  stdout=log, stderr=subprocess.STDOUT)
        try:
            self.assertTrue(hosting.wait_for(lambda: self.command("-version").returncode == 0, 20),
                            "the XScreenSaver daemon did not come up")
            r = self.command("-activate")
            self.assertEqual(r.returncode, 0, r.stderr)

            savers = hosting.wait_for(lambda: hosting.processes_of(self.install.saver), 20)
            self.assertTrue(savers, "activation started no keraunel:\n" + self.daemon_log())
            self.assertEqual(len(savers), 1, savers)
            pid, argv = savers[0]
            self.assertEqual(argv[1], "/p")
            window = int(argv[2])
            # The window is the daemon's: the one it reports forking the hack on.
            self.assertIn(f"on window 0x{window:x}", self.daemon_log())
            geometry = self.xs.geometry(window)
            self.assertEqual(geometry[2:], (640, 480))

            self.assertGreater(hosting.wait_for_lightning(self.xs, "root", timeout=40), 0,
                               "no lightning appeared on the blanked screen")

            # The daemon ignores input for a few seconds after it blanks, so
            # the user keeps pressing a key, once a second, until it unblanks.
            def user_comes_back():
                self.xs.xdotool("key", "shift")
                return hosting.wait_for(lambda: not hosting.processes_of(self.install.saver), 1)
            started = time.time()
            gone = hosting.wait_for(user_comes_back, 20, step=0)
            print(f"unblanked {time.time() - started:.1f} s after the first key press")
            self.assertTrue(gone, "keraunel still runs after the user came back:\n" + self.daemon_log())
            self.assertIn("unblanking", self.daemon_log())
        finally:
            self.command("-exit")
            if xsession.wait_exit(daemon, 10) is None:
                daemon.kill()
                daemon.wait()
            log.close()
            for pid, _ in hosting.processes_of(self.install.saver):
                os.kill(pid, 9)

    def daemon_log(self):
        with open(os.path.join(self.home, "daemon.log")) as f:
            return f.read()


if __name__ == "__main__":
    unittest.main()
