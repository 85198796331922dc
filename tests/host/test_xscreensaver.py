"""The real XScreenSaver daemon, as an unprivileged user with a private HOME
and its own Xvfb, runs the installed adapter: activation starts
`keraunel /p <the daemon's window>` and lightning appears; a key press ends
it and no keraunel process is left. XScreenSaver's settings program, with
the same HOME, shows Keraunel in its preview pane, and the preview follows
the pane when the settings window is resized."""
import os
import shutil
import subprocess
import tempfile
import time
import unittest

import hosting
import xsession


def descendants(pid):
    """The pids of every process below pid."""
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        for task in os.listdir(f"/proc/{p}/task") if os.path.isdir(f"/proc/{p}/task") else []:
            try:
                with open(f"/proc/{p}/task/{task}/children") as f:
                    kids = [int(k) for k in f.read().split()]
            except OSError:
                kids = []
            found += kids
            todo += kids
    return found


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
        # The settings window needs more room than the daemon's screen.
        size = (1600, 1200) if self._testMethodName.startswith("test_settings") else (640, 480)
        self.xs = xsession.XServer(*size)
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

    def test_settings_preview_shows_keraunel_and_follows_the_pane(self):
        xsession.require("xscreensaver-settings")
        xsession.require("dbus-run-session")
        log = open(os.path.join(self.home, "settings.log"), "w")
        # Its own session bus, which ends with it.
        settings = subprocess.Popen(self.as_test_user(["dbus-run-session", "--", "xscreensaver-settings", "--debug"]),
                                    stdout=log, stderr=subprocess.STDOUT)
        try:
            savers = hosting.wait_for(lambda: hosting.processes_of(self.install.saver), 30)
            self.assertTrue(savers, "the settings program started no keraunel:\n" + self.settings_log())
            pid, argv = savers[0]
            self.assertEqual(argv[1], "/p")
            pane = int(argv[2])
            self.assertEqual(self.xs.window_name(pane), "XScreenSaver Settings Preview")
            self.assertIn(f"XSCREENSAVER_WINDOW=0x{pane:X}", self.settings_log())
            child = hosting.wait_for(lambda: self.preview_child(pane), 10)
            self.assertTrue(child, "no preview window in the pane")
            self.assertEqual(self.xs.geometry(child), self.xs.geometry(pane))
            self.assertGreater(hosting.wait_for_lightning(self.xs, child, timeout=40), 0,
                               "no lightning in the settings program's preview")

            # The window grows: the pane grows with it, and the preview with the pane.
            top = self.settings_window()
            before = self.xs.geometry(pane)
            x, y, width, height = self.xs.geometry(top)
            # Grown, the pane leaves its first size; shrunk back, it returns to it.
            for size, grown in [((width + 300, height + 250), True), ((width, height), False)]:
                self.xs.xdotool("windowsize", top, *size)
                followed = hosting.wait_for(lambda: (self.xs.geometry(pane)[2:] != before[2:]) == grown, 10)
                self.assertTrue(followed, f"in a {size} window the pane is {self.xs.geometry(pane)} (first {before})")
                self.assertTrue(hosting.wait_for(lambda: self.xs.geometry(child) == self.xs.geometry(pane), 10),
                                f"pane {self.xs.geometry(pane)}, preview {self.xs.geometry(child)}")
                print(f"settings window {size}: pane and preview {self.xs.geometry(child)[2:]}")
            self.assertEqual(self.xs.geometry(child)[2:], before[2:])
            self.assertEqual(hosting.processes_of(self.install.saver), [(pid, argv)])
        finally:
            # runuser and dbus-run-session pass no signal on: end the program itself.
            for spid in descendants(settings.pid):
                if os.path.basename(hosting.cmdline(spid)[0] if hosting.cmdline(spid) else "") == \
                        "xscreensaver-settings":
                    os.kill(spid, 15)
            if xsession.wait_exit(settings, 10) is None:
                settings.kill()
                settings.wait()
            log.close()
        # The pane went with the program: so did the preview.
        self.assertTrue(hosting.wait_for(lambda: not hosting.processes_of(self.install.saver), 10),
                        "keraunel outlived the settings program")

    def preview_child(self, pane):
        r = self.xs.run(["xwininfo", "-children", "-id", str(pane)])
        for line in r.stdout.splitlines():
            if '"Preview": ("WindowsScreenSaverClass"' in line:
                return int(line.split()[0], 16)
        return None

    def settings_window(self):
        """The settings program's main window: the largest of its top-levels."""
        ids = self.xs.wait_window(cls="xscreensaver-settings", timeout=10)
        return max(ids, key=lambda i: (lambda g: g[2] * g[3] if g else 0)(self.xs.geometry(i)))

    def settings_log(self):
        with open(os.path.join(self.home, "settings.log")) as f:
            return f.read()

    def daemon_log(self):
        with open(os.path.join(self.home, "daemon.log")) as f:
            return f.read()


if __name__ == "__main__":
    unittest.main()
