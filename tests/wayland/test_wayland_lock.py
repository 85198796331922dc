"""The Wayland lock outlives the saver, tried as a hostile user would: the
real keraunel (95/98 family, password protection on, a stored password) on a
private headless sway whose desktop is red, with another client (the
tests' key_logger, floating in a corner) that has the keyboard before the
lock. The locked saver is killed (SIGKILL, SIGSEGV, SIGTERM); from then on
no screenshot shows red, no key reaches the other client, the lock holder
(keraunel-lock) refuses a wrong password and takes the right one, and then
the desktop shows and no process of ours is left.

These cases need the compositor's input inhibitor (sway before 1.8); where
it lacks one they are skipped with the reason.
"""
import os
import queue
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

from wsession import WaylandSession
from xsession import keraunel_bin, wait_exit

KEY_LOGGER = os.environ.get("KEY_LOGGER", "")
WL_GLOBALS = os.environ.get("WL_GLOBALS", "")
PASSWORD = "Storm 42!"
# yescrypt of PASSWORD with a fixed salt (libcrypt's crypt(3)).
HASH = "$y$j9T$KeraunelLockTest$.WpVS9GzEedTwY9bDkL9iLJcsXnX4bepnxxGndEyaL4"
REGISTRY = ("keraunel-registry 1\n[Control Panel\\Desktop]\n\"ScreenSaveUsePassword\"=dword:00000001\n"
            f"\"ScreenSavePasswordHash\"=\"{HASH}\"\nend\n")
RED = (255, 0, 0)
PROMPT_GREY = (192, 192, 192)
LOGGER_TITLE = "key logger"
# The desktop is red; the other client floats small in a corner, so that
# almost all of the output shows the desktop when nothing covers it.
CONFIG = ("output * bg #ff0000 solid_color",
          f'for_window [title="{LOGGER_TITLE}"] floating enable, resize set 120 90, move position 0 0')


def count(rgb, colour):
    return sum(1 for i in range(0, len(rgb), 3) if (rgb[i], rgb[i + 1], rgb[i + 2]) == colour)


def lit(rgb):
    return any(rgb[i] > 200 and rgb[i + 1] > 200 and rgb[i + 2] > 200 for i in range(0, len(rgb), 3))


def globals_of(session):
    r = session.run([WL_GLOBALS])
    if r.returncode != 0:
        raise RuntimeError(f"wl_globals: {r.stderr}")
    return {line.split()[0] for line in r.stdout.splitlines() if line.strip()}


def holders(session):
    """Pids of keraunel-lock processes on this compositor."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
            if not argv or not argv[0].endswith(b"keraunel-lock"):
                continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                env = f.read().split(b"\0")
        except OSError:
            continue
        if f"WAYLAND_DISPLAY={session.socket}".encode() in env:
            found.append(int(pid))
    return found


class KeyLogger:
    """tests/support/key_logger: another client's window and its keys."""

    def __init__(self, session):
        self.proc = subprocess.Popen([KEY_LOGGER], env=session.env, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.strip())

    def keys(self):
        got = []
        while True:
            try:
                line = self.lines.get_nowait()
            except queue.Empty:
                return got
            if line.startswith("key "):
                got.append(line)

    def close(self):
        self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()


