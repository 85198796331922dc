"""Helpers for the host tests: a private install of the build, the processes
that run an installed program, host windows, and lightning in pixels."""
import os
import pwd
import shutil
import subprocess
import tempfile
import time

import xsession


TEST_USER = "keraunel-test"


def unprivileged_prefix():
    """The command prefix that runs a program as an unprivileged user (the
    screen-saver daemons run as the desktop's user, not as root): the test's
    own user, or (as root) keraunel-test, created when missing. Returns the
    prefix and that user's uid."""
    if os.getuid() != 0:
        return [], os.getuid()
    try:
        pw = pwd.getpwnam(TEST_USER)
    except KeyError:
        subprocess.run(["useradd", "--system", "--no-create-home", "--home-dir", "/nonexistent",
                        "--shell", "/usr/sbin/nologin", TEST_USER], check=True, capture_output=True)
        pw = pwd.getpwnam(TEST_USER)
    return ["runuser", "-u", TEST_USER, "--"], pw.pw_uid


def user_command(prefix, env, args):
    """The command that runs args through `prefix` (from unprivileged_prefix)
    with exactly the environment env: nothing of the test's own leaks in (a
    developer's session bus or X authority, for one)."""
    return [*prefix, "env", "-i", *(f"{k}={v}" for k, v in env.items()), *args]


class PrivateInstall:
    """The build under test installed as a system install would be (prefix
    /usr, the PAM service in /etc/pam.d), but under a temporary DESTDIR that
    any user can read (the XScreenSaver test runs as an unprivileged user).
    The adapter finds the saver relative to itself, so the tree works where
    it lies."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="keraunel-install-")
        os.chmod(self.root, 0o755)
        r = subprocess.run(["cmake", "--install", xsession.build_dir(), "--prefix", "/usr"],
                           env=dict(os.environ, DESTDIR=self.root),
                           capture_output=True, text=True, timeout=300)
        if r.returncode != 0:
            raise RuntimeError(f"cmake --install failed:\n{r.stdout}\n{r.stderr}")
        usr = os.path.join(self.root, "usr")
        self.saver = os.path.join(usr, "bin", "keraunel")
        self.adapter = os.path.join(usr, "libexec", "xscreensaver", "keraunel")
        self.capture = os.path.join(usr, "bin", "keraunel-capture")
        self.config_xml = os.path.join(usr, "share", "xscreensaver", "config", "keraunel.xml")
        for root, dirs, _ in os.walk(self.root):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o755)

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


def processes_of(program):
    """(pid, argv) of every live process whose program is `program`, on
    this root only: a test in a chroot on the same machine (CI's second
    release) runs a program of the same path that is not ours to see or end."""
    found = []
    real = os.path.realpath(program)
    root = os.readlink("/proc/self/root")
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{entry}/root") != root:
                continue
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                argv = [a.decode(errors="replace") for a in f.read().split(b"\0") if a]
            with open(f"/proc/{entry}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if argv and state != "Z" and os.path.realpath(argv[0]) == real:
            found.append((int(entry), argv))
    return found


def wait_for(predicate, timeout, step=0.05):
    """Polls until predicate() is truthy; returns its value or None."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        v = predicate()
        if v:
            return v
        time.sleep(step)
    return None


def cmdline(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return [a.decode() for a in f.read().split(b"\0") if a]
    except OSError:
        return None


def white_above_ground(image, env=None):
    """White pixels (every channel >= 75 %) above the ground line of an image
    file or of an X window ("x:<id>" / "x:root" read through ImageMagick's
    X11 coder). The ground is seen edge-on as the line through the middle of
    the view; a strike is what lies above it."""
    xsession.require("convert")
    r = subprocess.run(
        ["convert", image, "-gravity", "North", "-crop", "100%x50%+0+0", "+repage",
         "-gravity", "South", "-chop", "0x2", "-channel", "RGB", "-threshold", "74.9%",
         "-separate", "-evaluate-sequence", "min", "-format", "%[fx:round(mean*w*h)]", "info:"],
        capture_output=True, text=True, timeout=30, env=env)
    if r.returncode != 0:
        raise RuntimeError(f"convert {image} failed: {r.stderr}")
    return int(float(r.stdout.strip() or 0))


def wait_for_lightning(xs, window="root", timeout=30):
    """Reads the window until it shows lightning above the ground line;
    returns the count of white pixels there (0 if none came in time)."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            n = white_above_ground(f"x:{window}", env=xs.env)
        except RuntimeError:
            n = 0  # the window may be changing hands (host blanking); try again
        if n > 0:
            return n
        time.sleep(0.02)
    return 0


def host_window(xs, width=400, height=300):
    """A plain top-level window of another client (xlogo) to host a preview;
    returns (Popen, window id)."""
    xsession.require("xlogo")
    proc = subprocess.Popen(["xlogo", "-geometry", f"{width}x{height}+10+10", "-bg", "black", "-fg", "black"],
                            env=xs.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ids = xs.wait_window(cls="xlogo", timeout=10)
    return proc, ids[0]
