"""The Debian package: `cpack -G DEB` builds it and `lintian --pedantic`
reports nothing but the package's own overrides, each with its reason;
`apt-get install ./deb` installs it, the installed saver previews inside an
X window (through the installed recorder and the installed adapter), MATE's
screen saver runs it through the installed desktop entry, and removing it
leaves no file behind. Installed into a minimal root of this machine's
release (nothing but the package and what its Depends pull in), the saver
previews in a window of this machine's X server.

Installing changes the system, so that part runs only when asked
(KERAUNEL_TEST_SYSTEM=1) or as root in CI, and says which; asked for and
unable to run is a failure. Otherwise only the package's build and lintian
run, and the script exits 77 (skipped) after them when they pass."""
import configparser
import glob
import os
import signal
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import hosting
import mate_session
import minimal_root
import xsession

SKIP = 77


def wanted():
    if os.environ.get("KERAUNEL_TEST_SYSTEM") == "1":
        return True, "KERAUNEL_TEST_SYSTEM=1"
    if os.environ.get("CI") == "true" and os.getuid() == 0:
        return True, "running as root in CI"
    return False, "set KERAUNEL_TEST_SYSTEM=1 (or run as root in CI) to install and remove the package"


def sh(args, timeout=600, check=True, **kw):
    r = subprocess.run(args, capture_output=True, text=True, timeout=timeout, **kw)
    if check and r.returncode != 0:
        raise AssertionError(f"{' '.join(args)} failed ({r.returncode}):\n{r.stdout}\n{r.stderr}")
    return r


_deb = []


def package():
    """The .deb of the build under test, made once per run with cpack."""
    if not _deb:
        for tool in ("cpack", "dpkg-shlibdeps"):
            if not shutil.which(tool):
                raise AssertionError(f"{tool} is missing (tools/install-deps.sh test)")
        work = tempfile.mkdtemp(prefix="keraunel-deb-")
        os.chmod(work, 0o755)
        unittest.addModuleCleanup(shutil.rmtree, work, True)
        sh(["cpack", "-G", "DEB", "-B", work], cwd=xsession.build_dir())
        debs = glob.glob(os.path.join(work, "keraunel_*.deb"))
        if len(debs) != 1:
            raise AssertionError(f"cpack made {os.listdir(work)}")
        _deb.append(debs[0])
    return _deb[0]


ADAPTER = "/usr/libexec/xscreensaver/keraunel"
DESKTOP_ENTRY = "/usr/share/applications/screensavers/keraunel.desktop"


