#!/usr/bin/env python3
"""Checks the Windows setup: named after the version of app/Version.h, a
32-bit GUI program for i386 whose version record carries that version and
the product's name, and holding (as 7-Zip reads an NSIS setup) exactly the
release zip's files with the same bytes, the uninstaller and NSIS's own
plug-ins.

Usage: check-setup.py SETUP ZIP SOURCE_ROOT
"""
import pathlib
import re
import struct
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, str(pathlib.Path(__file__).parent))
from importlib import import_module

check_zip = import_module("check-zip")

PRODUCT = "Распаковщик для Кестрав"
FILES = ["kestrav-unpacker.exe", "kvfs.exe", "kvfs.wcx", "kvfs.wcx64", "README.ru.md", "LICENSE.txt"]
FIXED_FILE_INFO = struct.pack("<I", 0xFEEF04BD)


def fixed_version(data, offset):
    """(file version, product version) of a VS_FIXEDFILEINFO, as "a.b.c.d"."""
    ms, ls, pms, pls = struct.unpack_from("<4I", data, offset + 8)
    def text(high, low):
        return f"{high >> 16}.{high & 0xFFFF}.{low >> 16}.{low & 0xFFFF}"
    return text(ms, ls), text(pms, pls)


def version_string(data, name):
    """A value of the version record's string table (UTF-16 name, then value)."""
    key = (name + "\0").encode("utf-16-le")
    at = data.find(key)
    if at < 0:
        return None
    at += len(key)
    at += (-at) % 4  # the value starts on a 32-bit boundary
    end = at
    while data[end:end + 2] != b"\0\0":
        end += 2
    return data[at:end].decode("utf-16-le")


def main():
    setup, zip_path, root = map(pathlib.Path, sys.argv[1:4])
    version = re.search(r'#define KVFS_VERSION_TEXT "([0-9.]+)"',
                        (root / "app/Version.h").read_text()).group(1)
    failures = []
    if setup.name != f"kestrav-unpacker-{version}-win32-setup.exe":
        failures.append(f"the setup is named {setup.name}")
    data = setup.read_bytes()
    kind = check_zip.pe_kind(data)
    if kind != (check_zip.I386, check_zip.PE32_MAGIC, check_zip.GUI):
        failures.append(f"the setup is not a PE32 GUI program for i386: {kind}")
    at = data.find(FIXED_FILE_INFO)
    if at < 0:
        failures.append("the setup has no version record")
    else:
        fixed = fixed_version(data, at)
        if fixed != (version, version):
            failures.append(f"the setup's version record says {fixed}, not {version}")
    for name, wanted in [("ProductName", PRODUCT), ("ProductVersion", version), ("FileVersion", version)]:
        got = version_string(data, name)
        if got != wanted:
            failures.append(f"the setup's {name} is {got!r}, not {wanted!r}")

    listing = subprocess.run(["7zz", "l", "-slt", str(setup)], capture_output=True, text=True, check=True).stdout
    names = sorted(re.findall(r"^Path = (.*)$", listing.split("----------", 1)[1], re.M))
    print("\n".join(names))
    own = sorted(n for n in names if not n.startswith("$PLUGINSDIR/"))
    if own != sorted(FILES + ["uninstall.exe"]):
        failures.append(f"the setup installs {own}, not {sorted(FILES)} and uninstall.exe")
    with tempfile.TemporaryDirectory() as folder, zipfile.ZipFile(zip_path) as release:
        subprocess.run(["7zz", "x", "-y", f"-o{folder}", str(setup), *FILES],
                       capture_output=True, check=True)
        for name in FILES:
            extracted = pathlib.Path(folder, name)
            if not extracted.is_file():
                failures.append(f"{name} could not be extracted from the setup")
            elif extracted.read_bytes() != release.read(f"{zip_path.stem}/{name}"):
                failures.append(f"the setup's {name} differs from the zip's")
    for failure in failures:
        print("FAILED:", failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
