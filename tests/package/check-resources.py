#!/usr/bin/env python3
"""What Windows reads from the shipped programs' PE resources, as
`llvm-readobj --coff-resources` dumps them: the manifest (run as the user,
never virtualized; the supported Windows from Vista to 10 and 11;
per-monitor DPI awareness with the older setting kept), the icon and the
version record (the numbers of app/Version.h; each program's own
description and names).

Usage: check-resources.py ROOT PROGRAM.exe...   (ROOT: the source tree)
"""
import re
import struct
import subprocess
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}": "Vista",
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "10 and 11",
}
PROGRAMS = {
    "kestrav-unpacker.exe": {"identity": "Kestrav.Unpacker", "common_controls": True,
                             "FileDescription": "Распаковщик"},
    "kvfs.exe": {"identity": "Kestrav.Kvfs", "common_controls": False,
                 "FileDescription": "Распаковка и упаковка архивов Кестрав (командная строка)"},
}
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
SETTINGS_2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"


def resources(exe):
    """{(type id, name id): data} from llvm-readobj's dump."""
    dump = subprocess.run(["llvm-readobj", "--coff-resources", str(exe)], check=True,
                          capture_output=True, text=True).stdout
    found, kind, name, data = {}, None, None, None
    for line in dump.splitlines():
        if m := re.match(r"\s*Type: .*\(ID (\d+)\) \[", line):
            kind = int(m.group(1))
        elif m := re.match(r"\s*Name: .*\(ID (\d+)\) \[", line):
            name = int(m.group(1))
        elif re.match(r"\s*Data \($", line):
            data = bytearray()
        elif data is not None and (m := re.match(r"\s*[0-9A-F]{4}: ((?:[0-9A-F]{2,8} ?)+)\s*\|", line)):
            data += bytes.fromhex(m.group(1).replace(" ", ""))
        elif data is not None and line.strip() == ")":
            found[(kind, name)] = bytes(data)
            data = None
    return found


def version_node(data, at=0):
    """One node of a VS_VERSIONINFO tree: (key, value bytes, children)."""
    length, value_length, text = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_end = at + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6:key_end].decode("utf-16-le")
    value_at = (key_end + 2 + 3) & ~3
    value_size = value_length * 2 if text else value_length
    value = data[value_at:value_at + value_size]
    children, child = [], (value_at + value_size + 3) & ~3
    while child < end:
        node = version_node(data, child)
        children.append(node)
        child = (child + struct.unpack_from("<H", data, child)[0] + 3) & ~3
    return key, value, children


def version_strings(data):
    """The fixed versions and the string table "041904E3" of a version record."""
    key, fixed, children = version_node(data)
    assert key == "VS_VERSION_INFO", key
    file_ms, file_ls = struct.unpack_from("<II", fixed, 8)
    strings = {}
    for name, _, tables in children:
        if name == "StringFileInfo":
            for language, _, entries in tables:
                for entry, value, _ in entries:
                    strings[(language, entry)] = value.decode("utf-16-le").rstrip("\0")
    return (file_ms >> 16, file_ms & 0xFFFF, file_ls >> 16, file_ls & 0xFFFF), strings


def version_defines(root):
    header = (root / "app/Version.h").read_text()
    return dict(re.findall(r"#define (KVFS_\w+) \"?([^\"\n]+)\"?", header))


def check(exe, root):
    failures = []
    expected = PROGRAMS[exe.name]
    found = resources(exe)
    defines = version_defines(root)

    manifest_data = found.get((RT_MANIFEST, 1))
    if manifest_data is None:
        return [f"{exe.name}: no manifest (RT_MANIFEST 1)"]
    manifest = ElementTree.fromstring(manifest_data)
    identity = manifest.find(f"{ASM_V1}assemblyIdentity")
    if identity is None or identity.get("name") != expected["identity"] or \
            identity.get("version") != defines["KVFS_MANIFEST_VERSION_TEXT"]:
        failures.append(f"{exe.name}: assemblyIdentity {identity.attrib if identity is not None else None}")
    levels = [e.get("level") for e in manifest.iter(f"{ASM_V3}requestedExecutionLevel")]
    if levels != ["asInvoker"]:
        failures.append(f"{exe.name}: requestedExecutionLevel {levels}, not asInvoker")
    systems = {e.get("Id") for e in manifest.iter(f"{COMPATIBILITY}supportedOS")}
    if systems != set(SUPPORTED_OS):
        missing = [SUPPORTED_OS[s] for s in SUPPORTED_OS if s not in systems]
        failures.append(f"{exe.name}: supportedOS {sorted(systems)}; missing {missing}")
    awareness = [e.text for e in manifest.iter(f"{SETTINGS_2016}dpiAwareness")]
    if awareness != ["PerMonitorV2, PerMonitor"]:
        failures.append(f"{exe.name}: dpiAwareness {awareness}, not per monitor (v2)")
    fallback = [e.text for e in manifest.iter(f"{SETTINGS_2005}dpiAware")]
    if fallback != ["true/pm"]:
        failures.append(f"{exe.name}: dpiAware {fallback}, not true/pm")
    common_controls = any(e.get("name") == "Microsoft.Windows.Common-Controls" and e.get("version") == "6.0.0.0"
                          for e in manifest.iter(f"{ASM_V1}assemblyIdentity"))
    if common_controls != expected["common_controls"]:
        failures.append(f"{exe.name}: common controls 6 {'not ' if expected['common_controls'] else ''}asked for")

    if (RT_GROUP_ICON, 1) not in found or not any(kind == RT_ICON for kind, _ in found):
        failures.append(f"{exe.name}: no icon (RT_GROUP_ICON 1)")

    record = found.get((RT_VERSION, 1))
    if record is None:
        return failures + [f"{exe.name}: no version record (RT_VERSION 1)"]
    fixed, strings = version_strings(record)
    wanted_fixed = tuple(int(defines[f"KVFS_VERSION_{part}"]) for part in ("MAJOR", "MINOR", "PATCH", "BUILD"))
    if fixed != wanted_fixed:
        failures.append(f"{exe.name}: file version {fixed}, not {wanted_fixed}")
    wanted = {
        "FileDescription": expected["FileDescription"],
        "FileVersion": defines["KVFS_VERSION_TEXT"],
        "ProductVersion": defines["KVFS_PRODUCT_VERSION_TEXT"],
        "ProductName": "Распаковщик для Кестрав",
        "InternalName": exe.name,
        "OriginalFilename": exe.name,
    }
    for entry, value in wanted.items():
        if strings.get(("041904E3", entry)) != value:
            failures.append(f"{exe.name}: {entry} {strings.get(('041904E3', entry))!r}, not {value!r}")
    return failures


def main():
    root = Path(sys.argv[1])
    failures = []
    for exe in map(Path, sys.argv[2:]):
        failures += check(exe, root)
    for failure in failures:
        print(failure)
    if not failures:
        print(f"check-resources: manifests, icons and version records of {len(sys.argv) - 2} programs as intended")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
