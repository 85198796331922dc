"""The login-password check through the real libpam: pam_wrapper redirects
the service files to a private directory and pam_matrix stands in for the
account database, so no real account is involved."""
import os
import pwd
import subprocess
import tempfile
import unittest

PROBE = os.environ.get("PAM_PROBE", "")
WRAPPER = os.environ.get("PAM_WRAPPER_LIB", "")
MATRIX = os.environ.get("PAM_MATRIX_SO", "")
PERMIT = os.environ.get("PAM_PERMIT_SO", "")


@unittest.skipUnless(PROBE and WRAPPER and MATRIX, "run through CTest (needs libpam-wrapper)")
class LoginPassword(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.services = os.path.join(self.tmp.name, "services")
        os.mkdir(self.services)
        self.passdb = os.path.join(self.tmp.name, "passdb")
        with open(self.passdb, "w") as f:
            f.write(f"{pwd.getpwuid(os.getuid()).pw_name}:login secret:keraunel\n")

    def tearDown(self):
        self.tmp.cleanup()

    def service(self, name, module, args=""):
        with open(os.path.join(self.services, name), "w") as f:
            for kind in ("auth", "account"):
                f.write(f"{kind} required {module} {args}\n")

    def check(self, password, wrapped=True):
        env = dict(os.environ)
        if wrapped:
            env.update(LD_PRELOAD=WRAPPER, PAM_WRAPPER="1", PAM_WRAPPER_SERVICE_DIR=self.services,
                       PAM_WRAPPER_DISABLE_DEEPBIND="1", ASAN_OPTIONS="verify_asan_link_order=0")
        r = subprocess.run([PROBE], input=password + "\n", env=env, capture_output=True, text=True, timeout=60)
        self.assertIn(r.returncode, (0, 1), r.stderr)
        if password:
            self.assertNotIn(password, r.stdout + r.stderr)  # never echoed or logged
        return r.returncode == 0, r.stdout

    def test_right_password_only(self):
        self.service("keraunel", MATRIX, f"passdb={self.passdb}")
        ok, out = self.check("login secret")
        self.assertTrue(ok)
        self.assertIn(os.path.join(self.services, "keraunel"), out)
        for wrong in ("login secreT", "login", "", "login secret "):
            with self.subTest(wrong=wrong):
                self.assertFalse(self.check(wrong)[0])

    @unittest.skipUnless(PERMIT, "pam_permit.so not found")
    def test_missing_service_file_is_never_an_open_door(self):
        # PAM's fallback service lets anyone in; without our own file the
        # check must still refuse.
        self.service("other", PERMIT)
        self.assertFalse(self.check("login secret")[0])
        self.assertFalse(self.check("anything")[0])
        # The same lines as our own service do let anyone in: the refusal
        # came from the missing file, not from a module that failed to load.
        self.service("keraunel", PERMIT)
        self.assertTrue(self.check("anything")[0])

    def test_pam_errors_refuse(self):
        # pam_matrix without its account database fails with an error.
        self.service("keraunel", MATRIX, f"passdb={self.passdb}.missing")
        self.assertFalse(self.check("login secret")[0])

    def test_wrapper_directory_ignored_without_the_wrapper(self):
        # The variable alone does not move the service file: only a process
        # that really has pam_wrapper loaded looks there.
        self.service("keraunel", PERMIT or MATRIX, f"passdb={self.passdb}")
        env_only = dict(os.environ, PAM_WRAPPER="1", PAM_WRAPPER_SERVICE_DIR=self.services)
        r = subprocess.run([PROBE], input="x\n", env=env_only, capture_output=True, text=True, timeout=60)
        self.assertIn("service file: /etc/pam.d/keraunel", r.stdout)


if __name__ == "__main__":
    unittest.main()
