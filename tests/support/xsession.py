"""Shared helpers for end-to-end tests: a private Xvfb, programs on it, and
what a user would see (windows, pixels).

Every test that needs an X server starts its own through XServer(); nothing
here is mocked. Programs under test come from the environment the CTest
registration sets (KERAUNEL_BIN, KERAUNEL_BUILD_DIR, KERAUNEL_SOURCE_DIR).
"""
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time


def require(tool):
    path = shutil.which(tool)
    if not path:
        raise RuntimeError(f"required tool '{tool}' is not installed (run tools/install-deps.sh test)")
    return path


class Session:
    """Programs run in a display server's environment (self.env); the
    server stops (self.stop()) when a with-block ends."""

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def run(self, args, timeout=30, **kw):
        """Runs a command in this session to completion."""
        return subprocess.run(args, env=kw.pop("env", self.env), timeout=timeout,
                              capture_output=True, text=True, **kw)

    def start(self, args, env=None, **kw):
        """Starts a program in this session and returns its Popen."""
        e = dict(self.env)
        if env:
            e.update(env)
        return subprocess.Popen(args, env=e, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)


# The server repeats a key held longer than this, XTest's too: at the usual
# 660 ms, a busy machine that holds up xdotool between a press and its
# release has the server type the key again (a password typed wrong). A test
# of the repeat itself passes its own -ardelay in extra_args.
AUTOREPEAT_DELAY_MS = 5000


class XServer(Session):
    """A private Xvfb on a free display number, stopped on exit."""

    def __init__(self, width=1024, height=768, depth=24, extra_args=()):
        require("Xvfb")
        self.width, self.height = width, height
        rfd, wfd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(wfd), "-screen", "0", f"{width}x{height}x{depth}",
             "-nolisten", "tcp", "-noreset", "-ardelay", str(AUTOREPEAT_DELAY_MS), *extra_args],
            pass_fds=(wfd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(wfd)
        data = b""
        deadline = time.time() + 20
        with os.fdopen(rfd, "rb") as r:
            while not data.endswith(b"\n") and time.time() < deadline:
                chunk = r.read(1)
                if not chunk:
                    break
                data += chunk
        if not data.strip():
            self.proc.kill()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + data.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.display)
        self.env.pop("XAUTHORITY", None)

    def stop(self):
        end_server(self.proc)

    def xdotool(self, *args, check=True):
        require("xdotool")
        r = self.run(["xdotool", *map(str, args)])
        if check and r.returncode != 0:
            raise RuntimeError(f"xdotool {' '.join(map(str, args))} failed: {r.stderr}")
        return r.stdout.strip()

    def wait_window(self, name=None, cls=None, timeout=10, visible=False):
        """Waits for a window matching the title and/or class; returns its ids."""
        require("xdotool")
        args = ["xdotool", "search"]
        if visible:
            args.append("--onlyvisible")
        if cls is not None:
            args += ["--classname", f"^{cls}$"] if name is None else ["--classname", f"^{cls}$"]
        if name is not None and cls is None:
            # xdotool takes one pattern: with a class too, the name is
            # matched below on each window the class search found.
            args += ["--name", f"^{name}$"]
        deadline = time.time() + timeout
        while time.time() < deadline:
            r = self.run(args)
            ids = [int(x) for x in r.stdout.split()]
            if name is not None and cls is not None:
                ids = [i for i in ids if self.window_name(i) == name]
            if not ids:
                ids = [w for w, n, c in self.lock_cover_children()
                       if (name is None or n == name) and (cls is None or c == cls)]
            if ids:
                return ids
            time.sleep(0.05)
        raise TimeoutError(f"no window name={name!r} class={cls!r} within {timeout}s")

    def lock_cover(self):
        """The grab holder's cover window while a lock holds, else None. It
        lives in the composite overlay, which neither xdotool's search nor
        the root's list of children reaches; the holder names it on the root."""
        r = self.run(["xprop", "-root", "-notype", "_KERAUNEL_LOCK_COVER"])
        m = re.search(r"window id # (0x[0-9a-f]+)", r.stdout)
        return int(m.group(1), 16) if m else None

    def lock_cover_children(self):
        """(id, name, class) of each window inside the cover, top-most first."""
        cover = self.lock_cover()
        if cover is None:
            return []
        r = self.run(["xwininfo", "-children", "-id", str(cover)])
        out = []
        for line in r.stdout.splitlines():
            m = re.match(r'\s*(0x[0-9a-f]+) (?:"(.*)"|\(has no name\)): \("([^"]*)" "([^"]*)"\)', line)
            if m:
                out.append((int(m.group(1), 16), m.group(2), m.group(4)))
            else:
                m = re.match(r'\s*(0x[0-9a-f]+) (?:"(.*)"|\(has no name\)): \(\)', line)
                if m:
                    out.append((int(m.group(1), 16), m.group(2), None))
        return out

    def window_name(self, wid):
        r = self.run(["xdotool", "getwindowname", str(wid)])
        return r.stdout.rstrip("\n") if r.returncode == 0 else None

    def geometry(self, wid):
        """(x, y, width, height) of a window in root coordinates, from xwininfo."""
        require("xwininfo")
        r = self.run(["xwininfo", "-id", str(wid)])
        if r.returncode != 0:
            return None
        g = {}
        for line in r.stdout.splitlines():
            line = line.strip()
            for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
                if line.startswith(key + ":"):
                    g[key] = int(line.split(":")[1])
        return (g["Absolute upper-left X"], g["Absolute upper-left Y"], g["Width"], g["Height"])

    def screenshot(self, path, window="root"):
        """Writes a PNG of the window (default: the whole screen)."""
        require("import")
        r = self.run(["import", "-window", str(window), path])
        if r.returncode != 0:
            raise RuntimeError(f"screenshot failed: {r.stderr}")
        return path

    def pixels(self, window="root"):
        """(width, height, bytes RGB) of the window's current content."""
        with tempfile.TemporaryDirectory() as d:
            png = os.path.join(d, "shot.png")
            self.screenshot(png, window)
            r = subprocess.run(["convert", png, "-depth", "8", "rgb:-"], capture_output=True, timeout=30)
            ident = subprocess.run(["identify", "-format", "%w %h", png], capture_output=True, text=True, timeout=30)
            w, h = map(int, ident.stdout.split())
            return w, h, r.stdout


def end_server(proc):
    """Terminates an X server (SIGKILL after 5 s) and reaps it."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def wait_exit(proc, timeout):
    """Waits for a process; returns its exit status or None on timeout."""
    try:
        return proc.wait(timeout)
    except subprocess.TimeoutExpired:
        return None


def stop(proc):
    if proc and proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        if wait_exit(proc, 3) is None:
            proc.kill()
            proc.wait()


def keraunel_bin():
    return os.environ["KERAUNEL_BIN"]


def build_dir():
    return os.environ["KERAUNEL_BUILD_DIR"]


def source_dir():
    return os.environ["KERAUNEL_SOURCE_DIR"]
