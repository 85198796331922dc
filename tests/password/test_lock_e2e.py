"""The screen lock end to end: the real keraunel on a private Xvfb with the
95/98 family switched on and a private XDG_CONFIG_HOME. The password is set
through the A option's dialog, protection is switched on with keraunel-reg,
and the full-screen saver then holds the keyboard and pointer until the
right password is typed. Input comes from xdotool (XTEST, so it meets the
grabs as a user's keys would); an xev window is the other client that must
see nothing while the lock is up."""
import os
import pwd
import subprocess
import tempfile
import time
import unittest

from xsession import XServer, keraunel_bin, require, stop, wait_exit

REG = os.environ.get("KERAUNEL_REG", "")
CURSOR_PROBE = os.environ.get("CURSOR_PROBE", "")
PAM_WRAPPER_LIB = os.environ.get("PAM_WRAPPER_LIB", "")
PAM_MATRIX_SO = os.environ.get("PAM_MATRIX_SO", "")
DESKTOP = r"HKCU\Control Panel\Desktop"
PASSWORD = "Storm 42!"
# Under the sanitizers the program cannot take pam_wrapper (it loads libpam
# with RTLD_DEEPBIND) and its resident memory is dominated by the
# sanitizer's quarantine.
SANITIZED = os.environ.get("KERAUNEL_SANITIZED") == "1"


class Probe:
    """An xev window of another client; records what reaches it."""

    def __init__(self, x, name, geometry="300x200+40+40"):
        require("xev")
        self.log = tempfile.TemporaryFile(mode="w+")
        self.proc = subprocess.Popen(["xev", "-name", name, "-geometry", geometry, "-event", "keyboard",
                                      "-event", "button"], env=x.env, stdout=self.log, stderr=subprocess.DEVNULL)
        self.wid = x.wait_window(name=name, timeout=10)[0]

    def events(self):
        self.log.seek(0)
        text = self.log.read()
        return [line.split()[0] for line in text.splitlines() if line.startswith(("KeyPress", "ButtonPress"))]

    def close(self):
        stop(self.proc)
        self.log.close()


