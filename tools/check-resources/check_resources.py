#!/usr/bin/env python3
"""Checks that every resource the program's code asks for is in the compiled
resources, with the type the code expects, and that what the code expects to
be absent is absent.

    check_resources.py --res build/resources/keraunel.res \\
        --ids resources/resource_ids.h --code shell

What it reads:
  - the compiled .res file (windres output), parsed here on its own, not by
    the platform's reader, so the two cross-check each other;
  - resources/resource_ids.h for the identifiers' values;
  - the C++ sources under --code for DialogBoxParamA, LoadIconA and
    LoadStringA calls and the resource identifiers they pass.

What it requires:
  - the configuration dialog template (RT_DIALOG), whose icon control names
    an icon group that exists;
  - the display-name string in its string table block (id / 16 + 1);
  - the icon group (RT_GROUP_ICON) whose one entry is an RT_ICON resource of
    32 x 32 pixels, 4 bits per pixel, with that image's own header agreeing;
  - every resource a call in the code names, by the type of that call;
  - identifiers the code asks for knowing they are absent (EXPECTED_ABSENT)
    are absent, and still asked for;
  - every resource in language 1033.
Prints one line per check and exits 1 when any fails."""

import argparse
import glob
import os
import re
import struct
import sys

RT_ICON, RT_DIALOG, RT_STRING, RT_GROUP_ICON = 3, 5, 6, 14
TYPE_NAMES = {RT_ICON: "RT_ICON", RT_DIALOG: "RT_DIALOG", RT_STRING: "RT_STRING", RT_GROUP_ICON: "RT_GROUP_ICON"}

# Asked for by the code although the resources hold no such thing: the
# saver's window class asks LoadIconA for icon 100 and lives with NULL.
EXPECTED_ABSENT = {("LoadIconA", 100)}


def parse_res(data):
    """[(type, name, language, bytes)]; ids are ints, names upper-case str."""
    out = []
    pos = 0

    def read_id(p, end):
        if p + 2 > end:
            raise ValueError("truncated id")
        (first,) = struct.unpack_from("<H", data, p)
        if first == 0xFFFF:
            return struct.unpack_from("<H", data, p + 2)[0], p + 4
        chars = []
        while True:
            if p + 2 > end:
                raise ValueError("unterminated name")
            (c,) = struct.unpack_from("<H", data, p)
            p += 2
            if c == 0:
                return "".join(chars).upper(), p
            chars.append(chr(c))

    while pos + 8 <= len(data):
        size, header = struct.unpack_from("<II", data, pos)
        if header < 28 or pos + header + size > len(data):
            raise ValueError(f"record at {pos} does not fit")
        end = pos + header
        rtype, p = read_id(pos + 8, end)
        name, p = read_id(p, end)
        p = (p + 3) & ~3
        (lang,) = struct.unpack_from("<H", data, p + 6)
        if rtype != 0:
            out.append((rtype, name, lang, data[end:end + size]))
        pos = (end + size + 3) & ~3
    return out


def parse_ids(path):
    ids = {}
    for m in re.finditer(r'^\s*#define\s+(\w+)\s+(\S+)', open(path, encoding="utf-8").read(), re.M):
        value = m.group(2)
        if value.startswith('"'):
            ids[m.group(1)] = value.strip('"').upper()
        else:
            try:
                ids[m.group(1)] = int(value, 0)
            except ValueError:
                pass
    return ids


def resolve(arg, ids):
    arg = arg.strip()
    m = re.fullmatch(r'MAKEINTRESOURCEA?\((.+)\)', arg)
    if m:
        arg = m.group(1).strip()
    if arg.startswith('"'):
        return arg.strip('"').upper()
    if re.fullmatch(r'\d+|0x[0-9a-fA-F]+', arg):
        return int(arg, 0)
    return ids.get(arg)


def code_uses(code_dir, ids):
    """[(call, identifier, file:line)] of the resource identifiers the code passes."""
    uses = []
    # Second argument of each call; arguments hold no nested commas here.
    patterns = {
        "DialogBoxParamA": r'DialogBoxParamA\s*\(\s*[^,]+,\s*([^,]+),',
        "LoadIconA": r'LoadIconA\s*\(\s*[^,]+,\s*((?:MAKEINTRESOURCEA?\([^)]*\))|[^)]+)\)',
        "LoadStringA": r'LoadStringA\s*\(\s*[^,]+,\s*([^,]+),',
    }
    for path in sorted(glob.glob(os.path.join(code_dir, "**", "*.[ch]*"), recursive=True)):
        text = open(path, encoding="utf-8").read()
        for call, pattern in patterns.items():
            for m in re.finditer(pattern, text):
                line = text.count("\n", 0, m.start()) + 1
                uses.append((call, resolve(m.group(1), ids), f"{os.path.relpath(path, os.path.dirname(os.path.abspath(code_dir)))}:{line}", m.group(1).strip()))
    return uses


class Checker:
    def __init__(self):
        self.failed = 0
        self.passed = 0

    def check(self, ok, what):
        print(("ok    " if ok else "FAIL  ") + what)
        if ok:
            self.passed += 1
        else:
            self.failed += 1
        return ok


def find(res, rtype, name):
    for t, n, lang, data in res:
        if t == rtype and n == name:
            return data
    return None


