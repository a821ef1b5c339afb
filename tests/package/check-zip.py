#!/usr/bin/env python3
"""Checks the release zip: exactly the expected files under one folder named
after the zip, both programs 32-bit PE files for i386 (the window program a
GUI one, kvfs a console one), the packer plugins a 32-bit and a 64-bit
DLL, and the guide and licence as in the tree.

Usage: check-zip.py ZIP SOURCE_ROOT
"""
import pathlib
import struct
import sys
import zipfile

PE32_MAGIC = 0x10B
PE32_PLUS_MAGIC = 0x20B
I386 = 0x14C
AMD64 = 0x8664
GUI, CONSOLE = 2, 3


def pe_kind(data):
    """(machine, optional-header magic, subsystem) of a PE file, or None."""
    if data[:2] != b"MZ":
        return None
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        return None
    machine = struct.unpack_from("<H", data, pe + 4)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    subsystem = struct.unpack_from("<H", data, optional + 68)[0]
    return machine, magic, subsystem


def is_dll(data, machine, magic):
    """Whether a PE file is a DLL for that machine and optional-header magic."""
    kind = pe_kind(data)
    if kind is None or kind[:2] != (machine, magic):
        return False
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    return struct.unpack_from("<H", data, pe + 22)[0] & 0x2000 != 0


def main():
    zip_path, root = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    folder = zip_path.stem
    failures = []
    with zipfile.ZipFile(zip_path) as archive:
        names = sorted(n for n in archive.namelist() if not n.endswith("/"))
        expected = sorted(f"{folder}/{n}" for n in
                          ["kestrav-unpacker.exe", "kvfs.exe", "kvfs.wcx", "kvfs.wcx64",
                           "README.ru.md", "LICENSE.txt"])
        print("\n".join(names))
        if names != expected:
            failures.append(f"the zip holds {names}, not {expected}")
        for program, subsystem in [("kestrav-unpacker.exe", GUI), ("kvfs.exe", CONSOLE)]:
            name = f"{folder}/{program}"
            if name in names and pe_kind(archive.read(name)) != (I386, PE32_MAGIC, subsystem):
                failures.append(f"{program} is not a PE32 for i386 with subsystem {subsystem}: "
                                f"{pe_kind(archive.read(name))}")
        for plugin, machine, magic in [("kvfs.wcx", I386, PE32_MAGIC), ("kvfs.wcx64", AMD64, PE32_PLUS_MAGIC)]:
            name = f"{folder}/{plugin}"
            if name in names and not is_dll(archive.read(name), machine, magic):
                failures.append(f"{plugin} is not a DLL for machine {machine:#x}: {pe_kind(archive.read(name))}")
        for shipped, source in [("README.ru.md", "docs/README.ru.md"), ("LICENSE.txt", "LICENSE")]:
            name = f"{folder}/{shipped}"
            if name in names and archive.read(name) != (root / source).read_bytes():
                failures.append(f"{shipped} differs from {source}")
    for failure in failures:
        print("FAILED:", failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