class ScreenLock(unittest.TestCase):
    def setUp(self):
        if not REG or not CURSOR_PROBE:
            self.skipTest("run through CTest (KERAUNEL_REG, CURSOR_PROBE)")
        self.x = XServer()
        self.addCleanup(self.x.stop)
        self.home = tempfile.TemporaryDirectory()
        self.addCleanup(self.home.cleanup)
        self.env = {"KERAUNEL_FAMILY": "9x", "XDG_CONFIG_HOME": self.home.name}
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            stop(p)
            p.stdout.close()
            p.stderr.close()

    def start(self, *args, env=None):
        p = self.x.start([keraunel_bin(), *args], env=dict(self.env, **(env or {})))
        self.procs.append(p)
        return p

    def reg(self, *args):
        r = subprocess.run([REG, *args], env=dict(os.environ, **self.env), capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)

    def registry_text(self):
        with open(os.path.join(self.home.name, "keraunel", "registry")) as f:
            return f.read()

    def type(self, text):
        self.x.xdotool("type", "--delay", "15", text)

    def set_password(self, password):
        p = self.start("/a")
        self.x.wait_window(name="Change Password", timeout=15)
        time.sleep(0.3)
        self.type(password)
        self.x.xdotool("key", "Tab")
        self.type(password)
        self.x.xdotool("key", "Return")
        time.sleep(0.8)
        self.x.xdotool("key", "Return")  # the "has been changed" box
        self.assertEqual(wait_exit(p, 15), 0)

    def start_lock(self, env=None):
        saver = self.start("/s", env=env)
        self.x.wait_window(name="Screen Saver", timeout=15)
        time.sleep(0.8)
        return saver

    def prompt(self, key="shift"):
        """Waits for any earlier prompt to end, then wakes the saver with a
        key (again while a close request falls in the 200 ms after the last
        prompt and is refused without one) until a fresh prompt is up."""
        self.assert_prompt_gone()
        deadline = time.time() + 10
        while time.time() < deadline:
            self.x.xdotool("key", key)
            try:
                return self.x.wait_window(name="Unlock Screen", timeout=0.5)[0]
            except TimeoutError:
                pass
        self.fail("no password prompt")

    def prompt_up(self):
        # While locked the prompt lives in the grab holder's cover, out of
        # xdotool's reach.
        return bool(self.x.run(["xdotool", "search", "--name", "^Unlock Screen$"]).stdout.strip()) or any(
            n == "Unlock Screen" for _, n, _ in self.x.lock_cover_children())

    def assert_prompt_gone(self, timeout=5):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if not self.prompt_up():
                return
            time.sleep(0.1)
        self.fail("the password prompt stayed up")

    def cursor_pixels(self, visible):
        """Pixels with any opacity in the cursor the server shows, once it is
        (visible) or is not shown, or after a second. The pointer's motion
        reaches the saver through the grab holder, a moment after the move."""
        deadline = time.time() + 1.0
        while True:
            r = self.x.run([CURSOR_PROBE])
            self.assertEqual(r.returncode, 0, r.stderr)
            n = int(r.stdout.split()[3])
            if (n > 0) == visible or time.time() >= deadline:
                return n
            time.sleep(0.05)

    def stacking(self):
        """Top-level window ids, bottom to top."""
        r = self.x.run(["xwininfo", "-root", "-children"])
        ids = [int(line.split()[0], 16) for line in r.stdout.splitlines() if line.strip().startswith("0x")]
        return list(reversed(ids))  # xwininfo lists the top-most first

    def test_set_password_lock_refuse_and_unlock(self):
        self.set_password(PASSWORD)
        text = self.registry_text()
        self.assertIn('"ScreenSavePasswordHash"="$y$', text)
        self.assertNotIn(PASSWORD, text)
        self.reg("add", DESKTOP, "/v", "ScreenSaveUsePassword", "/t", "REG_DWORD", "/d", "1")

        before = Probe(self.x, "probe-before")
        self.addCleanup(before.close)
        self.x.xdotool("windowfocus", "--sync", before.wid)
        # The server's own cursor is visible before the lock; the lock hides it.
        self.x.xdotool("mousemove", "100", "100")
        self.assertGreater(self.cursor_pixels(True), 0)
        saver = self.start_lock()
        saver_id = self.x.wait_window(name="Screen Saver")[0]
        self.assertEqual(self.cursor_pixels(False), 0)

        # Keys and clicks while locked reach no other client.
        self.x.xdotool("mousemove", "100", "100")
        self.x.xdotool("click", "1")
        self.x.xdotool("key", "a", "b", "Return")
        time.sleep(0.5)
        # The saver lives in the grab holder's cover, which lives in the
        # composite overlay: above every child of the root, so a window
        # mapped or raised while locked stays beneath it.
        after = Probe(self.x, "probe-after", "200x150+500+300")
        self.addCleanup(after.close)
        self.x.xdotool("windowraise", after.wid)
        time.sleep(0.5)
        cover = self.x.lock_cover()
        self.assertIsNotNone(cover)
        self.assertIn(saver_id, [w for w, _, _ in self.x.lock_cover_children()])
        self.assertIn(after.wid, self.stacking())
        self.assertNotIn(cover, self.stacking())

        # The prompt; a wrong password keeps the saver up.
        prompt = self.prompt()
        self.x.xdotool("mousemove", "--window", prompt, "5", "5")
        self.assertGreater(self.cursor_pixels(True), 0, "the prompt shows a cursor")
        self.type("not the password")
        self.x.xdotool("key", "Return")
        self.assertIsNone(wait_exit(saver, 1.0))
        self.assert_prompt_gone()
        self.assertIsNone(saver.poll())
        # Refused, the lock goes on with the cursor hidden again where the
        # prompt was.
        self.assertEqual(self.cursor_pixels(False), 0)
        self.prompt(key="x")  # the key that wakes the prompt goes to the saver, not into the field
        self.x.xdotool("click", "3")
        time.sleep(0.3)
        self.assertEqual(before.events(), [])
        self.assertEqual(after.events(), [])

        # The right password ends it with 0, and the grab goes with it. While
        # it sits typed in the prompt, it is in no argument or environment
        # of the saver or its grab holder.
        holders = subprocess.run(["pgrep", "-P", str(saver.pid), "-x", "keraunel-lock"], capture_output=True,
                                 text=True).stdout.split()
        self.assertEqual(len(holders), 1, "no grab holder")
        self.type(PASSWORD)
        time.sleep(0.3)
        for pid in (saver.pid, int(holders[0])):
            for what in ("cmdline", "environ"):
                with open(f"/proc/{pid}/{what}", "rb") as f:
                    self.assertNotIn(PASSWORD.encode(), f.read(), f"the password is in {pid}'s {what}")
        self.x.xdotool("key", "Return")
        self.assertEqual(wait_exit(saver, 10), 0)
        err = saver.stderr.read()
        self.assertNotIn(PASSWORD, err)
        # Nor in any file the saver keeps.
        for top, _, files in os.walk(self.home.name):
            for name in files:
                with open(os.path.join(top, name), "rb") as f:
                    self.assertNotIn(PASSWORD.encode(), f.read(), f"the password is in {name}")
        self.assertNotIn("NOT locked", err)
        self.x.xdotool("windowfocus", "--sync", before.wid)
        self.x.xdotool("key", "q")
        time.sleep(0.5)
        self.assertIn("KeyPress", before.events())

    @unittest.skipUnless(PAM_WRAPPER_LIB and PAM_MATRIX_SO, "needs libpam-wrapper")
    @unittest.skipIf(SANITIZED, "pam_wrapper cannot be preloaded into a sanitized program")
    def test_login_password_through_pam_when_no_screen_saver_password(self):
        services = os.path.join(self.home.name, "pam")
        os.mkdir(services)
        passdb = os.path.join(self.home.name, "passdb")
        with open(passdb, "w") as f:
            f.write(f"{pwd.getpwuid(os.getuid()).pw_name}:login pw:keraunel\n")
        with open(os.path.join(services, "keraunel"), "w") as f:
            f.write(f"auth required {PAM_MATRIX_SO} passdb={passdb}\naccount required {PAM_MATRIX_SO} passdb={passdb}\n")
        self.reg("add", DESKTOP, "/v", "ScreenSaveUsePassword", "/t", "REG_DWORD", "/d", "1")
        pam = {"LD_PRELOAD": PAM_WRAPPER_LIB, "PAM_WRAPPER": "1", "PAM_WRAPPER_SERVICE_DIR": services,
               "PAM_WRAPPER_DISABLE_DEEPBIND": "1", "ASAN_OPTIONS": "verify_asan_link_order=0"}
        saver = self.start_lock(env=pam)
        self.prompt()
        self.type("login pX")
        self.x.xdotool("key", "Return")
        self.assert_prompt_gone()
        self.assertIsNone(saver.poll())
        time.sleep(0.3)
        self.prompt()
        self.type("login pw")
        self.x.xdotool("key", "Return")
        self.assertEqual(wait_exit(saver, 10), 0)

    def test_no_password_checkable_means_no_lock(self):
        """Protection on, but no screen-saver password and no PAM service:
        nothing could open a lock, so none is taken (no cover, no holder);
        stderr says why, and a key ends the saver with 0 as on the NT family."""
        if os.path.exists("/etc/pam.d/keraunel"):
            self.skipTest("this machine has the PAM service installed")
        self.reg("add", DESKTOP, "/v", "ScreenSaveUsePassword", "/t", "REG_DWORD", "/d", "1")
        saver = self.start_lock()
        self.assertIsNone(saver.poll())
        self.assertIsNone(self.x.lock_cover(), "a lock was taken")
        r = subprocess.run(["pgrep", "-P", str(saver.pid), "-x", "keraunel-lock"], capture_output=True, text=True)
        self.assertEqual(r.stdout.split(), [], "a grab holder runs")
        self.x.xdotool("key", "a")
        self.assertEqual(wait_exit(saver, 10), 0)
        err = saver.stderr.read()
        self.assertIn("no password can be checked", err)
        self.assertIn("NOT locked", err)

    def test_flood_of_keys_leaves_it_locked_with_bounded_memory(self):
        self.set_password(PASSWORD)
        self.reg("add", DESKTOP, "/v", "ScreenSaveUsePassword", "/t", "REG_DWORD", "/d", "1")
        probe = Probe(self.x, "probe")
        self.addCleanup(probe.close)
        saver = self.start_lock()

        def rss_kib():
            with open(f"/proc/{saver.pid}/status") as f:
                return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))

        self.prompt()
        time.sleep(0.5)
        start = rss_kib()
        for _ in range(10):
            self.x.xdotool("type", "--delay", "1", "x" * 1000)
            self.x.xdotool("key", "--delay", "20", *["Return"] * 5)
        time.sleep(2)
        self.assertIsNone(saver.poll(), "the saver ended during the flood")
        growth = rss_kib() - start
        if not SANITIZED:
            self.assertLess(growth, 16 * 1024, f"resident memory grew by {growth} KiB")
        self.assertEqual(probe.events(), [])
        # Still a lock that only the right password opens. Once any note from
        # the flood has timed out, a prompt still up was opened by one of the
        # last Enter presses and holds no text.
        time.sleep(2.5)
        if not self.prompt_up():
            self.prompt()
        self.type(PASSWORD)
        self.x.xdotool("key", "Return")
        self.assertEqual(wait_exit(saver, 10), 0)


if __name__ == "__main__":
    unittest.main()