class PackageChecks(unittest.TestCase):
    """What a packager's tools say about the .deb, without installing it."""

    def test_lintian_reports_only_overridden_tags(self):
        """Every tag lintian knows, the pedantic and informational ones too;
        a tag is accepted only through the package's overrides file, where
        a comment above each override gives its reason."""
        xsession.require("lintian")
        r = sh(["lintian", "--pedantic", "--info", "--show-overrides", package()], check=False)
        print(f"lintian {os.path.basename(package())} (exit {r.returncode}):\n{r.stdout}", end="")
        tags = [line for line in r.stdout.splitlines() if line[:3] in ("E: ", "W: ", "I: ", "P: ", "X: ")]
        self.assertEqual(tags, [], "lintian tags that no override accepts")
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(xsession.source_dir(), "host", "packaging", "lintian-overrides")) as f:
            lines = [line.strip() for line in f if line.strip()]
        for i, line in enumerate(lines):
            if not line.startswith("#"):
                self.assertTrue(i > 0 and lines[i - 1].startswith("#"), f"override without a reason: {line}")

    def test_file_list_and_control_fields(self):
        listing = sh(["dpkg-deb", "-c", package()]).stdout
        paths = {line.split()[-1].lstrip(".") for line in listing.splitlines()}
        for path in ("/usr/share/doc/keraunel/copyright", "/usr/share/doc/keraunel/changelog.Debian.gz",
                     DESKTOP_ENTRY, "/usr/share/man/man1/keraunel-reg.1.gz",
                     "/usr/share/man/man1/keraunel-msg.1.gz", "/usr/share/man/man1/keraunel-capture.1.gz"):
            self.assertIn(path, paths)
        with tempfile.TemporaryDirectory() as control:
            sh(["dpkg-deb", "-e", package(), control])
            with open(os.path.join(control, "conffiles")) as f:
                self.assertEqual(f.read().split(), ["/etc/pam.d/keraunel"])
        self.assertIn("@", sh(["dpkg-deb", "-f", package(), "Maintainer"]).stdout)

    def test_desktop_entry_is_valid_and_runs_the_adapter(self):
        xsession.require("desktop-file-validate")
        with tempfile.TemporaryDirectory() as tree:
            sh(["dpkg-deb", "-x", package(), tree])
            entry = tree + DESKTOP_ENTRY
            r = sh(["desktop-file-validate", entry], check=False)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            # The daemon itself reads it in DebianPackage (it needs the
            # entry installed); here, the keys it acts on.
            keys = configparser.ConfigParser(interpolation=None)
            keys.optionxform = str
            keys.read(entry)
            e = keys["Desktop Entry"]
            self.assertEqual((e["Exec"], e["TryExec"], e["Categories"], e["Name"]),
                             (f"{ADAPTER} --root", ADAPTER, "Screensaver;", "Keraunel"))
            self.assertTrue(os.access(tree + ADAPTER, os.X_OK))

    @unittest.skipUnless(os.environ.get("KERAUNEL_HARDENED") == "1",
                         "this tree is built without the hardening flags (sanitized, or KERAUNEL_HARDEN=OFF)")
    def test_every_program_has_the_stack_protector(self):
        """lintian checks PIE, relro, bind-now, fortified calls and
        stripping; not the stack protector, which each ELF file of the
        package must call."""
        with tempfile.TemporaryDirectory() as tree:
            sh(["dpkg-deb", "-x", package(), tree])
            programs = []
            for root, _, names in os.walk(tree):
                for name in names:
                    path = os.path.join(root, name)
                    if not os.path.islink(path):
                        with open(path, "rb") as f:
                            if f.read(4) == b"\x7fELF":
                                programs.append(path)
            self.assertGreaterEqual(len(programs), 6, programs)
            for path in programs:
                with self.subTest(program=os.path.relpath(path, tree)):
                    self.assertIn("__stack_chk_fail", sh(["readelf", "--dyn-syms", "-W", path]).stdout)


