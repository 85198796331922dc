"""The Windows download: `cpack` in the Windows build makes
keraunel-<version>-windows.zip holding the .scr as built, a README.txt on
installing it and on the password of the 95/98 family, and the licence."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import zipfile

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
        cls.zip_path = os.path.join(cls.work, f"keraunel-{version}-windows.zip")
        cls.zip = zipfile.ZipFile(cls.zip_path)
        cls.addClassCleanup(cls.zip.close)
        print("".join(f"\n{i.file_size:>9}  {i.filename}" for i in cls.zip.infolist()))

    def test_holds_the_scr_as_built_and_two_texts(self):
        self.assertEqual(sorted(self.zip.namelist()), ["LICENSE.txt", "README.txt", "keraunel.scr"])
        with open(wine_env.env_path("KERAUNEL_SCR"), "rb") as f:
            self.assertEqual(self.zip.read("keraunel.scr"), f.read())

    def test_readme_says_how_to_install_and_about_the_9x_password(self):
        text = self.zip.read("README.txt").decode("ascii")
        # CR LF throughout: Notepad of the 95/98 family shows nothing else as lines.
        self.assertNotIn("\n", text.replace("\r\n", ""))
        for needed in ("right-click keraunel.scr and choose Install", r"C:\Windows\System32",
                       "C:\\Windows\\System\r\n", "Windows 95 and 98", '"Password protected"', '"Change..."'):
            self.assertIn(needed, text)

    def test_licence_is_mit(self):
        text = self.zip.read("LICENSE.txt").decode("ascii")
        self.assertIn("Copyright (c) 2026 The Keraunel developers", text)
        self.assertIn("Permission is hereby granted, free of charge", text)


if __name__ == "__main__":
    unittest.main()
