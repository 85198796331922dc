"""What the fault and soak tests observe from outside the saver: whether
another client can grab the keyboard and pointer, the saver's windows, its
CPU time and memory, and how it ended (with its resource usage)."""
import ctypes
import ctypes.util
import os
import signal
import subprocess
import time

SAVER_CLASS = "WindowsScreenSaverClass"

_GRAB_SUCCESS, _ALREADY_GRABBED = 0, 1
_GRAB_NAMES = {0: "GrabSuccess", 1: "AlreadyGrabbed", 2: "GrabInvalidTime", 3: "GrabNotViewable", 4: "GrabFrozen"}


def _xlib():
    lib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    lib.XOpenDisplay.restype = ctypes.c_void_p
    lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    lib.XDefaultRootWindow.restype = ctypes.c_ulong
    lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    lib.XGrabKeyboard.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                  ctypes.c_ulong]
    lib.XGrabPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_uint, ctypes.c_int,
                                 ctypes.c_int, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
    lib.XUngrabKeyboard.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    lib.XUngrabPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return lib


def try_grab(display):
    """Grabs keyboard and pointer on the root window as another client would
    (a screen locker, a menu), then lets go. Returns the two XGrab* results by
    name: ("GrabSuccess", "GrabSuccess") when nobody holds them."""
    lib = _xlib()
    dpy = lib.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError(f"cannot open {display} for the grab probe")
    try:
        root = lib.XDefaultRootWindow(dpy)
        # owner_events False, GrabModeAsync (1) for both, CurrentTime (0).
        k = lib.XGrabKeyboard(dpy, root, 0, 1, 1, 0)
        p = lib.XGrabPointer(dpy, root, 0, 0, 1, 1, 0, 0, 0)
        lib.XUngrabKeyboard(dpy, 0)
        lib.XUngrabPointer(dpy, 0)
        lib.XSync(dpy, 0)
        return _GRAB_NAMES.get(k, str(k)), _GRAB_NAMES.get(p, str(p))
    finally:
        lib.XCloseDisplay(dpy)


def sanitized(program):
    """True for a build with AddressSanitizer: it runs LeakSanitizer's check
    when it exits, which takes time of its own."""
    with open(program, "rb") as f:
        return b"__asan_init" in f.read()


def grabs_free(display):
    return try_grab(display) == ("GrabSuccess", "GrabSuccess")


def saver_windows(xs):
    """Ids of every window of the saver's class on the display."""
    r = xs.run(["xdotool", "search", "--classname", f"^{SAVER_CLASS}$"])
    return [int(w) for w in r.stdout.split()] + [w for w, _, c in xs.lock_cover_children() if c == SAVER_CLASS]


def children(xs, wid):
    """(id, width, height) of each direct child of a window, from xwininfo."""
    r = xs.run(["xwininfo", "-children", "-id", str(wid)])
    out = []
    for line in r.stdout.splitlines():
        words = line.split()
        if words and words[0].startswith("0x") and "x" in line:
            geom = [w for w in words if w.count("x") == 1 and w[0].isdigit() and "+" in w]
            if geom:
                w, rest = geom[0].split("x", 1)
                h = rest.split("+")[0].split("-")[0]
                out.append((int(words[0], 16), int(w), int(h)))
    return out


def cpu_seconds(pid):
    """User + system CPU time of a live process, from /proc/<pid>/stat."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return None


def reap(proc, timeout):
    """Waits for a child with wait4; returns (exit code or -signal, CPU
    seconds it used in all, seconds waited) or (None, None, timeout). A
    negative code is the signal that killed it."""
    if proc.returncode is not None:  # reaped before
        return proc.returncode, None, 0.0
    start = time.monotonic()
    while True:
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid == proc.pid:
            proc.returncode = os.waitstatus_to_exitcode(status)
            return proc.returncode, usage.ru_utime + usage.ru_stime, time.monotonic() - start
        if time.monotonic() - start > timeout:
            return None, None, timeout
        time.sleep(0.002)


def signal_and_reap(proc, sig, timeout):
    """Sends a signal and reaps; the seconds waited count from the send."""
    os.kill(proc.pid, sig)
    return reap(proc, timeout)


def x_errors(text):
    """Lines reporting an X protocol error: Xlib's own ("X Error of failed
    request") and the saver's under KERAUNEL_X11_DEBUG ("X error N ...")."""
    return sum(1 for line in text.splitlines() if "x error" in line.lower())


def drain(proc):
    """What a running program has written on stderr so far, without waiting."""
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
    finally:
        os.set_blocking(fd, True)
    return data.decode(errors="replace")


def glx_error_base(xs):
    """The server's first GLX error code (xdpyinfo -queryExtensions)."""
    r = xs.run(["xdpyinfo", "-queryExtensions"])
    for line in r.stdout.splitlines():
        if line.strip().startswith("GLX") and "base error:" in line:
            return int(line.split("base error:")[1].strip(" )"))
    return -100  # no GLX: no GLX error can come


def x_errors_after_vanish(xs, text):
    """The X error lines of text that a vanished window does not explain.
    Once a host has destroyed its window, a frame already on its way to the
    saver's child may still draw to it: BadWindow (3), BadDrawable (9) and
    GLXBadDrawable are X's asynchrony then, not a fault; any other error is."""
    vanished = ("3 ", "9 ", f"{glx_error_base(xs) + 2} ")
    return [l for l in text.splitlines()
            if "x error" in l.lower() and not l.split("X error ")[-1].startswith(vanished)]


def kill_quietly(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGKILL)
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            pass