def dialog_icon_names(data):
    """Texts of the SS_ICON controls of a standard dialog template."""
    def sz_or_ord(p):
        (first,) = struct.unpack_from("<H", data, p)
        if first == 0:
            return None, p + 2
        if first == 0xFFFF:
            return struct.unpack_from("<H", data, p + 2)[0], p + 4
        end = p
        while struct.unpack_from("<H", data, end)[0] != 0:
            end += 2
        return data[p:end].decode("utf-16-le"), end + 2

    style, _, count = struct.unpack_from("<IIH", data, 0)
    p = 18
    _, p = sz_or_ord(p)  # menu
    _, p = sz_or_ord(p)  # class
    _, p = sz_or_ord(p)  # caption (a string)
    if style & 0x40:
        p += 2
        _, p = sz_or_ord(p)
    names = []
    for _ in range(count):
        p = (p + 3) & ~3
        istyle = struct.unpack_from("<I", data, p)[0]
        p += 18
        cls, p = sz_or_ord(p)
        title, p = sz_or_ord(p)
        (extra,) = struct.unpack_from("<H", data, p)
        p += 2 + (extra - 2 if extra else 0)
        if cls == 0x0082 and (istyle & 0x1F) == 3:
            names.append(title.upper() if isinstance(title, str) else title)
    return names


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--res", required=True)
    ap.add_argument("--ids", required=True)
    ap.add_argument("--code", required=True)
    a = ap.parse_args(argv)

    c = Checker()
    try:
        res = parse_res(open(a.res, "rb").read())
    except (OSError, ValueError) as e:
        print(f"FAIL  cannot read {a.res}: {e}")
        return 1
    ids = parse_ids(a.ids)

    for t, n, lang, _ in res:
        c.check(lang == 1033, f"{TYPE_NAMES.get(t, t)} {n!r} is in language 1033 (has {lang})")

    dialog = ids.get("IDD_CONFIG")
    data = find(res, RT_DIALOG, dialog) if dialog is not None else None
    if c.check(data is not None, f"dialog {dialog} is an RT_DIALOG"):
        for name in dialog_icon_names(data):
            c.check(find(res, RT_GROUP_ICON, name) is not None,
                    f"dialog {dialog}'s icon control names RT_GROUP_ICON {name!r}, which exists")

    sid = ids.get("IDS_DESCRIPTION")
    block = find(res, RT_STRING, sid // 16 + 1) if sid is not None else None
    text = None
    if block is not None:
        p = 0
        for i in range(16):
            (n,) = struct.unpack_from("<H", block, p)
            if i == sid % 16:
                text = block[p + 2:p + 2 + 2 * n].decode("utf-16-le")
            p += 2 + 2 * n
    c.check(bool(text), f"string {sid} is in RT_STRING block {sid // 16 + 1 if sid is not None else '?'}: {text!r}")

    group_name = ids.get("IDI_FULMORA")
    group = find(res, RT_GROUP_ICON, group_name) if group_name else None
    if c.check(group is not None, f"icon group {group_name!r} is an RT_GROUP_ICON"):
        _, kind, count = struct.unpack_from("<HHH", group, 0)
        c.check(kind == 1 and count == 1, f"icon group {group_name!r} holds one icon (type {kind}, {count} entries)")
        if count >= 1:
            w, h, colours, _, planes, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6)
            c.check(icon_id == ids.get("IDI_FULMORA_IMAGE", 1), f"its entry is icon resource {icon_id}")
            c.check((w, h, bits, planes, colours) == (32, 32, 4, 1, 16),
                    f"its entry says {w}x{h}, {bits} bits per pixel, {planes} plane, {colours} colours")
            image = find(res, RT_ICON, icon_id)
            if c.check(image is not None and len(image) == size, f"icon {icon_id} is an RT_ICON of {size} bytes"):
                _, iw, ih, iplanes, ibits = struct.unpack_from("<IiiHH", image, 0)
                c.check((iw, ih, iplanes, ibits) == (32, 64, 1, 4),
                        f"icon {icon_id}'s bitmap is {iw}x{ih // 2} (+mask), {ibits} bits per pixel")

    expected_type = {"DialogBoxParamA": RT_DIALOG, "LoadIconA": RT_GROUP_ICON, "LoadStringA": RT_STRING}
    uses = code_uses(a.code, ids)
    c.check(any(u[0] == "DialogBoxParamA" for u in uses), f"the code under {a.code} shows a dialog")
    seen_absent = set()
    for call, ident, where, arg in uses:
        if ident is None:
            c.check(False, f"{where}: {call}({arg}) names no known identifier")
            continue
        rtype = expected_type[call]
        name = ident // 16 + 1 if rtype == RT_STRING else ident
        present = find(res, rtype, name) is not None
        if (call, ident) in EXPECTED_ABSENT:
            seen_absent.add((call, ident))
            c.check(not present and find(res, RT_ICON, ident) is None,
                    f"{where}: {call}({arg}) is expected to find nothing, and there is no such resource")
        else:
            c.check(present, f"{where}: {call}({arg}) finds {TYPE_NAMES[rtype]} {name!r}")
    for call, ident in sorted(EXPECTED_ABSENT - seen_absent):
        c.check(False, f"{call} of {ident} is listed as expected absent but the code no longer asks for it")

    print(f"{c.passed} passed, {c.failed} failed")
    return 1 if c.failed else 0


def run(argv):
    try:
        return main(argv)
    except (struct.error, ValueError, UnicodeDecodeError) as e:
        print(f"FAIL  malformed resource data: {e}")
        return 1


if __name__ == "__main__":
    sys.exit(run(sys.argv[1:]))
