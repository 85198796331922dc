"""The few header fields of a PE file the tests check, read from its bytes
(the PE/COFF layout is fixed; no tool's text output to depend on)."""
import struct

MACHINES = {0x014C: "i386", 0x8664: "amd64"}
# What an application manifest's assemblyIdentity names for each machine.
MANIFEST_ARCH = {"i386": "x86", "amd64": "amd64"}
PE32, PE32_PLUS = 0x10B, 0x20B
SUBSYSTEM_WINDOWS_GUI = 2


class PeFile:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        if self.data[:2] != b"MZ":
            raise ValueError(f"{path}: no MZ header")
        (pe,) = struct.unpack_from("<I", self.data, 0x3C)
        if self.data[pe:pe + 4] != b"PE\0\0":
            raise ValueError(f"{path}: no PE signature at {pe:#x}")
        coff = pe + 4
        machine, self.section_count, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", self.data, coff)
        self.machine = MACHINES.get(machine, f"{machine:#06x}")
        self.optional = coff + 20
        (self.magic,) = struct.unpack_from("<H", self.data, self.optional)
        (self.subsystem,) = struct.unpack_from("<H", self.data, self.optional + 68)
        # The data directories follow the fields whose size the magic sets.
        directories = self.optional + (96 if self.magic == PE32 else 112)
        self.directories = [struct.unpack_from("<II", self.data, directories + 8 * i)
                            for i in range(struct.unpack_from("<I", self.data, directories - 4)[0])]
        self.sections = []
        for i in range(self.section_count):
            at = self.optional + optional_size + 40 * i
            _, vsize, rva, raw_size, raw = struct.unpack_from("<8sIIII", self.data, at)
            self.sections.append((rva, max(vsize, raw_size), raw))

    def offset(self, rva):
        for start, size, raw in self.sections:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError(f"RVA {rva:#x} lies in no section")

    def string(self, rva):
        at = self.offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode("ascii")

    def imported_dlls(self):
        """The names of the DLLs in the import directory, as written."""
        rva, size = self.directories[1]
        names, at = [], self.offset(rva) if size else None
        while at is not None:
            name_rva = struct.unpack_from("<5I", self.data, at)[3]
            if name_rva == 0:
                break
            names.append(self.string(name_rva))
            at += 20
        return names
