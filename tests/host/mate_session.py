"""MATE's screen saver (Debian's mate-screensaver) as a desktop user runs
it: the daemon as an unprivileged user with a private HOME, its own session
D-Bus and settings read from a key file (GLib's keyfile settings backend,
so no dconf is involved), on a given X server.

The daemon runs only programs from its hack folders (/usr/libexec/xscreensaver
and its own), so the theme it is given must be installed there: a test that
uses it runs against the installed package."""
import os
import shutil
import signal
import subprocess
import tempfile

import hosting
import xsession


class MateScreenSaver:
    def __init__(self, xs, theme):
        for tool in ("mate-screensaver", "mate-screensaver-command", "dbus-daemon"):
            xsession.require(tool)
        self.xs = xs
        self.as_user, uid = hosting.unprivileged_prefix()
        self.root = tempfile.mkdtemp(prefix="keraunel-mate-")
        os.chmod(self.root, 0o755)
        home, config, runtime = (os.path.join(self.root, d) for d in ("home", "config", "runtime"))
        settings = os.path.join(config, "glib-2.0", "settings")
        os.makedirs(settings)
        os.makedirs(home)
        os.makedirs(runtime, 0o700)
        # One theme, no lock (activity then ends the saver without a
        # password dialog), no idle activation (the test activates it).
        with open(os.path.join(settings, "keyfile"), "w") as f:
            f.write(f"[org/mate/screensaver]\nthemes=['{theme}']\nmode='single'\n"
                    "lock-enabled=false\nidle-activation-enabled=false\n")
        for top, dirs, files in os.walk(self.root):
            for name in [top, *(os.path.join(top, n) for n in dirs + files)]:
                os.chown(name, uid, -1)
        self.log_path = os.path.join(home, "daemon.log")
        self.env = {"HOME": home, "XDG_CONFIG_HOME": config, "XDG_RUNTIME_DIR": runtime,
                    "GSETTINGS_BACKEND": "keyfile", "DISPLAY": xs.display, "PATH": os.environ["PATH"],
                    "NO_AT_BRIDGE": "1"}
        self.bus = self.daemon = self.bus_pid = None
        self.log = None
        try:
            self.bus = subprocess.Popen(self.as_test_user(["dbus-daemon", "--session", "--nofork",
                                                           "--print-address=1", "--print-pid=1"]),
                                        stdout=subprocess.PIPE, text=True)
            self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.stdout.readline().strip()
            pid = self.bus.stdout.readline().strip()
            if not self.env["DBUS_SESSION_BUS_ADDRESS"] or not pid.isdigit():
                raise RuntimeError("the session D-Bus did not start")
            self.bus_pid = int(pid)
            self.log = open(self.log_path, "w")
            self.daemon = subprocess.Popen(self.as_test_user(["mate-screensaver", "--no-daemon", "--debug"]),
                                           stdout=self.log, stderr=subprocess.STDOUT)
            if not hosting.wait_for(lambda: "inactive" in self.command("--query").stdout, 20):
                raise RuntimeError("mate-screensaver did not come up:\n" + self.daemon_log()[-3000:])
        except BaseException:
            self.stop()
            raise

    def as_test_user(self, args):
        return hosting.user_command(self.as_user, self.env, args)

    def command(self, *args):
        return subprocess.run(self.as_test_user(["mate-screensaver-command", *args]),
                              capture_output=True, text=True, timeout=20)

    def daemon_log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def stop(self):
        if self.daemon is not None:
            self.command("--exit")
            if xsession.wait_exit(self.daemon, 10) is None:
                self.daemon.kill()
                self.daemon.wait()
        if self.bus is not None:
            # The bus itself, not runuser around it (which would report
            # its session as killed).
            if self.bus_pid is not None and self.bus.poll() is None:
                os.kill(self.bus_pid, signal.SIGTERM)
                xsession.wait_exit(self.bus, 5)
            xsession.stop(self.bus)
            self.bus.stdout.close()
        if self.log is not None:
            self.log.close()
        shutil.rmtree(self.root, ignore_errors=True)
