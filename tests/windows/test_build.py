"""keraunel.scr as built: a 32-bit GUI program that brings its runtime with
it and needs nothing but the system's own DLLs, and declares itself
DPI-aware in its application manifest."""
import os
import struct
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

import wine_env
import xsession

# The DLLs every Windows system has; msvcrt.dll is one of them.
SYSTEM_DLLS = {"ADVAPI32.DLL", "GDI32.DLL", "GLU32.DLL", "KERNEL32.DLL", "MSVCRT.DLL", "OPENGL32.DLL",
               "USER32.DLL"}


def resources(path):
    """{(type, name): bytes} of a PE's resources with integer ids, read
    back through windres into the .res record format."""
    windres = xsession.require("i686-w64-mingw32-windres")
    with tempfile.TemporaryDirectory() as d:
        res = os.path.join(d, "scr.res")
        subprocess.run([windres, "-i", path, "-O", "res", "-o", res], check=True, timeout=60)
        data = open(res, "rb").read()
    out, pos = {}, 0
    while pos + 8 <= len(data):
        size, header = struct.unpack_from("<II", data, pos)
        kind, rtype, nkind, name = struct.unpack_from("<HHHH", data, pos + 8)
        if kind == 0xFFFF and nkind == 0xFFFF:
            out[(rtype, name)] = data[pos + header:pos + header + size]
        pos = (pos + header + size + 3) & ~3
    return out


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


    def test_manifest_declares_dpi_awareness(self):
        # RT_MANIFEST 1: the manifest the loader reads for a program.
        manifest = resources(self.scr).get((24, 1))
        self.assertIsNotNone(manifest, "no application manifest")
        root = ET.fromstring(manifest)
        asm1, asm3 = "{urn:schemas-microsoft-com:asm.v1}", "{urn:schemas-microsoft-com:asm.v3}"
        settings = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
        self.assertEqual(root.tag, asm1 + "assembly")
        self.assertEqual(root.get("manifestVersion"), "1.0")
        identity = root.find(asm1 + "assemblyIdentity")
        self.assertEqual((identity.get("type"), identity.get("processorArchitecture")), ("win32", "x86"))
        self.assertRegex(identity.get("version"), r"^\d+\.\d+\.\d+\.\d+$")
        aware = root.findall(f"{asm3}application/{asm3}windowsSettings/{settings}dpiAware")
        self.assertEqual([e.text for e in aware], ["true/pm"])
        settings2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
        awareness = root.findall(f"{asm3}application/{asm3}windowsSettings/{settings2016}dpiAwareness")
        self.assertEqual([e.text for e in awareness], ["PerMonitorV2"])


if __name__ == "__main__":
    unittest.main()
