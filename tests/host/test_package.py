"""The Debian package: `cpack -G DEB` builds it, `apt-get install ./deb`
installs it, the installed saver previews inside an X window (through the
installed recorder and the installed adapter), and removing it leaves no
file behind. It changes the system, so it runs only when asked
(KERAUNEL_TEST_SYSTEM=1) or as root in CI, and says which; asked for and
unable to run is a failure. Run directly: exit 77 means skipped."""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import hosting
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


class DebianPackage(unittest.TestCase):
    def setUp(self):
        self.sudo = [] if os.getuid() == 0 else ["sudo", "-n"]
        for tool in ("cpack", "dpkg-shlibdeps", "apt-get"):
            self.assertTrue(shutil.which(tool), f"{tool} is missing (tools/install-deps.sh test)")
        if self.sudo:
            self.assertEqual(sh(["sudo", "-n", "true"], check=False).returncode, 0,
                             "not root and sudo needs a password")
        self.assertNotEqual(sh(["dpkg-query", "-W", "-f=${Status}", "keraunel"], check=False)
                            .stdout.strip(), "install ok installed",
                            "a keraunel package is already installed here; not touching it")

    def test_install_use_remove(self):
        work = tempfile.mkdtemp(prefix="keraunel-deb-")
        os.chmod(work, 0o755)
        self.addCleanup(shutil.rmtree, work, True)
        sh(["cpack", "-G", "DEB", "-B", work], cwd=xsession.build_dir())
        debs = glob.glob(os.path.join(work, "keraunel_*.deb"))
        self.assertEqual(len(debs), 1, os.listdir(work))
        deb = debs[0]
        depends = sh(["dpkg-deb", "-f", deb, "Depends"]).stdout
        for lib in ("libx11-6", "libgif7", "libpng16-16", "libc6"):
            self.assertIn(lib, depends)

        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        sh([*self.sudo, "apt-get", "install", "-y", "-q", "--no-install-recommends", deb], env=env)
        files = []
        try:
            files = [f for f in sh(["dpkg-query", "-L", "keraunel"]).stdout.splitlines()
                     if os.path.isfile(f)]
            for path in ("/usr/bin/keraunel", "/usr/bin/keraunel-capture", "/usr/bin/keraunel-reg",
                         "/usr/bin/keraunel-msg",
                         "/usr/libexec/xscreensaver/keraunel", "/usr/libexec/keraunel/keraunel-lock",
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
                proc = subprocess.Popen(["/usr/libexec/xscreensaver/keraunel", "--root"], env=xs.env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                argv = hosting.wait_for(lambda: (a := hosting.cmdline(proc.pid)) and
                                        a[0] != "/usr/libexec/xscreensaver/keraunel" and a, 10)
                xsession.stop(proc)
                self.assertIsNotNone(argv)
                self.assertEqual(os.path.realpath(argv[0]), "/usr/bin/keraunel")
        finally:
            sh([*self.sudo, "apt-get", "purge", "-y", "-q", "keraunel"], env=env)
        left = [f for f in files if os.path.lexists(f)]
        self.assertEqual(left, [], "files left after removal")
        self.assertNotEqual(sh(["dpkg-query", "-W", "-f=${Status}", "keraunel"], check=False)
                            .stdout.strip(), "install ok installed")


if __name__ == "__main__":
    run, why = wanted()
    if not run:
        print(f"SKIPPED: the Debian package test did not run: {why}")
        sys.exit(SKIP)
    print(f"the Debian package test runs ({why}): it installs and removes the keraunel package")
    result = unittest.main(exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)
