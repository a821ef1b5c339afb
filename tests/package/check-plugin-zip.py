#!/usr/bin/env python3
"""Checks the plugin zip: kvfs.wcx (32-bit) and kvfs.wcx64 (64-bit) DLLs that
export every entry point of the packer plugin interface under its plain name
(no "_" or "@N" of __stdcall), and the install description pluginst.inf that
Total Commander reads when it opens the zip: read back in code page 1251, it
installs a wcx plugin kvfs.wcx for .vfs, of the zip's version.

Usage: check-plugin-zip.py ZIP
"""
import configparser
import pathlib
import re
import struct
import sys
import zipfile
from importlib import import_module

sys.path.insert(0, str(pathlib.Path(__file__).parent))
check_zip = import_module("check-zip")

ENTRY_POINTS = sorted([
    "OpenArchive", "OpenArchiveW", "ReadHeader", "ReadHeaderEx", "ReadHeaderExW",
    "ProcessFile", "ProcessFileW", "CloseArchive", "SetChangeVolProc", "SetChangeVolProcW",
    "SetProcessDataProc", "SetProcessDataProcW", "GetPackerCaps", "PackFiles", "PackFilesW",
    "DeleteFiles", "DeleteFilesW", "GetBackgroundFlags", "ExtensionInitialize",
    "CanYouHandleThisFile", "CanYouHandleThisFileW"])


def exported_names(data):
    """The names a PE file exports."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections = struct.unpack_from("<H", data, pe + 6)[0]
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (96 if magic == check_zip.PE32_MAGIC else 112)
    export_rva = struct.unpack_from("<I", data, directories)[0]
    table = optional + optional_size

    def offset(rva):
        for index in range(sections):
            header = table + 40 * index
            size, address, _, raw = struct.unpack_from("<IIII", data, header + 8)
            if address <= rva < address + max(size, 1):
                return rva - address + raw
        raise ValueError(f"RVA {rva:#x} is in no section")

    if export_rva == 0:
        return []
    directory = offset(export_rva)
    count, _, names_rva = struct.unpack_from("<III", data, directory + 24)
    names = []
    for index in range(count):
        name_rva = struct.unpack_from("<I", data, offset(names_rva) + 4 * index)[0]
        start = offset(name_rva)
        names.append(data[start:data.index(b"\0", start)].decode("ascii"))
    return sorted(names)


def main():
    zip_path = pathlib.Path(sys.argv[1])
    version = re.fullmatch(r"kestrav-unpacker-wcx-(.+)\.zip", zip_path.name).group(1)
    failures = []
    with zipfile.ZipFile(zip_path) as archive:
        names = sorted(archive.namelist())
        print("\n".join(names))
        if names != ["kvfs.wcx", "kvfs.wcx64", "pluginst.inf"]:
            failures.append(f"the zip holds {names}, not the two plugins and pluginst.inf at its top")
        for plugin, machine, magic in [("kvfs.wcx", check_zip.I386, check_zip.PE32_MAGIC),
                                       ("kvfs.wcx64", check_zip.AMD64, check_zip.PE32_PLUS_MAGIC)]:
            if plugin not in names:
                continue
            data = archive.read(plugin)
            if not check_zip.is_dll(data, machine, magic):
                failures.append(f"{plugin} is not a DLL for machine {machine:#x}: {check_zip.pe_kind(data)}")
            elif exported_names(data) != ENTRY_POINTS:
                failures.append(f"{plugin} exports {exported_names(data)}, not {ENTRY_POINTS}")
        if "pluginst.inf" in names:
            raw = archive.read("pluginst.inf")
            if b"\r\n" not in raw or b"\n" in raw.replace(b"\r\n", b""):
                failures.append("pluginst.inf has not Windows line ends throughout")
            description = configparser.ConfigParser(interpolation=None)
            description.read_string(raw.decode("cp1251"))
            section = description["plugininstall"] if description.has_section("plugininstall") else {}
            expected = {"type": "wcx", "file": "kvfs.wcx", "defaultextension": "vfs", "version": version,
                        "descriptionrus": "Архивы .vfs игры Кестрав: просмотр, распаковка, упаковка"}
            for key, value in expected.items():
                if section.get(key) != value:
                    failures.append(f"pluginst.inf gives {key}={section.get(key)!r}, not {value!r}")
            if not section.get("description"):
                failures.append("pluginst.inf has no description")
    for failure in failures:
        print("FAILED:", failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