class InhibitorLock(unittest.TestCase):
    def setUp(self):
        tools = [t for t in ("sway", "swaymsg", "swaybg", "grim", "wtype", "setpriv") if not shutil.which(t)]
        if tools:
            self.skipTest(f"not installed: {', '.join(tools)}")
        if not KEY_LOGGER or not WL_GLOBALS:
            self.skipTest("run through CTest (KEY_LOGGER, WL_GLOBALS)")
        self.s = WaylandSession(config_lines=CONFIG)
        self.addCleanup(self.s.stop)
        self.addCleanup(self.kill_holders)
        if "zwlr_input_inhibit_manager_v1" not in globals_of(self.s):
            self.skipTest("this compositor offers no input inhibitor")
        self.home = tempfile.TemporaryDirectory()
        self.addCleanup(self.home.cleanup)
        os.makedirs(os.path.join(self.home.name, "keraunel"))
        with open(os.path.join(self.home.name, "keraunel", "registry"), "w") as f:
            f.write(REGISTRY)
        self.env = {"KERAUNEL_BACKEND": "wayland", "KERAUNEL_FAMILY": "9x", "XDG_CONFIG_HOME": self.home.name}
        self.other = KeyLogger(self.s)
        self.addCleanup(self.other.close)

    def kill_holders(self):
        """A failed case leaves a holder locking the session: ended here."""
        for pid in holders(self.s):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def red(self):
        _, _, rgb = self.s.pixels("HEADLESS-1")
        return count(rgb, RED)

    def type(self, text, enter=False):
        """One run of wtype; a Shift press goes first (a new keyboard's first
        key may come before the client has its keymap)."""
        r = self.s.run(["wtype", "-k", "Shift_L", "-d", "10", text, *(["-k", "Return"] if enter else [])])
        self.assertEqual(r.returncode, 0, r.stderr)

    def other_has_keyboard(self):
        deadline = time.time() + 5
        got = []
        while time.time() < deadline and not any(k.endswith(" down") for k in got):
            self.s.key("a")
            time.sleep(0.2)
            got += self.other.keys()
        return any(k.endswith(" down") for k in got)

    def wait_prompt(self, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            _, _, rgb = self.s.pixels("HEADLESS-1")
            if count(rgb, PROMPT_GREY) > 5000:
                return rgb
            time.sleep(0.05)
        self.fail("the holder shows no prompt")

    def unlock_with_holder_prompt(self):
        self.wait_prompt()
        self.type("wrong password", enter=True)
        time.sleep(0.5)
        self.assertEqual(self.red(), 0, "a wrong password keeps the lock")
        self.assertEqual(len(holders(self.s)), 1)
        time.sleep(1.5)  # the refusal's note, when keys are not taken
        self.type(PASSWORD, enter=True)
        deadline = time.time() + 10
        while time.time() < deadline and holders(self.s):
            time.sleep(0.05)
        self.assertEqual(holders(self.s), [], "the holder ends with the right password")
        deadline = time.time() + 5
        while time.time() < deadline and self.red() < 640 * 480 // 2:
            time.sleep(0.05)
        self.assertGreater(self.red(), 640 * 480 // 2, "the desktop shows again")

    def start_locked(self):
        """The saver, once it covers the output and shows lightning above
        the holder's black."""
        saver = self.s.start([keraunel_bin(), "/s"], env=self.env)
        self.addCleanup(self.end, saver)
        deadline = time.time() + 15
        while time.time() < deadline and (self.red() or not holders(self.s)):
            time.sleep(0.1)
        self.assertEqual(self.red(), 0, "the saver covers the desktop")
        self.assertEqual(len(holders(self.s)), 1, "one holder runs")
        shown, deadline = False, time.time() + 30
        while time.time() < deadline and not shown:
            shown = lit(self.s.pixels("HEADLESS-1")[2])
        self.assertTrue(shown, "lightning shown while locked")
        return saver

    @staticmethod
    def end(p):
        if p.poll() is None:
            p.kill()
            p.wait()
        for f in (p.stdout, p.stderr):
            f.close()

    def assert_no_red_for(self, seconds, what):
        shots, deadline = 0, time.time() + seconds
        while time.time() < deadline:
            self.assertEqual(self.red(), 0, f"red shown {shots} screenshots after {what}")
            shots += 1
        self.assertGreater(shots, 3)

    def saver_prompt_unlocks(self, saver):
        """A key wakes the saver's prompt; the password ends the saver with 0."""
        shown, deadline = False, time.time() + 10
        while time.time() < deadline and not shown:
            self.s.key("Shift_L")
            shown = count(self.s.pixels("HEADLESS-1")[2], PROMPT_GREY) > 5000
        self.assertTrue(shown, "the saver's prompt shows")
        self.type(PASSWORD, enter=True)
        self.assertEqual(wait_exit(saver, 10), 0)

    def test_saver_killed_while_locked(self):
        for sig in (signal.SIGKILL, signal.SIGSEGV, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                try:
                    self.assertTrue(self.other_has_keyboard(), "the other client has the keyboard before the lock")
                    saver = self.start_locked()
                    self.other.keys()
                    saver.send_signal(sig)
                    self.assertIsNotNone(wait_exit(saver, 10), "the saver ends")
                    self.assert_no_red_for(2, sig.name)
                    self.assertNotIn("NOT locked", saver.stderr.read())
                    self.type("typed at the lock")
                    time.sleep(0.3)
                    self.assertEqual(self.other.keys(), [], "no key reaches the other client")
                    self.unlock_with_holder_prompt()
                    self.assertTrue(self.other_has_keyboard(), "the other client gets keys again")
                finally:
                    self.kill_holders()  # a failed case leaves the next one a session to work in

    def test_unlocked_in_the_saver_prompt_leaves_no_holder(self):
        saver = self.start_locked()
        self.saver_prompt_unlocks(saver)
        self.assertEqual(holders(self.s), [], "the holder ends with the lock")
        self.assertTrue(self.other_has_keyboard(), "the other client gets keys again")

    def test_holder_killed_the_saver_holds_the_lock(self):
        self.assertTrue(self.other_has_keyboard())
        saver = self.start_locked()
        self.other.keys()
        os.kill(holders(self.s)[0], signal.SIGKILL)
        self.assert_no_red_for(2, "the holder's SIGKILL")
        self.assertIsNone(saver.poll())
        self.saver_prompt_unlocks(saver)  # its keys wake the saver's prompt, not the other client
        self.assertEqual(self.other.keys(), [], "no key reaches the other client")
        self.assertIn("keraunel-lock ended", saver.stderr.read())
        self.assertTrue(self.other_has_keyboard(), "the other client gets keys again")


if __name__ == "__main__":
    unittest.main()
