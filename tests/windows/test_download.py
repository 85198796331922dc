"""The Windows download: `cpack` in each Windows build makes
keraunel-<version>-windows-x86.zip (32-bit) or -x64.zip (64-bit) holding
the .scr as built, a README.txt (which zip for which Windows, installing on
Windows 10 and 11 and on 95 to XP, which system folder for which .scr, the
password of the 95/98 family) and the licence."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import zipfile

import pe_file
import wine_env


def project_version(source_dir):
    with open(os.path.join(source_dir, "CMakeLists.txt")) as f:
        return re.search(r"project\(keraunel VERSION ([0-9.]+)", f.read()).group(1)


class DownloadTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="keraunel-zip-")
        cls.addClassCleanup(shutil.rmtree, cls.work, True)
        build = wine_env.env_path("KERAUNEL_WINDOWS_BUILD_DIR")
        cpack = shutil.which("cpack")
        if not cpack:
            raise wine_env.WineError("cpack is missing (package cmake)")
        r = subprocess.run([cpack, "-B", cls.work], cwd=build, capture_output=True, text=True, timeout=300)
        if r.returncode != 0:
            raise AssertionError(f"cpack failed ({r.returncode}):\n{r.stdout}\n{r.stderr}")
        version = project_version(wine_env.env_path("KERAUNEL_SOURCE_DIR"))
        cls.bits = {"i386": 32, "amd64": 64}[pe_file.PeFile(wine_env.env_path("KERAUNEL_SCR")).machine]
        arch = {32: "x86", 64: "x64"}[cls.bits]
        cls.zip_name = f"keraunel-{version}-windows-{arch}.zip"
        cls.zip_path = os.path.join(cls.work, cls.zip_name)
        cls.zip = zipfile.ZipFile(cls.zip_path)
        cls.addClassCleanup(cls.zip.close)
        print("".join(f"\n{i.file_size:>9}  {i.filename}" for i in cls.zip.infolist()))

    def test_holds_the_scr_as_built_and_two_texts(self):
        self.assertEqual([n for n in os.listdir(self.work) if n.endswith(".zip")], [self.zip_name])
        self.assertEqual(sorted(self.zip.namelist()), ["LICENSE.txt", "README.txt", "keraunel.scr"])
        with open(wine_env.env_path("KERAUNEL_SCR"), "rb") as f:
            self.assertEqual(self.zip.read("keraunel.scr"), f.read())

    def test_readme_says_which_scr_goes_where_and_how_to_install(self):
        text = self.zip.read("README.txt").decode("ascii")
        # CR LF throughout: Notepad of the 95/98 family shows nothing else as lines.
        self.assertNotIn("\n", text.replace("\r\n", ""))
        self.assertIn(f"This zip, {self.zip_name}, holds the {self.bits}-bit keraunel.scr.", text)
        words = " ".join(text.split())
        # Each zip names both, and the system folder of each .scr.
        for needed in ("the 64-bit keraunel.scr (x64 zip): C:\\Windows\\System32",
                       "the 32-bit keraunel.scr (x86 zip): C:\\Windows\\SysWOW64",
                       "Windows 95, 98 and Me: C:\\Windows\\System ",
                       "32-bit Windows NT, 2000, XP, Vista, 7, 8, 10: C:\\Windows\\System32",
                       "windows-x86.zip", "windows-x64.zip", "Installing on Windows 10 and 11",
                       "Settings > Personalization > Lock screen > Screen saver",
                       "Right-click keraunel.scr and choose Install", "needs administrator rights",
                       "Installing on Windows 95 to XP", "Screen Saver tab of Display Properties",
                       "Windows 95 and 98", '"Password protected"', '"Change..."'):
            self.assertIn(needed, words)

    def test_licence_is_mit(self):
        text = self.zip.read("LICENSE.txt").decode("ascii")
        self.assertIn("Copyright (c) 2026 The Keraunel developers", text)
        self.assertIn("Permission is hereby granted, free of charge", text)


if __name__ == "__main__":
    unittest.main()
