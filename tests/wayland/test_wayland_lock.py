"""The Wayland lock outlives the saver, tried as a hostile user would: the
real keraunel (95/98 family, password protection on, a stored password) on a
private headless sway whose desktop is red, with another client (the
tests' key_logger, floating in a corner) that has the keyboard before the
lock. The locked saver is killed (SIGKILL, SIGSEGV, SIGTERM); from then on
no screenshot shows red, no key reaches the other client, the lock holder
(keraunel-lock) refuses a wrong password and takes the right one, and then
the desktop shows and no process of ours is left. The holder's own death
leaves the screen locked too.

InhibitorLock needs a compositor with the input inhibitor and without the
session lock (sway before 1.8), SessionLock one with the session lock
(sway 1.8 and later); each is skipped with the reason elsewhere. Under the
session lock the saver's frames reach the screen through the holder: they
show lightning on every output, and between strikes none is handed over.
"""
import ctypes
import os
import queue
import re
import socket
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from wsession import LabwcSession, WaylandSession, WestonSession
from xsession import keraunel_bin, wait_exit

KEY_LOGGER = os.environ.get("KEY_LOGGER", "")
WL_GLOBALS = os.environ.get("WL_GLOBALS", "")
FRAME_PROBE = os.environ.get("FRAME_PROBE", "")
KERAUNEL_LOCK = os.environ.get("KERAUNEL_LOCK", "")
KERAUNEL_MSG = os.environ.get("KERAUNEL_MSG", "")
PASSWORD = "Storm 42!"
# yescrypt of PASSWORD with a fixed salt (libcrypt's crypt(3)).
HASH = "$y$j9T$KeraunelLockTest$.WpVS9GzEedTwY9bDkL9iLJcsXnX4bepnxxGndEyaL4"
REGISTRY = ("keraunel-registry 1\n[Control Panel\\Desktop]\n\"ScreenSaveUsePassword\"=dword:00000001\n"
            f"\"ScreenSavePasswordHash\"=\"{HASH}\"\nend\n")
PROMPT_GREY = (192, 192, 192)
LOGGER_TITLE = "key logger"
# The desktop is red; the other client floats small in a corner, so that
# almost all of the output shows the desktop when nothing covers it.
DESKTOP = (0xc8, 0x14, 0x14)
CONFIG = (f'for_window [title="{LOGGER_TITLE}"] floating enable, resize set 120 90, move position 0 0',)


def matching(rgb, tests):
    """Pixels whose channels pass the three tests: each channel becomes one
    byte, 1 where it passes, and the three are ANDed as big integers (fast
    on large shots)."""
    n = 0
    for channel, test in enumerate(tests):
        table = bytes(1 if test(v) else 0 for v in range(256))
        bits = int.from_bytes(rgb[channel::3].translate(table), "big")
        n = bits if channel == 0 else n & bits
    return n.bit_count()


def count(rgb, colour):
    return matching(rgb, [lambda v, want=want: v == want for want in colour])


def reds(rgb):
    """Pixels of the desktop's red (a range of reds, not the one colour);
    nothing of ours is drawn in it. Pure red is left out: sway 1.10 fills
    the outputs with it itself while the session is locked and no client
    holds the lock (the moment after the holder's death), which shows
    nothing of the desktop."""
    return matching(rgb, (lambda v: 100 <= v <= 254, lambda v: v <= 40, lambda v: v <= 40))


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


def connection_copies(pid):
    """Copies (pidfd_getfd) of a process's sockets but its channel (fd 3):
    its compositor connection, which the compositor keeps as long as a copy
    is open."""
    libc = ctypes.CDLL(None, use_errno=True)
    pidfd = libc.syscall(434, pid, 0)  # pidfd_open
    if pidfd < 0:
        return None, os.strerror(ctypes.get_errno())
    try:
        copies = []
        for fd in os.listdir(f"/proc/{pid}/fd"):
            if int(fd) != 3 and os.readlink(f"/proc/{pid}/fd/{fd}").startswith("socket:"):
                copy = libc.syscall(438, pidfd, int(fd), 0)  # pidfd_getfd
                if copy < 0:
                    return None, os.strerror(ctypes.get_errno())
                copies.append(copy)
        return copies, ""
    finally:
        os.close(pidfd)