class DebianPackage(unittest.TestCase):
    def setUp(self):
        self.sudo = [] if os.getuid() == 0 else ["sudo", "-n"]
        self.assertTrue(shutil.which("apt-get"), "apt-get is missing")
        if self.sudo:
            self.assertEqual(sh(["sudo", "-n", "true"], check=False).returncode, 0,
                             "not root and sudo needs a password")
        self.assertNotEqual(sh(["dpkg-query", "-W", "-f=${Status}", "keraunel"], check=False)
                            .stdout.strip(), "install ok installed",
                            "a keraunel package is already installed here; not touching it")

    def test_install_use_remove(self):
        deb = package()
        depends = sh(["dpkg-deb", "-f", deb, "Depends"]).stdout
        for lib in ("libx11-6", "libgif7", "libpng16-16", "libc6"):
            self.assertIn(lib, depends)

        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        # A private archive cache: the shared one's lock may be held by
        # another apt run (a second root bound to the same cache), and the
        # package's dependencies are installed already, so nothing is fetched.
        archives = tempfile.mkdtemp(prefix="keraunel-apt-archives-")
        self.addCleanup(shutil.rmtree, archives, True)
        os.mkdir(os.path.join(archives, "partial"))
        apt = [*self.sudo, "apt-get", "-o", f"Dir::Cache::Archives={archives}/",
               "-o", "DPkg::Lock::Timeout=600"]
        sh([*apt, "install", "-y", "-q", "--no-install-recommends", deb], env=env)
        files = []
        try:
            files = [f for f in sh(["dpkg-query", "-L", "keraunel"]).stdout.splitlines()
                     if os.path.isfile(f)]
            for path in ("/usr/bin/keraunel", "/usr/bin/keraunel-capture", "/usr/bin/keraunel-reg",
                         "/usr/bin/keraunel-msg",
                         ADAPTER, DESKTOP_ENTRY, "/usr/libexec/keraunel/keraunel-lock",
                         "/usr/share/xscreensaver/config/keraunel.xml",
                         "/usr/share/man/man6/keraunel.6.gz"):
                self.assertIn(path, files)
            if os.path.exists(os.path.join(xsession.source_dir(), "host", "pam", "keraunel")):
                self.assertIn("/etc/pam.d/keraunel", files)

            with xsession.XServer(480, 360) as xs, tempfile.TemporaryDirectory() as out:
                # keraunel /p <XID> from the installed path, in a host window.
                # A strike comes on one tick in 50 at random, so the recording
                # (10 s, stretched up to 30 s until one is seen) must be long
                # enough that a slow, loaded machine still meets one.
                r = sh(["/usr/bin/keraunel-capture", "--program", "/usr/bin/keraunel",
                        "--size", "320x240", "--seconds", "10", "--output", out],
                       env=xs.env, timeout=120, check=False)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertGreater(hosting.white_above_ground(os.path.join(out, "strike.png")), 0)
                # The installed adapter finds the installed saver.
                proc = subprocess.Popen([ADAPTER, "--root"], env=xs.env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                argv = hosting.wait_for(lambda: (a := hosting.cmdline(proc.pid)) and
                                        a[0] != ADAPTER and a, 10)
                xsession.stop(proc)
                self.assertIsNotNone(argv)
                self.assertEqual(os.path.realpath(argv[0]), "/usr/bin/keraunel")
            self.mate_screensaver_runs_the_installed_entry()
        finally:
            sh([*apt, "purge", "-y", "-q", "keraunel"], env=env)
        left = [f for f in files if os.path.lexists(f)]
        self.assertEqual(left, [], "files left after removal")
        self.assertNotEqual(sh(["dpkg-query", "-W", "-f=${Status}", "keraunel"], check=False)
                            .stdout.strip(), "install ok installed")

    def mate_screensaver_runs_the_installed_entry(self):
        """Debian's mate-screensaver, its theme set to the installed entry
        (desktop-file id screensavers-keraunel): activation runs the adapter,
        lightning appears on its window, activity ends the saver and no
        keraunel process is left."""
        with xsession.XServer(640, 480) as xs:
            mate = mate_session.MateScreenSaver(xs, "screensavers-keraunel")
            try:
                r = mate.command("--activate")
                self.assertEqual(r.returncode, 0, r.stderr)
                savers = hosting.wait_for(lambda: hosting.processes_of("/usr/bin/keraunel"), 20)
                self.assertTrue(savers, "activation started no keraunel:\n" + mate.daemon_log()[-3000:])
                self.assertEqual(len(savers), 1, savers)
                self.assertEqual(savers[0][1][1], "/p")
                self.assertIn(f"Setting command for job: '{ADAPTER} --root'", mate.daemon_log())
                self.assertIn("The screensaver is active", mate.command("--query").stdout)
                self.assertEqual(xs.geometry(int(savers[0][1][2]))[2:], (640, 480))
                # The screenshot is kept in the build tree, to be looked at.
                shot = os.path.join(xsession.build_dir(), "mate-screensaver-keraunel.png")
                white = hosting.wait_for(lambda: hosting.white_above_ground(xs.screenshot(shot)), 40, step=0)
                self.assertTrue(white, "no lightning under mate-screensaver")
                print(f"mate-screensaver: lightning, {white} white pixels above the ground, in {shot}")

                def user_comes_back():
                    xs.xdotool("mousemove", 100, 100, "mousemove", 300, 200)
                    xs.xdotool("key", "shift")
                    return hosting.wait_for(lambda: not hosting.processes_of("/usr/bin/keraunel"), 1)
                self.assertTrue(hosting.wait_for(user_comes_back, 20, step=0),
                                "keraunel still runs after activity:\n" + mate.daemon_log()[-3000:])
                self.assertIn("The screensaver is inactive", mate.command("--query").stdout)
            finally:
                mate.stop()
                for pid, _ in hosting.processes_of("/usr/bin/keraunel"):
                    os.kill(pid, 9)


class MinimalRootInstall(unittest.TestCase):
    """apt-get install ./deb into a minimal root of this machine's release
    (nothing else installed): the Depends must bring every library the
    programs open, also those opened by name at run time. There
    `keraunel /p <window>` previews for 4 s in a window of this machine's
    X server (its socket mounted into the root) and SIGTERM ends it with 0."""

    def test_installed_alone_the_saver_previews(self):
        self.assertEqual(os.getuid(), 0, "a chroot needs root")
        probe = subprocess.run(["unshare", "--mount", "--propagation", "private", "true"], capture_output=True,
                               text=True)
        if probe.returncode != 0 and "propagation" in probe.stderr:
            # Inside a chroot (the Debian 13 pass of CI) "/" is no mount
            # point, so unshare cannot make the minimal root's mounts private;
            # a machine's "/" always is one.
            self.skipTest(f"no private mount namespace here (a chroot?): {probe.stderr.strip()}")
        deb = package()
        started = time.monotonic()
        with minimal_root.MinimalRoot() as root:
            unpacked = time.monotonic() - started
            installed = root.apt_install(deb)
            with xsession.XServer(480, 360) as xs:
                host, wid = hosting.host_window(xs, 320, 240)
                try:
                    env = {"DISPLAY": xs.display}
                    if xs.env.get("XAUTHORITY"):
                        shutil.copy(xs.env["XAUTHORITY"], os.path.join(root.dir, "tmp", ".Xauthority"))
                        env["XAUTHORITY"] = "/tmp/.Xauthority"
                    before = children(xs, wid)
                    saver = subprocess.Popen(
                        root.command(["/usr/bin/keraunel", "/p", str(wid)],
                                     binds=[("/tmp/.X11-unix", "/tmp/.X11-unix")], env=env),
                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                    try:
                        shown = hosting.wait_for(lambda: saver.poll() is None and children(xs, wid) > before, 20)
                        time.sleep(4)
                        running = saver.poll() is None
                        # It draws: a strike comes on one tick in 50 at random.
                        lit = hosting.wait_for_lightning(xs, wid, timeout=30)
                        saver.send_signal(signal.SIGTERM)
                        out, err = saver.communicate(timeout=20)
                    finally:
                        if saver.poll() is None:
                            saver.kill()
                            saver.wait()
                finally:
                    xsession.stop(host)
        print(f"minimal root: tarball made in {root.made_in:.1f} s (0: cached), unpacked in "
              f"{unpacked:.1f} s, package installed in {installed:.1f} s; keraunel said: {err.strip()!r}")
        self.assertTrue(shown, f"no preview window appeared (exit {saver.returncode}): {err}")
        self.assertTrue(running, f"keraunel ended before 4 s with {saver.returncode}: {err}")
        self.assertGreater(lit, 0, "no lightning in the preview")
        self.assertEqual(saver.returncode, 0, err)


def children(xs, wid):
    """How many child windows the window has, from xwininfo."""
    out = xs.run(["xwininfo", "-children", "-id", str(wid)]).stdout
    for line in out.splitlines():
        words = line.split()
        if len(words) == 2 and words[1] in ("child:", "children:"):
            return int(words[0])
    return 0


if __name__ == "__main__":
    run, why = wanted()
    if run:
        print(f"the Debian package test runs ({why}): it installs and removes the keraunel package")
    result = unittest.main(exit=False, verbosity=2, defaultTest=None if run else "PackageChecks").result
    if not result.wasSuccessful():
        sys.exit(1)
    if not run:
        print(f"SKIPPED: the package was built and checked, but not installed: {why}")
        sys.exit(SKIP)
    sys.exit(0)
