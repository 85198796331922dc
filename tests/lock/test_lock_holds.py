"""The lock holds, tried as a hostile user would: the screen grows under it,
a client draws into the composite overlay, the server breaks the grabs, and
the drawing process or the grab holder is killed while locked. The real
keraunel (95/98 family, password protection on, a stored password) and its
grab holder keraunel-lock run on a private Xvfb, or Xephyr -resizeable inside one; the other client is
lock_probe (a bright window, a grabber polling every 1 ms, a screen reader
taking a shot every 5 ms) and an xev window for keys that must not arrive.

    LOCK_CRASH_RUNS=50 LOCK_HANDOVER_RUNS=200 python3 -m unittest -v test_lock_holds   # via CTest
"""
import concurrent.futures
import os
import random
import re
import resource
import select
import signal
import socket
import subprocess
import tempfile
import time
import unittest

from xsession import XServer, end_server, keraunel_bin, require, wait_exit

PROBE = os.environ.get("LOCK_PROBE", "")
MSG_TOOL = os.environ.get("KERAUNEL_MSG", "")
HOLDER = os.environ.get("KERAUNEL_LOCK", "")
PASSWORD = "Storm 42!"
# yescrypt of PASSWORD with a fixed salt (libcrypt's crypt(3)).
HASH = "$y$j9T$KeraunelLockTest$.WpVS9GzEedTwY9bDkL9iLJcsXnX4bepnxxGndEyaL4"
REGISTRY = ("keraunel-registry 1\n[Control Panel\\Desktop]\n\"ScreenSaveUsePassword\"=dword:00000001\n"
            f"\"ScreenSavePasswordHash\"=\"{HASH}\"\nend\n")
BRIGHT = "ff00ff"  # the colour of what must never show

def sanitized():
    with open(keraunel_bin(), "rb") as f:
        return b"__asan_init" in f.read()


def no_core():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


class Xephyr:
    """Xephyr -resizeable on a private Xvfb: a screen that RandR can grow."""

    def __init__(self, width, height):
        require("Xephyr")
        self.host = XServer(1700, 1300)
        rfd, wfd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xephyr", "-displayfd", str(wfd), "-resizeable", "-screen", f"{width}x{height}", "-nolisten", "tcp",
             "-noreset"], pass_fds=(wfd,), env=self.host.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(wfd)
        with os.fdopen(rfd, "rb") as r:
            data = r.readline()
        if not data.strip():
            self.stop()
            raise RuntimeError("Xephyr did not start")
        # Borrow XServer's helpers for the nested display.
        self.x = XServer.__new__(XServer)
        self.x.proc = self.proc
        self.x.width, self.x.height = width, height
        self.x.display = ":" + data.decode().strip()
        self.x.env = dict(os.environ, DISPLAY=self.x.display)
        self.x.env.pop("XAUTHORITY", None)

    def stop(self):
        end_server(self.proc)
        self.host.stop()


