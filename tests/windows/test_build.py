"""keraunel.scr as built (32-bit or 64-bit): a GUI program that brings its
runtime with it and needs nothing but the system's own DLLs, and declares
itself DPI-aware in an application manifest of its own architecture."""
import os
import struct
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

import pe_file
import wine_env

# The DLLs every Windows system has; msvcrt.dll is one of them.
SYSTEM_DLLS = {"ADVAPI32.DLL", "GDI32.DLL", "GLU32.DLL", "KERNEL32.DLL", "MSVCRT.DLL", "OPENGL32.DLL",
               "USER32.DLL"}


def resources(path):
    """{(type, name): bytes} of a PE's resources with integer ids, read
    back through windres into the .res record format."""
    windres = wine_env.env_path("KERAUNEL_WINDRES")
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


class BuildTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scr = wine_env.env_path("KERAUNEL_SCR")
        cls.pe = pe_file.PeFile(cls.scr)

    def test_is_a_gui_program_for_the_processor_built_for(self):
        processor = os.environ.get("KERAUNEL_WINDOWS_PROCESSOR")
        self.assertEqual(self.pe.machine, {"i686": "i386", "x86_64": "amd64"}.get(processor), processor)
        self.assertEqual(self.pe.magic, {"i386": pe_file.PE32, "amd64": pe_file.PE32_PLUS}[self.pe.machine])
        self.assertEqual(self.pe.subsystem, pe_file.SUBSYSTEM_WINDOWS_GUI)

    def test_imports_only_system_dlls(self):
        self.assertEqual({name.upper() for name in self.pe.imported_dlls()}, SYSTEM_DLLS)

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
        # The loader refuses a program whose manifest names another processor.
        self.assertEqual((identity.get("type"), identity.get("processorArchitecture")),
                         ("win32", pe_file.MANIFEST_ARCH[self.pe.machine]))
        self.assertRegex(identity.get("version"), r"^\d+\.\d+\.\d+\.\d+$")
        aware = root.findall(f"{asm3}application/{asm3}windowsSettings/{settings}dpiAware")
        self.assertEqual([e.text for e in aware], ["true/pm"])
        settings2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
        awareness = root.findall(f"{asm3}application/{asm3}windowsSettings/{settings2016}dpiAwareness")
        self.assertEqual([e.text for e in awareness], ["PerMonitorV2"])


if __name__ == "__main__":
    unittest.main()