def end(p):
    if p.poll() is None:
        p.kill()
        p.wait()
    for f in (p.stdout, p.stderr):
        f.close()


class KeyLogger:
    """tests/support/key_logger: another client's window and its keys."""

    def __init__(self, session):
        self.proc = subprocess.Popen([KEY_LOGGER], env=session.env, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        deadline, line = time.time() + 20, ""
        while time.time() < deadline and line != "ready":  # mapped (a sanitized build is slow to get there)
            try:
                line = self.lines.get(timeout=0.1)
            except queue.Empty:
                pass

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.strip())

    def keys(self, held=True):
        """The key lines printed since the last call. held=False leaves out
        the keys the client found already down when its keyboard entered:
        after the saver ends, the key that ended it may still be down when
        the keyboard comes back here, and no press of it reached here."""
        got = []
        while True:
            try:
                line = self.lines.get_nowait()
            except queue.Empty:
                return got
            if line.startswith("key ") and (held or not line.endswith(" held")):
                got.append(line)

    def close(self):
        self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()


class LockedSession:
    """A session to lock: PROTOCOL is the global the compositor must offer,
    WITHOUT one it must not (the holder prefers it)."""
    PROTOCOL = WITHOUT = None
    OUTPUTS = ((640, 480, 0, 0),)
    LATER_OUTPUTS = ()

    def setUp(self):
        tools = [t for t in ("sway", "swaymsg", "swaybg", "grim", "wtype", "setpriv") if not shutil.which(t)]
        if tools:
            self.skipTest(f"not installed: {', '.join(tools)}")
        if not KEY_LOGGER or not WL_GLOBALS:
            self.skipTest("run through CTest (KEY_LOGGER, WL_GLOBALS)")
        self.s = self.session()
        self.addCleanup(self.s.stop)
        self.addCleanup(self.kill_holders)
        offered = globals_of(self.s)
        if self.PROTOCOL not in offered:
            self.skipTest(f"this compositor offers no {self.PROTOCOL}")
        if self.WITHOUT in offered:
            self.skipTest(f"this compositor offers {self.WITHOUT}, which the holder takes instead")
        self.home = tempfile.TemporaryDirectory()
        self.addCleanup(self.home.cleanup)
        os.makedirs(os.path.join(self.home.name, "keraunel"))
        with open(os.path.join(self.home.name, "keraunel", "registry"), "w") as f:
            f.write(REGISTRY)
        self.trace = os.path.join(self.home.name, "frames")
        self.env = {"KERAUNEL_BACKEND": "wayland", "KERAUNEL_FAMILY": "9x", "XDG_CONFIG_HOME": self.home.name,
                    "KERAUNEL_LOCK_TRACE": self.trace}
        self.other = KeyLogger(self.s)
        self.addCleanup(self.other.close)

    def session(self):
        return WaylandSession(outputs=self.OUTPUTS, later_outputs=self.LATER_OUTPUTS, config_lines=CONFIG,
                              background=DESKTOP)

    def kill_holders(self):
        """A failed case leaves a holder locking the session: ended here."""
        for pid in holders(self.s):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def red(self):
        return sum(reds(self.s.pixels(name)[2]) for name in self.s.outputs())

    def grey(self):
        """Pixels of a prompt's grey, on all the outputs."""
        return sum(count(self.s.pixels(name)[2], PROMPT_GREY) for name in self.s.outputs())

    def type(self, text, enter=False):
        """One run of wtype; a Shift press goes first (a new keyboard's first
        key may come before the client has its keymap)."""
        r = self.s.run(["wtype", "-k", "Shift_L", "-d", "10", text, *(["-k", "Return"] if enter else [])])
        self.assertEqual(r.returncode, 0, r.stderr)

    def other_has_keyboard(self):
        deadline = time.time() + 10
        got = []
        while time.time() < deadline and not any(k.endswith((" down", " held")) for k in got):
            self.s.key("a")
            time.sleep(0.2)
            got += self.other.keys()
        return any(k.endswith((" down", " held")) for k in got)

    def wait_prompt(self, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.grey() > 5000:
                return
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
        area = sum(w * h for _, _, w, h in self.s.outputs().values())
        while time.time() < deadline and self.red() < area // 4:
            time.sleep(0.05)
        self.assertGreater(self.red(), area // 4, "the desktop shows again")

    def start_locked(self):
        """The saver, once it covers the output and shows lightning above
        the holder's black."""
        saver = self.s.start([keraunel_bin(), "/s"], env=self.env)
        self.addCleanup(end, saver)
        deadline = time.time() + 15
        while time.time() < deadline and (self.red() or not holders(self.s)):
            time.sleep(0.1)
        self.assertEqual(self.red(), 0, "the saver covers the desktop")
        self.assertEqual(len(holders(self.s)), 1, "one holder runs")
        shown, deadline = False, time.time() + 30
        while time.time() < deadline and not shown:
            shown = any(lit(self.s.pixels(name)[2]) for name in self.s.outputs())
        self.assertTrue(shown, "lightning shown while locked")
        return saver

    def add_output_timed(self):
        """Adds an output; says on stderr how long after the request the
        holder's cover reached it (from the holder's trace, on the same
        monotonic clock): the figure asked of a lock is 100 ms."""
        asked = int(time.monotonic() * 1000)
        added = self.s.add_output()
        x, y, _, _ = self.s.outputs()[added]
        seen = covered = None
        deadline = time.time() + 5
        while time.time() < deadline and covered is None:
            with open(self.trace) as f:
                for line in f:
                    t, what = int(line.split()[0]), line.split(None, 1)[1].strip()
                    if t >= asked and what == "output added" and seen is None:
                        seen = t
                    if t >= asked and what == f"cover {x},{y}" and covered is None:
                        covered = t
            time.sleep(0.02)
        self.assertIsNotNone(covered, f"the holder covers {added}")
        print(f"\n{type(self).__name__}: {added} covered {covered - asked} ms after create_output "
              f"({covered - seen} ms after the holder saw it)", file=sys.stderr)
        return added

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
            shown = self.grey() > 5000
        self.assertTrue(shown, "the saver's prompt shows")
        self.type(PASSWORD, enter=True)
        self.assertEqual(wait_exit(saver, 10), 0)

    def wake_prompt(self):
        """A key wakes the saver's prompt: (x0, y0, x1, y1) of its grey in
        the layout."""
        deadline = time.time() + 10
        while time.time() < deadline:
            self.s.key("Shift_L")
            for name, (ox, oy, _, _) in self.s.outputs().items():
                w, h, rgb = self.s.pixels(name)
                at = [(i // 3 % w, i // 3 // w) for i in range(0, len(rgb), 6) if rgb[i:i + 3] == bytes(PROMPT_GREY)]
                if len(at) > 2000:
                    return (ox + min(x for x, _ in at), oy + min(y for _, y in at),
                            ox + max(x for x, _ in at), oy + max(y for _, y in at))
        self.fail("the saver's prompt shows")


class LockCases(LockedSession):
    """The cases every lock protocol must pass."""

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

    def test_output_added_while_locked_stays_covered_after_the_saver(self):
        if not hasattr(self.s, "add_output"):
            self.skipTest("this session cannot add an output")
        saver = self.start_locked()
        added = self.add_output_timed()
        time.sleep(0.5)
        saver.kill()
        saver.wait()
        self.assert_no_red_for(2, f"{added} was added and the saver killed")

    def holder_killed(self, linger=0.0):
        """The holder's SIGKILL while the saver runs: nothing of the desktop
        shows; the saver goes on and its prompt unlocks. With linger the
        compositor sees the holder's client end that much later than the
        saver sees its channel end (a copy of its connection kept open), as
        a busy machine can make it: the saver must not ask for the lock
        while the dead holder's is still held."""
        self.assertTrue(self.other_has_keyboard())
        saver = self.start_locked()
        self.other.keys()
        holder = holders(self.s)[0]
        copies, why = connection_copies(holder) if linger else ([], "")
        if copies is None:
            self.skipTest(f"the holder's connection cannot be copied: {why}")
        os.kill(holder, signal.SIGKILL)
        if copies:
            time.sleep(linger)
            for fd in copies:
                os.close(fd)
        self.assert_no_red_for(2, "the holder's SIGKILL")
        self.assertIsNone(saver.poll())
        self.saver_prompt_unlocks(saver)  # its keys wake the saver's prompt, not the other client
        self.assertEqual(self.other.keys(held=False), [], "no key reaches the other client")
        self.assertTrue(self.other_has_keyboard(), "the other client gets keys again")
        return saver.stderr.read()


class InhibitorLock(LockCases, unittest.TestCase):
    PROTOCOL = "zwlr_input_inhibit_manager_v1"
    WITHOUT = "ext_session_lock_manager_v1"
    LATER_OUTPUTS = ((320, 240, 640, 0),)

    def test_holder_killed_the_saver_holds_the_lock(self):
        self.assertIn("this process holds the lock now", self.holder_killed())

    def test_holder_killed_its_client_ending_later(self):
        # The compositor refuses a second inhibitor with a protocol error,
        # which would end the saver's connection and show the desktop.
        self.assertIn("this process holds the lock now", self.holder_killed(linger=0.3))


class SessionLock(LockCases, unittest.TestCase):
    PROTOCOL = "ext_session_lock_manager_v1"
    OUTPUTS = ((320, 240, 0, 0), (320, 240, 320, 0))
    LATER_OUTPUTS = ((320, 240, 0, 240),)

    def test_holder_killed_a_new_holder_takes_the_lock(self):
        self.assertIn("a new one holds the session lock", self.holder_killed())

    def test_holder_killed_its_client_ending_later(self):
        # The compositor refuses a second lock while the first client lives.
        self.assertIn("a new one holds the session lock", self.holder_killed(linger=0.3))

    def test_lightning_on_every_output_and_one_added_covered(self):
        self.start_locked()
        self.wait_lit(["HEADLESS-1", "HEADLESS-2"])
        # The saver spans the outputs it started with; an output added while
        # locked is covered (black) from its first screenshot on.
        # The black is the holder's own lock surface, not only the
        # compositor's blanking of an output without one.
        added = self.add_output_timed()
        self.assert_no_red_for(1, f"{added} was added")
        _, _, rgb = self.s.pixels(added)
        self.assertEqual(count(rgb, (0, 0, 0)), len(rgb) // 3, f"{added} is black")

    def test_frames_handed_over_only_when_they_change(self):
        self.start_locked()  # lightning was shown: frames were handed over
        time.sleep(8)
        now = int(time.monotonic() * 1000)  # the holder's clock is CLOCK_MONOTONIC too
        with open(self.trace) as f:
            times = [int(line.split()[0]) for line in f if " frame " in line]
        self.assertGreater(len(times), 0, "frames reach the holder")
        # The saver presents many frames a second; between strikes they are
        # the same black, and none is sent.
        gaps = [b - a for a, b in zip(times, times[1:])] + [now - times[-1]]
        self.assertGreaterEqual(max(gaps), 1000, f"a frame handed over at least every second: {times}")
        self.assertLess(len(times), (now - times[0]) / 1000 * 10, "frames handed over though nothing changed")

    def wait_lit(self, names, timeout=30):
        seen, deadline = set(), time.time() + timeout
        while time.time() < deadline and seen != set(names):
            seen |= {n for n in names if n not in seen and lit(self.s.pixels(n)[2])}
        self.assertEqual(seen, set(names), "lightning on every output")


@unittest.skipUnless(shutil.which("labwc"), "labwc is not installed")
class LabwcSessionLock(LockCases, unittest.TestCase):
    """The same cases under labwc, which has the session lock (labwc 0.8)."""
    PROTOCOL = "ext_session_lock_manager_v1"

    def session(self):
        return LabwcSession(background=DESKTOP)

    def test_holder_killed_a_new_holder_takes_the_lock(self):
        self.assertIn("a new one holds the session lock", self.holder_killed())

    def test_holder_killed_its_client_ending_later(self):
        self.assertIn("a new one holds the session lock", self.holder_killed(linger=0.3))


class PromptClicks(LockedSession):
    """The holder has the pointer; the saver's prompt takes clicks on its
    buttons all the same: Cancel takes it away and the saver runs on, OK
    with the password typed ends the saver with 0. One output large enough
    for the whole prompt."""
    # The prompt is 78 dialog units high; its buttons' centres, in dialog
    # units from its top left corner.
    BUTTONS = {"OK": (133, 65), "Cancel": (187, 65)}

    def test_prompt_buttons_take_clicks(self):
        if not os.access(os.environ.get("KERAUNEL_VIRTUAL_POINTER", ""), os.X_OK):
            self.skipTest("run through CTest (KERAUNEL_VIRTUAL_POINTER)")
        pointer = self.s.pointer()
        self.addCleanup(pointer.close)
        saver = self.start_locked()
        for button, typed in (("Cancel", "junk"), ("OK", PASSWORD)):
            with self.subTest(button):
                x0, y0, _, y1 = self.wake_prompt()
                self.type(typed)
                scale = (y1 - y0 + 1) / 78
                bx, by = self.BUTTONS[button]
                pointer.move_to(x0 + round(bx * scale), y0 + round(by * scale))
                time.sleep(0.3)
                pointer.click()
                if button == "Cancel":
                    deadline = time.time() + 5
                    while time.time() < deadline and self.grey() > 2000:
                        time.sleep(0.05)
                    self.assertLess(self.grey(), 2000, "Cancel takes the prompt away")
                    self.assertIsNone(saver.poll(), "the saver runs on")
                    self.assertEqual(len(holders(self.s)), 1, "the lock stays")
                else:
                    self.assertEqual(wait_exit(saver, 10), 0, "OK with the password ends the saver")
                    self.assertEqual(holders(self.s), [], "the holder ends with the lock")


class InhibitorPromptClicks(PromptClicks, unittest.TestCase):
    PROTOCOL = "zwlr_input_inhibit_manager_v1"
    WITHOUT = "ext_session_lock_manager_v1"


class SessionLockPromptClicks(PromptClicks, unittest.TestCase):
    PROTOCOL = "ext_session_lock_manager_v1"


class SessionLockSeam(unittest.TestCase):
    """A seeded frame (frame_probe) through the session lock on two outputs
    one above the other: its bolt runs on across the seam."""
    SEED = 19  # its first drawn frame strikes: one bolt from the top of the view down past the ground

    def setUp(self):
        if not FRAME_PROBE or not WL_GLOBALS:
            self.skipTest("run through CTest (FRAME_PROBE, WL_GLOBALS)")
        self.s = WaylandSession(outputs=((320, 120, 0, 0), (320, 120, 0, 120)), config_lines=CONFIG,
                                background=DESKTOP)
        self.addCleanup(self.s.stop)
        self.addCleanup(lambda: [os.kill(pid, signal.SIGKILL) for pid in holders(self.s)])
        if "ext_session_lock_manager_v1" not in globals_of(self.s):
            self.skipTest("this compositor offers no ext_session_lock_manager_v1")
        # keraunel-lock refuses to lock where no password could open it: a
        # stored one, as in SessionLock.
        self.home = tempfile.TemporaryDirectory()
        self.addCleanup(self.home.cleanup)
        os.makedirs(os.path.join(self.home.name, "keraunel"))
        with open(os.path.join(self.home.name, "keraunel", "registry"), "w") as f:
            f.write(REGISTRY)

    def test_bolt_runs_on_across_the_seam(self):
        p = self.s.start([FRAME_PROBE, str(self.SEED), "locked"],
                         env={"KERAUNEL_BACKEND": "wayland", "XDG_CONFIG_HOME": self.home.name})
        self.addCleanup(end, p)
        self.assertEqual(p.stdout.readline().strip(), "shown 320x240", p.stderr.read() if p.poll() is not None else "")
        self.assertEqual(len(holders(self.s)), 1, "the frame is shown through the lock holder")
        deadline, last = time.time() + 15, None
        while time.time() < deadline:
            now = [self.s.pixels(n) for n in ("HEADLESS-1", "HEADLESS-2")]
            if now == last and all(lit(rgb) for _, _, rgb in now):
                break
            last = now
            time.sleep(0.1)
        else:
            self.fail("no steady strike frame on both outputs")
        (w, h1, top), (_, _, bottom) = now
        white = lambda rgb, row: {x for x in range(w) if min(rgb[(row * w + x) * 3:(row * w + x) * 3 + 3]) > 200}  # noqa: E731
        above, below = white(top, h1 - 1), white(bottom, 0)
        self.assertTrue(above and below, f"the bolt does not reach the seam: {sorted(above)} / {sorted(below)}")
        gap = min(abs(a - b) for a in above for b in below)
        self.assertLessEqual(gap, 2, f"the bolt breaks at the seam: columns {sorted(above)} above, {sorted(below)} below")



class OtherClientLog(unittest.TestCase):
    """What the lock cases count as a key reaching the other client: a key
    pressed before that client has asked for the new keyboard (each wtype
    run is one) comes to it only in the keyboard's enter event, and counts
    as the client having the keyboard all the same."""

    def test_key_down_before_the_keyboard_is_bound(self):
        tools = [t for t in ("sway", "swaymsg", "swaybg", "wtype", "setpriv") if not shutil.which(t)]
        if tools:
            self.skipTest(f"not installed: {', '.join(tools)}")
        if not KEY_LOGGER:
            self.skipTest("run through CTest (KEY_LOGGER)")
        s = WaylandSession(config_lines=CONFIG, background=DESKTOP)
        self.addCleanup(s.stop)
        other = KeyLogger(s)
        self.addCleanup(other.close)
        os.kill(other.proc.pid, signal.SIGSTOP)
        self.addCleanup(os.kill, other.proc.pid, signal.SIGCONT)
        # Its protocol log says when the press has reached the compositor:
        # the round trip wtype makes after it comes back.
        typing = s.start(["wtype", "-P", "a", "-s", "3000", "-p", "a"], env={"WAYLAND_DEBUG": "client"})
        self.addCleanup(end, typing)
        pressed = False
        for line in typing.stderr:
            pressed = pressed or re.search(r"-> zwp_virtual_keyboard_v1[@#]\d+\.key\(\d+, \d+, 1\)", line)
            if pressed and re.search(r"wl_callback[@#]\d+\.done", line):
                break
        self.assertTrue(pressed, "wtype pressed its key")
        os.kill(other.proc.pid, signal.SIGCONT)
        self.assertEqual(wait_exit(typing, 10), 0)
        deadline, got = time.time() + 5, []
        while time.time() < deadline and len(got) < 2:
            got += other.keys()
            time.sleep(0.05)
        self.assertEqual([k.split()[2] for k in got], ["held", "up"], got)
        self.assertEqual(len({k.split()[1] for k in got}), 1, got)


class NeitherProtocol(unittest.TestCase):
    """weston's headless compositor offers neither lock protocol: the holder
    ends with 3 before saying it is ready, and the locked saver runs on,
    saying on stderr and in its prompt that the screen is NOT locked. weston
    lets no test type: the prompt comes with a WM_CLOSE on the session
    socket, and its sentence is told by what is visible (the NOT locked one
    takes two lines, the locked one one)."""
    WIDTH, HEIGHT = 640, 480

    def setUp(self):
        tools = [t for t in ("weston", "weston-screenshooter", "setpriv") if not shutil.which(t)]
        if tools:
            self.skipTest(f"not installed: {', '.join(tools)}")
        if not (WL_GLOBALS and KERAUNEL_LOCK and KERAUNEL_MSG):
            self.skipTest("run through CTest (WL_GLOBALS, KERAUNEL_LOCK, KERAUNEL_MSG)")
        self.s = WestonSession(width=self.WIDTH, height=self.HEIGHT)
        self.addCleanup(self.s.stop)
        offered = globals_of(self.s) & {"ext_session_lock_manager_v1", "zwlr_input_inhibit_manager_v1"}
        self.assertEqual(offered, set(), "weston offers a lock protocol")
        self.home = tempfile.TemporaryDirectory()
        self.addCleanup(self.home.cleanup)
        os.makedirs(os.path.join(self.home.name, "keraunel"))
        with open(os.path.join(self.home.name, "keraunel", "registry"), "w") as f:
            f.write(REGISTRY)
        self.env = dict(self.s.env, KERAUNEL_BACKEND="wayland", KERAUNEL_FAMILY="9x", XDG_CONFIG_HOME=self.home.name)

    def test_the_holder_ends_with_3_before_it_is_ready(self):
        saver_end, holder_end = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        with saver_end:
            with holder_end:
                p = subprocess.Popen([KERAUNEL_LOCK, "--wayland"], env=self.env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True, close_fds=False,
                                     preexec_fn=lambda: os.dup2(holder_end.fileno(), 3))  # the channel, as the saver passes it
            err = p.communicate(timeout=30)[1]
            self.assertEqual(p.returncode, 3, err)
            self.assertIn("offers neither the session lock nor the input inhibitor", err)
            saver_end.settimeout(5)
            self.assertEqual(saver_end.recv(64), b"", "no record (kReady) before the end")

    def test_the_saver_says_not_locked(self):
        err_path = os.path.join(self.home.name, "stderr")
        with open(err_path, "w") as err:
            # With its protocol log: the prompt's frames are counted below.
            saver = subprocess.Popen([os.environ["KERAUNEL_BIN"], "/s"], env=dict(self.env, WAYLAND_DEBUG="client"),
                                     stdout=subprocess.DEVNULL, stderr=err)
        self.addCleanup(end_saver, saver)
        deadline = time.time() + 20
        while time.time() < deadline and count(self.s.pixels()[2], (0, 0, 0)) < self.WIDTH * self.HEIGHT // 2:
            self.assertIsNone(saver.poll(), "the saver runs")
        with open(err_path) as f:
            text = f.read()
        self.assertIn("keraunel-lock could not lock this compositor", text)
        self.assertIn("the screen is NOT locked", text)
        before_prompt = os.path.getsize(err_path)
        r = self.s.run([KERAUNEL_MSG, "--class", "WindowsScreenSaverClass", "--title", "Screen Saver", "WM_CLOSE", "0",
                        "0"])
        self.assertEqual(r.returncode, 0, r.stderr)
        # The screen is read until the box shows text and two reads agree.
        deadline, box, lines, last = time.time() + 10, None, 0, None
        while time.time() < deadline:
            w, h, rgb = self.s.pixels()
            grey = [i // 3 for i in range(0, len(rgb), 3) if rgb[i:i + 3] == bytes(PROMPT_GREY)]
            if len(grey) <= 5000:
                continue
            box = (min(i % w for i in grey), min(i // w for i in grey), max(i % w for i in grey),
                   max(i // w for i in grey))
            lines = self.sentence_lines(w, rgb, box)
            if lines and (box, lines) == last:
                break
            last = (box, lines)
        self.assertIsNotNone(box, "WM_CLOSE brings up the prompt")
        self.assertIsNone(saver.poll(), "the prompt keeps the saver")
        self.assertEqual(lines, 2, "the prompt's sentence is the NOT locked one")
        # The prompt reaches the screen in one frame, painted whole: a frame
        # before its text is drawn would show an empty box. (Object names
        # are interface@id up to libwayland 1.22, interface#id from 1.23.)
        with open(err_path, errors="replace") as f:
            f.seek(before_prompt)
            log = f.read()
        made = re.findall(r"create_surface\(new id wl_surface[@#](\d+)\)", log)
        frames = {n: len(re.findall(rf"-> wl_surface[@#]{n}\.attach\(wl_buffer", log)) for n in made}
        self.assertEqual(sorted(v for v in frames.values() if v), [1], f"frames of the prompt's surfaces: {frames}")

    @staticmethod
    def sentence_lines(w, rgb, box):
        """The lines of text of the sentence that fills the prompt's top,
        above the password field (at 28 of its 78 dialog units): the runs
        of rows with black in them."""
        x0, y0, x1, y1 = box
        lines, inked = 0, False
        for y in range(y0, y0 + (y1 - y0) * 26 // 78):
            row = rgb[(y * w + x0) * 3:(y * w + x1) * 3]
            now = count(row, (0, 0, 0)) > 0
            lines += now and not inked
            inked = now
        return lines


def end_saver(p):
    if p.poll() is None:
        p.kill()
        p.wait()


if __name__ == "__main__":
    unittest.main()