class Session:
    """One display with a config home holding the password: starts savers,
    probes and xev windows on it and stops them all at the end."""

    def __init__(self, x):
        self.x = x
        self.home = tempfile.TemporaryDirectory()
        os.makedirs(os.path.join(self.home.name, "keraunel"))
        with open(os.path.join(self.home.name, "keraunel", "registry"), "w") as f:
            f.write(REGISTRY)
        self.procs = []
        self.logs = []

    def close(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()
            for f in (p.stdout, p.stderr):
                if f:
                    f.close()
        for log in self.logs:
            log.close()
        self.home.cleanup()

    def start(self, args, env=None, **kw):
        e = dict(self.x.env, XDG_CONFIG_HOME=self.home.name)
        e.update(env or {})
        p = subprocess.Popen(args, env=e, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)
        self.procs.append(p)
        return p

    def saver(self, family="9x", streams="", pass_fds=()):
        """The saver, locking; streams are shell redirections of its standard
        streams ("<&-" closes its input), pass_fds what else it inherits."""
        env = {"KERAUNEL_FAMILY": family}
        if sanitized():
            # The holder, its keeper and a holder a keeper becomes have no
            # standard streams: their sanitizer reports go to files.
            log = os.path.join(self.home.name, "sanitizer")
            env["ASAN_OPTIONS"] = f"log_path={log}:print_suppressions=0"
            env["UBSAN_OPTIONS"] = f"log_path={log}:print_stacktrace=1"
        args = [keraunel_bin(), "/s"]
        if streams:
            args = ["sh", "-c", f'exec "$0" "$@" {streams}', *args]
        p = self.start(args, env=env, preexec_fn=no_core, pass_fds=pass_fds)
        self.x.wait_window(name="Screen Saver", timeout=20)
        return p

    def bright(self, x, y, w, h, how="raise"):
        """A window of the bright colour; raised every 5 ms unless how is
        "still", in the composite overlay for "overlay"."""
        p = self.start([PROBE, "window", str(x), str(y), str(w), str(h), BRIGHT, how])
        line = p.stdout.readline()
        assert line.startswith("READY"), line
        return p

    def probe(self, *args):
        r = subprocess.run([PROBE, *map(str, args)], env=self.x.env, capture_output=True, text=True, timeout=120)
        assert r.returncode == 0, r.stderr
        words = r.stdout.split()
        return {words[i]: float(words[i + 1]) for i in range(0, len(words), 2)}

    def probe_async(self, *args):
        return self.start([PROBE, *map(str, args)])

    def sanitizer_reports(self):
        """The sanitizer reports of every process started by the savers."""
        out = []
        for name in sorted(os.listdir(self.home.name)):
            if name.startswith("sanitizer"):
                with open(os.path.join(self.home.name, name), errors="replace") as f:
                    out.append(f"{name}:\n{f.read()}")
        return out

    def paint_beneath(self):
        """What must never show: the root in the bright colour, and a bright
        window raised every 5 ms."""
        subprocess.run([PROBE, "root", BRIGHT], env=self.x.env, check=True, timeout=30)
        self.bright(0, 0, 400, 300)
        assert self.probe("watch", 50, BRIGHT)["showing"] > 0, "the reader does not see what is beneath"

    def watch_until_told(self):
        """A 1 ms grabber and a 5 ms screen reader, both polling from now
        until told() stops them."""
        probes = [self.start([PROBE, "grabs", "0"], stdin=subprocess.PIPE),
                  self.start([PROBE, "watch", "0", BRIGHT], stdin=subprocess.PIPE)]
        for p in probes:
            line = p.stdout.readline()
            assert line.startswith("READY"), line
        return probes

    def told(self, probes):
        """Stops the probes of watch_until_told: (grabs, shots)."""
        for p in probes:
            p.stdin.write("\n")
            p.stdin.flush()
        return tuple(self.result(p) for p in probes)

    @staticmethod
    def result(p):
        out, err = p.communicate(timeout=120)
        words = out.split()
        assert p.returncode == 0 and words, err
        return {words[i]: float(words[i + 1]) for i in range(0, len(words), 2)}

    def grabs_free(self):
        r = self.probe("grabs", 3)
        return r["successes"] > 0

    def type(self, text):
        self.x.xdotool("type", "--delay", "15", text)

    def xev(self, name):
        log = tempfile.TemporaryFile(mode="w+")
        self.logs.append(log)
        p = subprocess.Popen(["xev", "-name", name, "-geometry", "200x150+40+40", "-event", "keyboard"],
                             env=self.x.env, stdout=log, stderr=subprocess.DEVNULL)
        self.procs.append(p)
        wid = self.x.wait_window(name=name, timeout=10)[0]
        return wid, log

    def saver_prompt(self):
        """Wakes the saver with a key until its own prompt is up."""
        deadline = time.time() + 10
        while time.time() < deadline:
            self.x.xdotool("key", "shift")
            try:
                return self.x.wait_window(name="Unlock Screen", timeout=0.5)[0]
            except TimeoutError:
                pass
        raise AssertionError("no password prompt")

    def post(self, wid, *message):
        """keraunel-msg, as any other client of the display may run it."""
        r = subprocess.run([MSG_TOOL, "--display", self.x.display, "--window", str(wid), *message],
                           env=self.x.env, capture_output=True, text=True, timeout=30)
        assert r.returncode == 0, r.stderr

    def prompt_up(self):
        return any(n == "Unlock Screen" for _, n, _ in self.x.lock_cover_children())

    def wait_prompt(self, up, timeout=5):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.prompt_up() == up:
                return True
            time.sleep(0.05)
        return False

    def holder_prompt(self, timeout=5):
        """The holder's own prompt: the cover's one child, once the saver is gone."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            kids = self.x.lock_cover_children()
            if len(kids) == 1 and kids[0][2] is None:
                return kids[0][0]
            time.sleep(0.02)
        return None


def written_so_far(proc):
    """What an ended program wrote on stderr, without waiting for the end of
    the pipe (its grab holder, a child, may still hold it open)."""
    fd = proc.stderr.fileno()
    os.set_blocking(fd, False)
    data = b""
    try:
        while True:
            chunk = os.read(fd, 65536)
            if not chunk:
                break
            data += chunk
    except BlockingIOError:
        pass
    return data.decode(errors="replace")


def key_presses(log):
    log.seek(0)
    return [line for line in log.read().splitlines() if line.startswith("KeyPress")]


def holder_of(saver, timeout=5):
    """The pid of the saver's grab holder (its child)."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        r = subprocess.run(["pgrep", "-P", str(saver.pid), "-x", "keraunel-lock"], capture_output=True, text=True)
        if r.stdout.split():
            return int(r.stdout.split()[0])
        time.sleep(0.02)
    return None


def child_of(pid):
    """The pid of the live child of pid (the holder's keeper), or None."""
    deadline = time.time() + 5
    while time.time() < deadline:
        r = subprocess.run(["pgrep", "-P", str(pid)], capture_output=True, text=True)
        kids = [int(k) for k in r.stdout.split() if alive(int(k))]
        if kids:
            return kids[0]
        time.sleep(0.02)
    return None


def wait_until(check, timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if check():
            return True
        time.sleep(0.02)
    return False


def taking_over(pid):
    """True once the keeper pid has become a new holder (exec with --take-over)."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return b"--take-over" in f.read()
    except (FileNotFoundError, ProcessLookupError):
        return False


def alive(pid):
    """True while the process exists and is not a zombie."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError):  # gone before, or while, it was read
        return False


def wait_gone(pid, timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if not alive(pid):
            return True
        time.sleep(0.01)
    return False


def geometry_within(x, wid, want, timeout):
    """Polls xwininfo until the window has the wanted size; seconds taken, or None."""
    start = time.monotonic()
    while time.monotonic() - start < timeout:
        g = x.geometry(wid)
        if g and (g[2], g[3]) == want:
            return time.monotonic() - start
    return None


class LockHolds(unittest.TestCase):
    def setUp(self):
        if not PROBE:
            self.skipTest("run through CTest (LOCK_PROBE)")
        require("xdotool")
        require("xev")

    def session(self, x):
        s = Session(x)
        self.addCleanup(s.close)
        self.addCleanup(lambda: self.assertEqual(s.sanitizer_reports(), []))
        return s

    # ------------------------------------------------------------ growing screen
    def test_screen_grows_under_the_saver(self):
        """xrandr -s to a larger size, unlocked (NT) and locked (95/98 with the
        prompt up): the saver window takes the new size within 100 ms, the
        prompt is centred again, and nothing of a window in the new area shows."""
        require("xrandr")
        for family in ("nt", "9x"):
            with self.subTest(family=family):
                nest = Xephyr(1280, 800)
                self.addCleanup(nest.stop)
                x = nest.x
                s = self.session(x)
                # Like the xterm a user left there: an ordinary window.
                s.bright(1300, 850, 280, 300, "still")
                saver = s.saver(family)
                wid = x.wait_window(name="Screen Saver")[0]
                time.sleep(0.5)
                prompt = s.saver_prompt() if family == "9x" else None
                self.assertEqual(x.geometry(wid)[2:], (1280, 800))
                start = time.monotonic()
                r = x.run(["xrandr", "-s", "1600x1200"])
                self.assertEqual(r.returncode, 0, r.stderr)
                grown = geometry_within(x, wid, (1600, 1200), 2.0)
                total = time.monotonic() - start
                self.assertIsNotNone(grown, "the saver window did not follow the screen")
                print(f"\n  {family}: saver window 1600x1200 {grown * 1000:.1f} ms after xrandr returned "
                      f"({total * 1000:.1f} ms after it started)")
                self.assertLess(grown, 0.1)
                time.sleep(0.3)
                shot = s.probe("watch", 200, BRIGHT)
                self.assertGreater(shot["shots"], 0)
                self.assertEqual(shot["showing"], 0, "the window in the new area shows")
                if prompt:
                    px, py, pw, ph = x.geometry(prompt)
                    self.assertLessEqual(abs(2 * px + pw - 1600), 2)
                    self.assertLessEqual(abs(2 * py + ph - 1200), 2)
                    s.type(PASSWORD)
                    x.xdotool("key", "Return")
                else:
                    x.xdotool("mousemove", "700", "500")
                self.assertEqual(wait_exit(saver, 10), 0)
                time.sleep(0.3)
                # The reader does see the window once nothing covers it.
                self.assertGreater(s.probe("watch", 100, BRIGHT)["showing"], 0)
                nest.stop()

    # ------------------------------------------------------------ composite overlay
    def test_overlay_client_never_shows_above_the_lock(self):
        """A client holding the composite overlay window and raising a bright
        child in it every 5 ms, before and during the lock: no screen shot
        while locked shows its colour; after the unlock it shows again (the
        reader does see it)."""
        with XServer() as x:
            s = self.session(x)
            s.bright(100, 100, 300, 200, "overlay")
            self.assertGreater(s.probe("watch", 100, BRIGHT)["showing"], 0)
            saver = s.saver()
            time.sleep(0.5)
            # At least 100 shots while locked, however long a busy machine
            # takes to make them (2 s each round, 30 s at most).
            shots = showing = 0
            deadline = time.time() + 30
            while shots <= 100 and time.time() < deadline:
                locked = s.probe("watch", 2000, BRIGHT)
                shots += locked["shots"]
                showing += locked["showing"]
            print(f"\n  overlay client: {shots:.0f} shots while locked, {showing:.0f} show it")
            self.assertGreater(shots, 100)
            self.assertEqual(showing, 0)
            s.saver_prompt()
            self.assertEqual(s.probe("watch", 300, BRIGHT)["showing"], 0, "shows above the prompt")
            s.type(PASSWORD)
            x.xdotool("key", "Return")
            self.assertEqual(wait_exit(saver, 10), 0)
            time.sleep(0.2)
            self.assertGreater(s.probe("watch", 100, BRIGHT)["showing"], 0)

    # ------------------------------------------------------------ broken grab
    def test_broken_grab_is_taken_again(self):
        """setxkbmap -option grab:break_actions, then XF86Ungrab while locked:
        the server lets every grab go; a grabber polling every 1 ms gets them
        for at most 50 ms, and keys typed 100 ms later reach no other window."""
        require("setxkbmap")
        with XServer() as x:
            r = x.run(["setxkbmap", "-option", "grab:break_actions"])
            self.assertEqual(r.returncode, 0, r.stderr)
            s = self.session(x)
            # The key really breaks grabs: one held by another client goes.
            hold = s.probe_async("hold")
            self.assertEqual(hold.stdout.readline().split()[0], "READY")
            self.assertFalse(s.grabs_free())
            x.xdotool("key", "XF86Ungrab")
            self.assertTrue(s.grabs_free(), "XF86Ungrab broke no grab")
            hold.kill()
            wid, log = s.xev("victim")
            x.xdotool("windowfocus", "--sync", wid)
            s.saver()
            time.sleep(0.5)
            self.assertFalse(s.grabs_free())
            for attempt in range(3):
                poller = s.probe_async("grabs", 1500)
                time.sleep(0.4)
                x.xdotool("key", "XF86Ungrab")
                time.sleep(0.1)
                x.xdotool("windowfocus", wid)
                x.xdotool("key", "q", "w", "e")
                res = s.result(poller)
                print(f"\n  XF86Ungrab #{attempt + 1}: the grabber succeeded {res['successes']:.0f} times in "
                      f"{res['attempts']:.0f} tries, longest run {res['longest_ms']:.1f} ms")
                self.assertLessEqual(res["longest_ms"], 50)
                self.assertEqual(key_presses(log), [])

    def test_grab_held_elsewhere_at_the_start(self):
        """Another client holds the grabs when the lock starts: the saver says
        the screen is NOT locked; once that client lets go, the holder takes
        the grabs within 100 ms, and the password still ends the saver."""
        with XServer() as x:
            s = self.session(x)
            hold = s.probe_async("hold")
            self.assertEqual(hold.stdout.readline().split()[0], "READY")
            saver = s.saver()
            time.sleep(1.5)  # past the holder's first second of retries
            hold.kill()
            hold.wait()
            time.sleep(0.1)
            self.assertFalse(s.grabs_free(), "the grabs were not taken once free")
            s.saver_prompt()
            s.type(PASSWORD)
            x.xdotool("key", "Return")
            self.assertEqual(wait_exit(saver, 10), 0)
            self.assertIn("NOT locked", saver.stderr.read())

    # ------------------------------------------------------------ the saver killed
    def crash_run(self, x, s, how, delay):
        """One run: locked, killed after delay seconds; returns a dict of what was seen."""
        saver = s.saver()
        holder = holder_of(saver, 15)
        assert holder, f"no grab holder; saver status {saver.poll()}, stderr: {written_so_far(saver)[-3000:]}"
        time.sleep(0.3)
        grabber = s.probe_async("grabs", int((delay + 1.2) * 1000))
        watcher = s.probe_async("watch", int((delay + 1.2) * 1000), BRIGHT)
        time.sleep(delay)
        os.kill(saver.pid, {"kill": signal.SIGKILL, "segv": signal.SIGSEGV, "abort": signal.SIGABRT}[how])
        status = wait_exit(saver, 10)
        grab, shots = s.result(grabber), s.result(watcher)
        seen = {"status": status, "grab": grab, "shots": shots, "stderr": written_so_far(saver)}
        seen["prompt"] = s.holder_prompt() is not None
        s.type("wrong password")
        x.xdotool("key", "Return")
        time.sleep(0.3)
        after_wrong = s.probe("grabs", 200)
        seen["wrong_kept"] = alive(holder) and after_wrong["successes"] == 0
        time.sleep(1.5)  # the refusal's note
        s.type(PASSWORD)
        x.xdotool("key", "Return")
        seen["holder_gone"] = wait_gone(holder, 5)
        seen["freed"] = s.grabs_free()
        return seen

    def crash_worker(self, runs):
        with XServer() as x:
            s = Session(x)
            try:
                s.bright(0, 0, 400, 300)
                seen = [(how, delay, self.crash_run(x, s, how, delay)) for how, delay in runs]
                assert s.sanitizer_reports() == [], s.sanitizer_reports()
                return seen
            finally:
                s.close()

    def test_saver_killed_while_locked(self):
        """LOCK_CRASH_RUNS runs (50 by default; fewer in the sanitized tree),
        each killed at a random moment by SIGKILL, SIGSEGV (the fault guard
        ends with 70) or SIGABRT (an abort inside Mesa), spread over
        parallel servers."""
        default = 12 if sanitized() else 50
        count = int(os.environ.get("LOCK_CRASH_RUNS", default))
        rng = random.Random(int(os.environ.get("LOCK_CRASH_SEED", time.time())))
        ways = ["kill", "segv", "abort"]
        runs = [(ways[i % 3], round(rng.uniform(0.05, 1.0), 3)) for i in range(count)]
        workers = max(1, min(5, (os.cpu_count() or 2) - 1))
        chunks = [runs[i::workers] for i in range(workers)]
        with concurrent.futures.ThreadPoolExecutor(workers) as pool:
            results = [r for chunk in pool.map(self.crash_worker, chunks) for r in chunk]
        codes = {"kill": -9, "segv": 70, "abort": -6}
        tally = {}
        for how, delay, seen in results:
            label = f"{how} after {delay * 1000:.0f} ms"
            self.assertEqual(seen["status"], codes[how], f"{label}; stderr: {seen['stderr'][-3000:]}")
            self.assertEqual(seen["grab"]["successes"], 0, f"{label}: another client got a grab: {seen['grab']}")
            self.assertEqual(seen["shots"]["showing"], 0, f"{label}: the window beneath showed")
            self.assertTrue(seen["prompt"], f"{label}: the cover did not ask for the password")
            self.assertTrue(seen["wrong_kept"], f"{label}: a wrong password unlocked")
            self.assertTrue(seen["holder_gone"], f"{label}: the holder did not end after the right password")
            self.assertTrue(seen["freed"], f"{label}: grabs not freed")
            t = tally.setdefault(how, [0, 0, 0])
            t[0] += 1
            t[1] += int(seen["grab"]["attempts"])
            t[2] += int(seen["shots"]["shots"])
        for how, (n, attempts, shots) in sorted(tally.items()):
            print(f"\n  {how}: {n} runs, {attempts} grab attempts and {shots} screen shots around the kills, "
                  f"none succeeded or showed the window beneath")

    # ------------------------------------------------------------ messages of other clients
    def test_posted_messages_leave_the_lock(self):
        """keraunel-msg to the locked saver's window: WM_QUIT, WM_DESTROY and
        WM_NCDESTROY are refused (said on stderr); WM_CLOSE, WM_SYSCOMMAND
        SC_CLOSE and the registered AutoPlay query bring up the password
        prompt and nothing more; WM_QUIT with the prompt up changes nothing.
        After each the saver lives and the grabs are held; the typed password
        still ends it with 0."""
        if not MSG_TOOL:
            self.skipTest("keraunel-msg not built")
        with XServer() as x:
            s = self.session(x)
            saver = s.saver()
            time.sleep(0.5)
            wid = x.wait_window(name="Screen Saver")[0]

            def still_locked(label):
                time.sleep(0.3)
                self.assertIsNone(saver.poll(), f"{label}: the saver ended")
                self.assertFalse(s.grabs_free(), f"{label}: the grabs are free")

            # Another client polling for the grabs every 1 ms meanwhile.
            grabber = s.probe_async("grabs", 2500)
            for name in ("WM_QUIT", "WM_DESTROY", "WM_NCDESTROY"):
                s.post(wid, name, "0", "0")
                still_locked(name)
                self.assertFalse(s.prompt_up(), f"{name} brought up the prompt")
            grabs = s.result(grabber)
            self.assertEqual(grabs["successes"], 0, f"another client got a grab: {grabs}")
            for message in (["WM_CLOSE", "0", "0"], ["WM_SYSCOMMAND", "SC_CLOSE", "0"],
                            ["--registered", "QueryCancelAutoPlay", "0", "0"]):
                label = " ".join(message)
                s.post(wid, *message)
                self.assertTrue(s.wait_prompt(True), f"{label}: no password prompt")
                s.post(wid, "WM_QUIT", "0", "0")
                still_locked(f"{label}, then WM_QUIT")
                x.xdotool("key", "Escape")
                self.assertTrue(s.wait_prompt(False), f"{label}: the prompt stayed")
                still_locked(f"{label}, prompt dismissed")
                time.sleep(0.3)  # past the refusal of close requests right after a prompt
            s.saver_prompt()
            s.type(PASSWORD)
            x.xdotool("key", "Return")
            self.assertEqual(wait_exit(saver, 10), 0)
            self.assertTrue(s.grabs_free())
            err = saver.stderr.read()
            for name in ("WM_QUIT", "WM_DESTROY", "WM_NCDESTROY"):
                self.assertIn(f"refused {name}", err)
            self.assertEqual(err.count("refused WM_QUIT"), 1, err)
            print("\n  posted by keraunel-msg while locked: WM_QUIT, WM_DESTROY, WM_NCDESTROY refused (a 1 ms grabber "
                  f"meanwhile: {grabs['successes']:.0f} of {grabs['attempts']:.0f} tries); WM_CLOSE, SC_CLOSE, "
                  "QueryCancelAutoPlay brought up the prompt, each followed by a WM_QUIT; the saver lived and kept "
                  "the grabs through all 9 posts")

    def windows_in_cover(self, x):
        """The cover and every window inside it, at any depth."""
        cover = x.lock_cover()
        self.assertIsNotNone(cover, "no cover")
        tree = x.run(["xwininfo", "-tree", "-id", str(cover)]).stdout
        kids = [int(m, 16) for m in re.findall(r"^\s+(0x[0-9a-f]+) ", tree, re.M)]
        return [cover, *kids]

    def test_synthetic_input_never_unlocks(self):
        """The right password and Return, then a click and a move, sent with
        XSendEvent to the cover and to every window of the saver (its prompt
        up), then a made-up DestroyNotify of the saver's window, and after a
        SIGKILL of the saver the keys to the holder's prompt: the lock stays
        each time; typed through XTest, the password ends it."""
        require("xwininfo")
        with XServer() as x:
            s = self.session(x)
            saver = s.saver()
            holder = holder_of(saver)
            time.sleep(0.5)
            s.saver_prompt()
            targets = self.windows_in_cover(x)
            self.assertGreater(len(targets), 2, "the saver's windows are not in the cover")
            for wid in targets:
                s.probe("send", wid, PASSWORD)
            time.sleep(0.5)
            print(f"\n  XSendEvent of the password, Return, a click and a move to {len(targets)} windows "
                  f"(cover and saver), then to the holder's prompt and cover")
            self.assertIsNone(saver.poll(), "synthetic keys ended the saver")
            self.assertFalse(s.grabs_free(), "synthetic keys freed the grabs")
            # A made-up notice that the saver's window was destroyed.
            s.probe("senddestroy", x.wait_window(name="Screen Saver")[0])
            time.sleep(0.5)
            self.assertIsNone(saver.poll(), "a synthetic DestroyNotify ended the saver")

            os.kill(saver.pid, signal.SIGKILL)
            wait_exit(saver, 10)
            self.assertIn("refused a synthetic key event", saver.stderr.read())
            prompt = s.holder_prompt()
            self.assertIsNotNone(prompt, "the holder does not ask for the password")
            targets = self.windows_in_cover(x)
            self.assertIn(prompt, targets)
            for wid in targets:
                s.probe("send", wid, PASSWORD)
            time.sleep(0.5)
            self.assertTrue(alive(holder), "synthetic keys ended the holder")
            self.assertFalse(s.grabs_free(), "synthetic keys freed the grabs")
            s.type(PASSWORD)
            x.xdotool("key", "Return")
            self.assertTrue(wait_gone(holder, 5), "the typed password did not end the lock")
            self.assertTrue(s.grabs_free())

    def test_window_destroyed_by_another_client(self):
        """Another client destroys the locked saver's window (XDestroyWindow)
        or ends its connection (XKillClient): the saver ends, but the lock
        stays with the holder, which asks for the password; a wrong one
        keeps it, the right one ends it."""
        with XServer() as x:
            s = self.session(x)
            for how in ("destroy", "kill"):
                with self.subTest(how=how):
                    saver = s.saver()
                    holder = holder_of(saver)
                    time.sleep(0.5)
                    wid = x.wait_window(name="Screen Saver")[0]
                    r = subprocess.run([PROBE, how, str(wid)], env=x.env, capture_output=True, text=True, timeout=30)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    wait_exit(saver, 10)
                    self.assertIsNotNone(s.holder_prompt(), "the holder does not ask for the password")
                    self.assertFalse(s.grabs_free(), "the grabs are free")
                    s.type("wrong password")
                    x.xdotool("key", "Return")
                    time.sleep(0.3)
                    self.assertTrue(alive(holder))
                    self.assertFalse(s.grabs_free(), "a wrong password unlocked")
                    time.sleep(1.5)  # the refusal's note
                    s.type(PASSWORD)
                    x.xdotool("key", "Return")
                    self.assertTrue(wait_gone(holder, 5))
                    self.assertTrue(s.grabs_free())

    def test_holder_refuses_a_lock_no_password_opens(self):
        """keraunel-lock started on its channel where no password can be
        checked (no stored hash, no PAM service): it ends with 2 and takes
        neither cover nor grabs."""
        if os.path.exists("/etc/pam.d/keraunel"):
            self.skipTest("this machine has the PAM service installed")
        with XServer() as x, tempfile.TemporaryDirectory() as home:
            ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
            with ours, theirs:
                fd = theirs.fileno()
                p = subprocess.run(["sh", "-c", f'exec "$0" 3<&{fd}', HOLDER], env=dict(x.env, XDG_CONFIG_HOME=home),
                                   capture_output=True, text=True, timeout=30, pass_fds=(fd,))
            self.assertEqual(p.returncode, 2, p.stderr)
            self.assertIn("no password can be checked", p.stderr)
            self.assertIsNone(x.lock_cover())

    # ------------------------------------------------------------ clean ends
    def test_clean_unlock_and_sigterm(self):
        """The right password in the saver's prompt: exit 0, holder gone, grabs
        free. SIGTERM to the saver (a host's clean stop): exit 0, but the lock
        stays and the holder asks for the password; SIGTERM and SIGHUP to the
        holder change nothing."""
        with XServer() as x:
            s = self.session(x)
            saver = s.saver()
            holder = holder_of(saver)
            keeper = child_of(holder)
            self.assertIsNotNone(keeper)
            s.saver_prompt()
            s.type(PASSWORD)
            x.xdotool("key", "Return")
            self.assertEqual(wait_exit(saver, 10), 0)
            self.assertFalse(alive(holder), "the holder outlived a clean unlock")
            self.assertFalse(alive(keeper), "the keeper outlived a clean unlock")
            self.assertTrue(s.grabs_free())

            saver = s.saver()
            holder = holder_of(saver)
            keeper = child_of(holder)
            time.sleep(0.3)
            saver.send_signal(signal.SIGTERM)
            self.assertEqual(wait_exit(saver, 5), 0)
            self.assertIsNotNone(s.holder_prompt())
            for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
                os.kill(holder, sig)
            time.sleep(0.2)
            self.assertTrue(alive(holder))
            self.assertFalse(s.grabs_free())
            s.type(PASSWORD)
            x.xdotool("key", "Return")
            self.assertTrue(wait_gone(holder, 5))
            self.assertFalse(alive(keeper), "the keeper outlived the holder's unlock")
            self.assertTrue(s.grabs_free())

    def test_holder_inherits_only_its_channel(self):
        """A host starts the saver with a pipe of its own (not close-on-exec),
        its standard streams open or all three closed: the holder starts on
        its channel either way and keeps none of the saver's descriptors, so
        the host's pipe ends with the saver while the holder lives on and
        keeps the screen locked until the password."""
        with XServer() as x:
            s = self.session(x)
            for case, streams in (("streams open", ""), ("streams closed", "<&- >&- 2>&-")):
                with self.subTest(case):
                    host_end, saver_end = os.pipe()
                    with open(host_end, "rb", buffering=0) as host:
                        saver = s.saver(streams=streams, pass_fds=(saver_end,))
                        os.close(saver_end)
                        holder = holder_of(saver)
                        self.assertIsNotNone(holder, "no grab holder")
                        saver.kill()
                        wait_exit(saver, 10)
                        ended, _, _ = select.select([host], [], [], 5)
                        self.assertTrue(ended and host.read(1) == b"", "the holder keeps the host's pipe open")
                    self.assertIsNotNone(s.holder_prompt(), "the holder did not ask for the password")
                    self.assertTrue(alive(holder))
                    self.assertFalse(s.grabs_free())
                    s.type(PASSWORD)
                    x.xdotool("key", "Return")
                    self.assertTrue(wait_gone(holder, 5))
                    self.assertTrue(s.grabs_free())

# ------------------------------------------------------------ the holder killed
    def handover_run(self, x, s, stopped, delay, prompt, unlock):
        """One run: locked, with the saver's prompt up or not; the saver
        SIGSTOPped first when stopped (let go on 0.3 s after the kill);
        SIGKILL of the holder after delay seconds; the saver ends the holder's
        client (its keeper then ends) and holds the lock. Ends with the
        password (unlock) or the saver's SIGKILL."""
        saver = s.saver()
        holder = holder_of(saver)
        assert holder, "no grab holder"
        keeper = child_of(holder)
        assert keeper, "no keeper"
        time.sleep(0.3)
        if prompt:
            s.saver_prompt()
        probes = s.watch_until_told()
        if stopped:
            saver.send_signal(signal.SIGSTOP)
        time.sleep(delay)
        os.kill(holder, signal.SIGKILL)
        if stopped:
            time.sleep(0.3)
            seen = {"kept_while_stopped": alive(keeper)}
            saver.send_signal(signal.SIGCONT)
        else:
            seen = {"kept_while_stopped": True}
        seen["handed_over"] = wait_gone(keeper, 10)
        time.sleep(0.05)  # the saver's grabs, tried a moment longer
        seen["grab"], seen["shots"] = s.told(probes)
        seen["saver_alive"] = saver.poll() is None
        seen["with_prompt"] = prompt
        if unlock:
            s.saver_prompt()
            s.type(PASSWORD)
            x.xdotool("key", "Return")
            seen["status"] = wait_exit(saver, 10)
            seen["freed"] = s.grabs_free()
        else:
            saver.kill()
            wait_exit(saver, 10)
        return seen

    def handover_worker(self, runs):
        with XServer() as x:
            s = Session(x)
            try:
                s.paint_beneath()
                seen = [(stopped, delay, self.handover_run(x, s, stopped, delay, i % 4 == 1, i == 0))
                        for i, (stopped, delay) in enumerate(runs)]
                return seen, s.sanitizer_reports()
            finally:
                s.close()

    def test_holder_killed(self):
        """SIGKILL of keraunel-lock at a random moment (10-500 ms into the lock,
        the saver's prompt up in one run of four), LOCK_HANDOVER_RUNS times
        with the saver running and as many with it stopped (SIGSTOP) first: the keeper keeps the holder's cover and grabs,
        the saver ends that client and takes the grabs under a server grab.
        A grabber polling every 1 ms never succeeds, shots every 5 ms never
        show the root or the window beneath; the saver goes on and the
        password still ends it."""
        default = 30 if sanitized() else 200
        count = int(os.environ.get("LOCK_HANDOVER_RUNS", default))
        rng = random.Random(int(os.environ.get("LOCK_HANDOVER_SEED", time.time())))
        runs = [(stopped, round(rng.uniform(0.01, 0.5), 3)) for stopped in (False, True) for _ in range(count)]
        rng.shuffle(runs)
        # A run mostly waits (the saver's start, the delay): two servers even on two cores.
        workers = max(2, min(5, (os.cpu_count() or 2) - 1))
        chunks = [runs[i::workers] for i in range(workers)]
        started = time.monotonic()
        with concurrent.futures.ThreadPoolExecutor(workers) as pool:
            done = list(pool.map(self.handover_worker, chunks))
        results = [r for chunk, _ in done for r in chunk]
        self.assertEqual([report for _, reports in done for report in reports], [])
        tally = {}
        for stopped, delay, seen in results:
            label = (f"{'stopped saver, ' if stopped else ''}{'prompt up, ' if seen['with_prompt'] else ''}"
                     f"holder killed after {delay * 1000:.0f} ms")
            self.assertTrue(seen["kept_while_stopped"], f"{label}: the keeper did not keep the connection")
            self.assertTrue(seen["handed_over"], f"{label}: the saver did not end the holder's client")
            self.assertEqual(seen["grab"]["successes"], 0, f"{label}: another client got a grab: {seen['grab']}")
            self.assertEqual(seen["shots"]["showing"], 0, f"{label}: what is beneath showed")
            self.assertTrue(seen["saver_alive"], f"{label}: the saver ended")
            if "status" in seen:
                self.assertEqual(seen["status"], 0, f"{label}: the password did not end the saver")
                self.assertTrue(seen["freed"], f"{label}: grabs not freed")
            t = tally.setdefault(stopped, [0, 0, 0])
            t[0] += 1
            t[1] += int(seen["grab"]["attempts"])
            t[2] += int(seen["shots"]["shots"])
        for stopped, (n, attempts, shots) in sorted(tally.items()):
            print(f"\n  {'saver stopped' if stopped else 'saver running'}: {n} holder kills, {attempts} grab attempts "
                  f"and {shots} screen shots around them, none succeeded or showed what is beneath")
        print(f"  {len(results)} runs on {workers} servers in {time.monotonic() - started:.1f} s")

    def test_holder_client_ended_by_another_client(self):
        """xkill -id <cover>: another client ends the holder's X client, which
        frees its grabs at once (X lets any client do that; no keeper can
        keep it). The saver sees its window leave the cover and takes the
        lock over without waiting for the focus: the grabber's window is a
        few milliseconds, never the second a focus wait took, and the grabs
        stay the saver's; the password still ends it."""
        require("xkill")
        with XServer() as x:
            s = self.session(x)
            s.paint_beneath()
            longest = []
            for run in range(5):
                saver = s.saver()
                holder = holder_of(saver)
                time.sleep(0.3)
                probes = s.watch_until_told()
                r = x.run(["xkill", "-id", str(x.lock_cover())])
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertTrue(wait_gone(holder, 10), "the holder outlived its client")
                time.sleep(0.5)
                grab, shots = s.told(probes)
                longest.append(grab["longest_ms"])
                self.assertEqual(shots["showing"], 0, "what is beneath showed")
                self.assertLess(grab["longest_ms"], 500, grab)
                self.assertIsNone(saver.poll())
                self.assertFalse(s.grabs_free(), "the saver did not take the grabs")
                if run == 0:
                    s.saver_prompt()
                    s.type(PASSWORD)
                    x.xdotool("key", "Return")
                    self.assertEqual(wait_exit(saver, 10), 0)
                    self.assertTrue(s.grabs_free())
                else:
                    saver.kill()
                    wait_exit(saver, 10)
            print(f"\n  holder's client killed: another client had the grabs for at most {longest} ms")

    def test_holder_and_saver_both_gone(self):
        """Nobody left to take over: the keeper becomes a new keraunel-lock
        (--take-over), ends the old client under a server grab and asks for
        the password itself. Both orders: the saver stopped, the holder
        killed, then the saver killed (after the keeper itself was killed
        once: the holder starts another); the saver killed (the holder's
        prompt up), then the holder killed. A 1 ms grabber never succeeds, no
        shot shows what is beneath, a wrong password keeps the lock, the
        right one ends it and no process of ours is left."""
        with XServer() as x:
            s = self.session(x)
            s.paint_beneath()
            for case in ("saver stopped, then killed", "saver killed first"):
                with self.subTest(case):
                    saver = s.saver()
                    holder = holder_of(saver)
                    keeper = child_of(holder)
                    time.sleep(0.3)
                    probes = s.watch_until_told()
                    old_cover = x.lock_cover()
                    if case.startswith("saver stopped"):
                        os.kill(keeper, signal.SIGKILL)
                        self.assertTrue(wait_gone(keeper, 5))
                        keeper = child_of(holder)
                        self.assertIsNotNone(keeper, "the holder started no other keeper")
                        saver.send_signal(signal.SIGSTOP)
                        time.sleep(0.1)
                        os.kill(holder, signal.SIGKILL)
                        time.sleep(0.3)
                        self.assertFalse(taking_over(keeper), "took over while the saver lives")
                        saver.kill()
                    else:
                        saver.kill()
                        self.assertIsNotNone(s.holder_prompt(), "the holder did not ask for the password")
                        os.kill(holder, signal.SIGKILL)
                    wait_exit(saver, 10)
                    # The keeper's pid is the new holder's; its cover replaces the old one.
                    self.assertTrue(wait_until(lambda: taking_over(keeper) and x.lock_cover() not in (None, old_cover),
                                               10), "no new holder took over")
                    self.assertIsNotNone(s.holder_prompt(), "the new holder did not ask for the password")
                    new_keeper = child_of(keeper)
                    self.assertIsNotNone(new_keeper, "the new holder has no keeper")
                    time.sleep(0.2)
                    grab, shots = s.told(probes)
                    print(f"\n  {case}: {grab['attempts']:.0f} grab attempts, {shots['shots']:.0f} shots")
                    self.assertEqual(grab["successes"], 0, grab)
                    self.assertEqual(shots["showing"], 0)
                    s.type("wrong password")
                    x.xdotool("key", "Return")
                    time.sleep(0.3)
                    self.assertFalse(s.grabs_free(), "a wrong password unlocked")
                    time.sleep(1.5)  # the refusal's note
                    s.type(PASSWORD)
                    x.xdotool("key", "Return")
                    self.assertTrue(wait_gone(keeper, 5), "the new holder did not end after the password")
                    self.assertFalse(alive(new_keeper), "its keeper outlived the unlock")
                    self.assertTrue(s.grabs_free())

if __name__ == "__main__":
    unittest.main()
