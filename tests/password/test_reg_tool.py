"""keraunel-reg: the add/query/delete commands, their output, and every
kind of bad input failing clearly without touching the file."""
import os
import stat
import subprocess
import tempfile
import unittest

REG = os.environ.get("KERAUNEL_REG", "")
DESKTOP = r"HKCU\Control Panel\Desktop"


@unittest.skipUnless(REG, "run through CTest (KERAUNEL_REG)")
class RegTool(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.env = dict(os.environ, XDG_CONFIG_HOME=self.tmp.name)
        self.file = os.path.join(self.tmp.name, "keraunel", "registry")

    def tearDown(self):
        self.tmp.cleanup()

    def reg(self, *args):
        return subprocess.run([REG, *args], env=self.env, capture_output=True, text=True, timeout=30,
                              stdin=subprocess.DEVNULL)

    def ok(self, *args):
        r = self.reg(*args)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    def contents(self):
        with open(self.file, "rb") as f:
            return f.read()

    def test_add_query_delete(self):
        self.assertEqual(self.ok("add", DESKTOP, "/v", "ScreenSaveUsePassword", "/t", "REG_DWORD", "/d", "1"),
                         "The operation completed successfully.\n")
        self.ok("add", DESKTOP, "/v", "Name", "/d", "Storm \"quoted\" \\ text")
        self.ok("add", DESKTOP, "/v", "Blob", "/t", "REG_BINARY", "/d", "00ff10")
        self.ok("add", DESKTOP, "/ve", "/d", "dflt")
        self.ok("add", DESKTOP + r"\Colors", "/v", "Big", "/t", "reg_dword", "/d", "0xFFFFFFFF")
        self.assertEqual(self.ok("query", r"hkey_current_user\control panel\desktop"),
                         "\n"
                         "HKEY_CURRENT_USER\\Control Panel\\Desktop\n"
                         "    ScreenSaveUsePassword    REG_DWORD    0x1\n"
                         "    Name    REG_SZ    Storm \"quoted\" \\ text\n"
                         "    Blob    REG_BINARY    00FF10\n"
                         "    (Default)    REG_SZ    dflt\n"
                         "\n"
                         "HKEY_CURRENT_USER\\Control Panel\\Desktop\\Colors\n"
                         "\n")
        self.assertEqual(self.ok("query", DESKTOP, "/v", "screensaveusepassword"),
                         "\nHKEY_CURRENT_USER\\Control Panel\\Desktop\n"
                         "    ScreenSaveUsePassword    REG_DWORD    0x1\n\n")
        self.assertIn("    Big    REG_DWORD    0xffffffff\n", self.ok("query", DESKTOP + r"\Colors"))
        # A parent that exists only through its subkeys lists them.
        self.assertEqual(self.ok("query", r"HKCU\Control Panel"),
                         "\nHKEY_CURRENT_USER\\Control Panel\n\nHKEY_CURRENT_USER\\Control Panel\\Desktop\n\n")
        mode = os.stat(self.file).st_mode
        self.assertEqual(stat.S_IMODE(mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(self.file)).st_mode), 0o700)

        self.ok("delete", DESKTOP, "/v", "Name", "/f")
        self.ok("delete", DESKTOP, "/v", "Blob")
        r = self.reg("query", DESKTOP, "/v", "Name")
        self.assertEqual(r.returncode, 1)
        self.assertIn("unable to find", r.stderr)
        self.assertEqual(r.stdout, "")

    def test_add_over_existing_value_needs_f(self):
        self.ok("add", DESKTOP, "/v", "ScreenSaveUsePassword", "/t", "REG_DWORD", "/d", "1")
        before = self.contents()
        r = self.reg("add", DESKTOP, "/v", "ScreenSaveUsePassword", "/t", "REG_DWORD", "/d", "0")
        self.assertEqual(r.returncode, 1)
        self.assertIn("already exists", r.stderr)
        self.assertIn("/f", r.stderr)
        self.assertEqual(self.contents(), before)
        self.ok("add", DESKTOP, "/v", "ScreenSaveUsePassword", "/t", "REG_DWORD", "/d", "0", "/F")
        self.assertIn("REG_DWORD    0x0", self.ok("query", DESKTOP, "/v", "ScreenSaveUsePassword"))

    def test_bad_input_fails_clearly_and_changes_nothing(self):
        self.ok("add", DESKTOP, "/v", "Keep", "/d", "x")
        before = self.contents()
        cases = [
            ((), "Give an operation"),
            (("frobnicate", DESKTOP), "Unknown operation"),
            (("add",), "Give the key"),
            (("add", DESKTOP, "/t", "REG_DWORD", "/d", "1"), "/v NAME"),
            (("add", DESKTOP, "/v"), "/v needs an argument"),
            (("add", DESKTOP, "/v", "A", "/v", "B"), "given twice"),
            (("add", DESKTOP, "/v", "A", "/t", "REG_QWORD", "/d", "1"), "Unsupported type"),
            (("add", DESKTOP, "/v", "A", "/t", "REG_DWORD", "/d", "one"), "REG_DWORD"),
            (("add", DESKTOP, "/v", "A", "/t", "REG_DWORD", "/d", "4294967296"), "REG_DWORD"),
            (("add", DESKTOP, "/v", "A", "/t", "REG_DWORD", "/d", "-1"), "REG_DWORD"),
            (("add", DESKTOP, "/v", "A", "/t", "REG_DWORD", "/d", ""), "REG_DWORD"),
            (("add", DESKTOP, "/v", "A", "/t", "REG_BINARY", "/d", "abc"), "REG_BINARY"),
            (("add", DESKTOP, "/v", "A", "/t", "REG_BINARY", "/d", "zz"), "REG_BINARY"),
            (("add", DESKTOP, "/v", "A", "/x"), "Unexpected argument"),
            (("add", r"HKLM\Software\X", "/v", "A", "/d", "1"), "Only HKEY_CURRENT_USER"),
            (("query", r"HKEY_USERS\x"), "Only HKEY_CURRENT_USER"),
            (("add", r"HKXX\Control Panel", "/v", "A"), "Invalid key name"),
            (("add", r"Control Panel\Desktop", "/v", "A"), "Invalid key name"),
            (("add", r"HKCU\a\\b", "/v", "A"), "Invalid key name"),
            (("add", "HKCU", "/v", "A"), "below it"),
            (("query", DESKTOP, "/d", "x"), "Unexpected argument"),
            (("delete", DESKTOP), "/v NAME"),
            (("delete", DESKTOP, "/v", "Missing"), "unable to find"),
            (("query", r"HKCU\No\Such\Key"), "unable to find"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = self.reg(*args)
                self.assertEqual(r.returncode, 1)
                self.assertIn("ERROR: ", r.stderr)
                self.assertIn(message, r.stderr)
                self.assertEqual(r.stdout, "")
                self.assertEqual(self.contents(), before)

    def test_damaged_file_is_reported_and_kept(self):
        os.makedirs(os.path.dirname(self.file), mode=0o700)
        damaged = b"keraunel-registry 1\n[Control Panel\\Desktop]\n\"ScreenSaveUsePassword\"=dword:000"
        with open(self.file, "wb") as f:
            f.write(damaged)
        for args in (("query", DESKTOP),
                     ("add", DESKTOP, "/v", "ScreenSaveUsePassword", "/t", "REG_DWORD", "/d", "1", "/f"),
                     ("delete", DESKTOP, "/v", "ScreenSaveUsePassword")):
            with self.subTest(args=args):
                r = self.reg(*args)
                self.assertEqual(r.returncode, 1)
                self.assertIn(self.file, r.stderr)
                self.assertIn("damaged", r.stderr)
                self.assertEqual(self.contents(), damaged)

    def test_unreadable_file_is_reported(self):
        os.makedirs(os.path.dirname(self.file), mode=0o700)
        os.mkdir(self.file)  # a directory where the file should be cannot be read, even by root
        r = self.reg("query", DESKTOP)
        self.assertEqual(r.returncode, 1)
        self.assertIn("cannot read " + self.file, r.stderr)
        r = self.reg("add", DESKTOP, "/v", "A", "/d", "x")
        self.assertEqual(r.returncode, 1)
        self.assertIn(self.file, r.stderr)
        self.assertTrue(os.path.isdir(self.file))

    def test_usage(self):
        r = self.reg("/?")
        self.assertEqual(r.returncode, 0)
        self.assertIn("keraunel-reg add", r.stdout)
        self.assertIn(self.file, r.stdout)


if __name__ == "__main__":
    unittest.main()
