"""The XScreenSaver/xsecurelock adapter, installed, against a private Xvfb
and the real saver: every host convention ends as `keraunel /p <decimal>` in
the same process (the adapter execs the saver), lightning appears in the
host's window, and SIGTERM ends it with 0. Bad input gets a clear error."""
import os
import signal
import subprocess
import time
import unittest

import hosting
import xsession


class AdapterTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.install = hosting.PrivateInstall()
        cls.xs = xsession.XServer(800, 600)

    @classmethod
    def tearDownClass(cls):
        cls.xs.stop()
        cls.install.remove()

    def run_adapter(self, args, env_extra=None, timeout=10):
        env = dict(self.xs.env)
        env.pop("XSCREENSAVER_WINDOW", None)
        env.update(env_extra or {})
        return subprocess.run([self.install.adapter, *args], env=env, capture_output=True,
                              text=True, timeout=timeout)

    def start_adapter(self, args, env_extra=None):
        env = dict(self.xs.env)
        env.pop("XSCREENSAVER_WINDOW", None)
        env.update(env_extra or {})
        return subprocess.Popen([self.install.adapter, *args], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)

    def root_id(self):
        out = self.xs.run(["xwininfo", "-root"]).stdout
        for line in out.splitlines():
            if "Window id:" in line:
                return int(line.split("Window id:")[1].split()[0], 16)
        raise AssertionError("no root window id from xwininfo")

    def expect_preview_in(self, proc, window):
        """The adapter's process is now the saver, previewing inside window;
        then SIGTERM ends it with 0."""
        try:
            argv = hosting.wait_for(
                lambda: (a := hosting.cmdline(proc.pid)) and a[0] != self.install.adapter and a, 10)
            self.assertIsNotNone(argv, "the adapter did not exec the saver")
            self.assertEqual(os.path.realpath(argv[0]), os.path.realpath(self.install.saver))
            self.assertEqual(argv[1:], ["/p", str(window)])
            self.assertGreater(hosting.wait_for_lightning(self.xs, window, timeout=40), 0,
                               "no lightning appeared in the host window")
            started = time.time()
            proc.send_signal(signal.SIGTERM)
            status = xsession.wait_exit(proc, 5)
            print(f"saver ended {1000 * (time.time() - started):.0f} ms after SIGTERM, status {status}")
            self.assertEqual(status, 0, proc.stderr.read() if status is not None else "still running")
        finally:
            xsession.stop(proc)
            proc.stderr.close()

    def test_host_conventions_become_a_preview(self):
        host, wid = hosting.host_window(self.xs)
        try:
            cases = [
                ("xscreensaver --window-id hex", ["--window-id", hex(wid)], {}),
                ("hack -window-id decimal, hack options ignored",
                 ["-install", "-visual", "0x21", "-fps", "-window-id", str(wid)], {}),
                ("--window-id= form wins over the environment",
                 [f"--window-id={wid}"], {"XSCREENSAVER_WINDOW": str(self.root_id())}),
                ("xsecurelock: -root with $XSCREENSAVER_WINDOW decimal",
                 ["-root"], {"XSCREENSAVER_WINDOW": str(wid)}),
                ("$XSCREENSAVER_WINDOW hex alone", [], {"XSCREENSAVER_WINDOW": "0x%X" % wid}),
            ]
            for name, args, env in cases:
                with self.subTest(name):
                    self.expect_preview_in(self.start_adapter(args, env), wid)
        finally:
            xsession.stop(host)

    def test_root_means_the_root_window(self):
        self.expect_preview_in(self.start_adapter(["--root"]), self.root_id())

    def test_bad_input_is_a_clear_error(self):
        missing = 0x7ffffff0
        cases = [
            ("no window at all", [], {}, "no window to draw in"),
            ("empty id", ["--window-id", ""], {}, "bad window id"),
            ("hex prefix only", ["--window-id", "0x"], {}, "bad window id"),
            ("trailing junk", ["-window-id", "12ab"], {}, "bad window id"),
            ("negative", ["--window-id", "-5"], {}, "bad window id"),
            ("zero", ["--window-id", "0"], {}, "bad window id"),
            ("over 32 bits", ["--window-id", "4294967296"], {}, "bad window id"),
            ("missing value", ["--window-id"], {}, "needs a value"),
            ("bad environment", ["-root"], {"XSCREENSAVER_WINDOW": "window"}, "$XSCREENSAVER_WINDOW"),
            ("no such window", ["--window-id", str(missing)], {}, "does not exist"),
            ("positional argument", ["--root", "extra"], {}, "unexpected argument"),
            ("no display", ["--root"], {"DISPLAY": ":9999"}, "cannot open display"),
        ]
        for name, args, env, message in cases:
            with self.subTest(name):
                r = self.run_adapter(args, env)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(message, r.stderr)
        self.assertEqual(hosting.processes_of(self.install.saver), [], "a saver was left running")


if __name__ == "__main__":
    unittest.main()
