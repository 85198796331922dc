"""keraunel.scr as built: a 32-bit GUI program that brings its runtime with
it and needs nothing but the system's own DLLs."""
import subprocess
import unittest

import wine_env
import xsession

# The DLLs every Windows system has; msvcrt.dll is one of them.
SYSTEM_DLLS = {"ADVAPI32.DLL", "GDI32.DLL", "GLU32.DLL", "KERNEL32.DLL", "MSVCRT.DLL", "OPENGL32.DLL",
               "USER32.DLL"}


def headers(path):
    objdump = xsession.require("i686-w64-mingw32-objdump")
    return subprocess.run([objdump, "-p", path], capture_output=True, text=True, check=True, timeout=60).stdout


class BuildTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scr = wine_env.env_path("KERAUNEL_SCR")
        cls.headers = headers(cls.scr)

    def test_is_a_32_bit_gui_program(self):
        self.assertIn("file format pei-i386", self.headers)
        self.assertRegex(self.headers, r"Magic\s+010b\s+\(PE32\)")
        self.assertRegex(self.headers, r"Subsystem\s+00000002\s+\(Windows GUI\)")

    def test_imports_only_system_dlls(self):
        imported = {line.split(":", 1)[1].strip().upper()
                    for line in self.headers.splitlines() if line.strip().startswith("DLL Name:")}
        self.assertEqual(imported, SYSTEM_DLLS)


if __name__ == "__main__":
    unittest.main()
