#!/usr/bin/env python3
"""What the Windows setup left in a Wine prefix, read from the prefix's own
files (the registry as wineserver saves it, the folders under drive_c), for
tests/package/check-setup-wine.sh. Wine's HKEY_CLASSES_ROOT is the machine's
classes only, so the setup writes its file type there as well as into the
user's classes, and these checks expect both.

  setup_state.py snapshot PREFIX OUT.json
      the files under drive_c and every registry value, for `same`
  setup_state.py same BEFORE.json AFTER.json
      fails when a file, key or value differs, apart from what Wine itself
      changes as it runs (times, its own settings, its explorer's state)
  setup_state.py installed PREFIX SOURCE_ROOT VERSION ours|foreign
      fails unless the programs, guide, licence and uninstaller are in the
      install folder, the Start menu holds the two shortcuts, the file type
      and the uninstall entry are registered, and .vfs opens with our type
      (ours) or still with the other program's (foreign)

The other program's association that the test makes before installing is
the one below: OtherArchiver.vfs, the default of .vfs in the machine's
classes, and a value of its own in the user's OpenWithProgids of .vfs.
"""
import json
import pathlib
import re
import sys

PROGRAM_FOLDER = "kestrav-unpacker"
PROGRAM = "kestrav-unpacker.exe"
PROGID = "KestravUnpacker.vfs"
FOREIGN_PROGID = "OtherArchiver.vfs"
PRODUCT = "Распаковщик для Кестрав"
FILE_TYPE = "Архив Кестрав"
UNINSTALL_KEY = r"software\microsoft\windows\currentversion\uninstall\kestrav-unpacker"
CLASSES = "software\\classes"

# Keys that Wine rewrites as it runs programs (its settings, the display's
# devices, the machine's state): the setup writes none of them.
WINE_OWN_KEYS = re.compile(
    r"^(user\\software\\wine|machine\\software\\wine|machine\\system|machine\\hardware"
    r"|machine\\software\\microsoft\\windows nt\\currentversion\\networkcards"
    r"|user\\volatile environment)(\\|$)")
# Wine's own folder; and the copy of itself that an NSIS uninstaller runs
# from, which Windows deletes at the next start.
WINE_OWN_FILES = re.compile(r"^drive_c/(windows/|users/[^/]+/Temp/(~nsu\d*\.tmp/(Un_?[A-Z]?\.exe)?)?$)")


def unescape(text):
    """A string as wineserver saves it: C escapes and \\xHHHH for UTF-16 units."""
    units = []
    i = 0
    while i < len(text):
        c = text[i]
        if c != "\\":
            units.append(ord(c))
            i += 1
            continue
        nxt = text[i + 1]
        if nxt == "x":
            digits = re.match(r"[0-9a-fA-F]{1,4}", text[i + 2:]).group(0)
            units.append(int(digits, 16))
            i += 2 + len(digits)
        else:
            units.append(ord({"n": "\n", "r": "\r", "t": "\t", "0": "\0"}.get(nxt, nxt)))
            i += 2
    raw = b"".join(u.to_bytes(2, "little") for u in units)
    return raw.decode("utf-16-le", "surrogatepass")


def read_registry(path, hive):
    """{lower-case key path: {value name: value text}} of one .reg file of Wine;
    a value's text is its data as saved (a string unescaped, else as is)."""
    keys = {}
    current = None
    pending = ""
    for line in path.read_text(encoding="utf-8", errors="surrogateescape").splitlines():
        if pending:
            line = pending + line.lstrip()
            pending = ""
        if line.endswith("\\") and current is not None and not line.startswith("["):
            pending = line[:-1]
            continue
        if line.startswith("["):
            name = line[1:line.rindex("]")]
            current = keys.setdefault(f"{hive}\\" + unescape(name).lower(), {})
        elif current is not None and line and line[0] in '@"':
            if line[0] == "@":
                name, data = "", line[2:]
            else:
                end = 1
                while line[end] != '"':
                    end += 2 if line[end] == "\\" else 1
                name, data = unescape(line[1:end]), line[end + 2:]
            if data.startswith('"') or data.startswith('str('):
                data = unescape(data[data.index('"') + 1:-1])
            current[name] = data
    return keys


def registry(prefix):
    keys = read_registry(prefix / "system.reg", "machine")
    keys.update(read_registry(prefix / "user.reg", "user"))
    return keys


def user_folder(prefix):
    users = [p for p in (prefix / "drive_c/users").iterdir() if p.name != "Public" and p.is_dir()]
    if len(users) != 1:
        sys.exit(f"FAILED: not one user folder in {prefix}/drive_c/users: {users}")
    return users[0]


def snapshot(prefix, out):
    drive = prefix / "drive_c"
    files = sorted(str(p.relative_to(prefix)) + ("/" if p.is_dir() else "")
                   for p in drive.rglob("*") if not p.is_symlink())
    pathlib.Path(out).write_text(json.dumps({"files": files, "registry": registry(prefix)},
                                            ensure_ascii=False, indent=0))


def same(before_path, after_path):
    before = json.loads(pathlib.Path(before_path).read_text())
    after = json.loads(pathlib.Path(after_path).read_text())
    failures = []
    for kind, was, now in [("file", set(before["files"]), set(after["files"]))]:
        for name in sorted(now - was):
            if not WINE_OWN_FILES.match(name):
                failures.append(f"a {kind} is left: {name}")
        for name in sorted(was - now):
            if not WINE_OWN_FILES.match(name):
                failures.append(f"a {kind} is gone: {name}")
    was, now = before["registry"], after["registry"]
    for key in sorted(set(was) | set(now)):
        if WINE_OWN_KEYS.match(key):
            continue
        if key not in now:
            failures.append(f"a key is gone: {key}")
        elif key not in was:
            failures.append(f"a key is left: {key} {now[key]}")
        elif was[key] != now[key]:
            failures.append(f"the values of {key} were {was[key]}, now {now[key]}")
    return failures


def installed(prefix, root, version, association):
    failures = []
    home = user_folder(prefix)
    windows_home = "C:\\users\\" + home.name
    folder = home / "AppData/Local/Programs" / PROGRAM_FOLDER
    windows_folder = windows_home + "\\AppData\\Local\\Programs\\" + PROGRAM_FOLDER
    program = windows_folder + "\\" + PROGRAM
    uninstaller = windows_folder + "\\uninstall.exe"

    names = sorted(p.name for p in folder.iterdir()) if folder.is_dir() else []
    # The packer plugins: the 32-bit release ships both, a 64-bit test
    # build of the setup its own kvfs.wcx64.
    program_head = (folder / PROGRAM).read_bytes()[:4096] if (folder / PROGRAM).is_file() else b""
    plugins = ["kvfs.wcx", "kvfs.wcx64"] if b"PE\0\0\x4c\x01" in program_head else ["kvfs.wcx64"]
    expected = sorted([PROGRAM, "kvfs.exe", "README.ru.md", "LICENSE.txt", "uninstall.exe"] + plugins)
    if names != expected:
        failures.append(f"{folder} holds {names}, not {expected}")
    for shipped, source in [("README.ru.md", "docs/README.ru.md"), ("LICENSE.txt", "LICENSE")]:
        if (folder / shipped).is_file() and (folder / shipped).read_bytes() != (root / source).read_bytes():
            failures.append(f"the installed {shipped} differs from {source}")

    menu = home / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs" / PRODUCT
    shortcuts = {f"{PRODUCT}.lnk": program, f"Удалить {PRODUCT}.lnk": uninstaller}
    names = sorted(p.name for p in menu.iterdir()) if menu.is_dir() else []
    if names != sorted(shortcuts):
        failures.append(f"the Start menu folder {menu} holds {names}, not {sorted(shortcuts)}")
    for name, target in shortcuts.items():
        link = menu / name
        # A shell link names its target in the system's code page, or in UTF-16.
        if link.is_file() and not any(target.lower().encode(e) in link.read_bytes().lower()
                                      for e in ("cp1251", "utf-16-le")):
            failures.append(f"the shortcut {name} does not point at {target}")

    keys = registry(prefix)

    def value(key, name=""):
        return keys.get(key.lower(), {}).get(name)

    def expect(key, name, wanted):
        got = value(key, name)
        if got != wanted:
            failures.append(f"{key} [{name or '(default)'}] is {got!r}, not {wanted!r}")

    for classes in [f"user\\{CLASSES}", f"machine\\{CLASSES}"]:
        expect(f"{classes}\\{PROGID}", "", FILE_TYPE)
        expect(f"{classes}\\{PROGID}\\DefaultIcon", "", program + ",0")
        expect(f"{classes}\\{PROGID}\\shell\\open\\command", "", f'"{program}" "%1"')
        if value(f"{classes}\\.vfs\\OpenWithProgids", PROGID) is None:
            failures.append(f"{PROGID} is not in {classes}\\.vfs\\OpenWithProgids")
    if association == "ours":
        expect(f"user\\{CLASSES}\\.vfs", "", PROGID)
        expect(f"machine\\{CLASSES}\\.vfs", "", PROGID)
    else:
        expect(f"user\\{CLASSES}\\.vfs", "", None)
        expect(f"machine\\{CLASSES}\\.vfs", "", FOREIGN_PROGID)
        if value(f"user\\{CLASSES}\\.vfs\\OpenWithProgids", FOREIGN_PROGID) is None:
            failures.append(f"{FOREIGN_PROGID} is gone from the user's OpenWithProgids of .vfs")

    entry = f"user\\{UNINSTALL_KEY}"
    expect(entry, "DisplayName", PRODUCT)
    expect(entry, "DisplayVersion", version)
    expect(entry, "Publisher", "команда kvfs")
    expect(entry, "DisplayIcon", program + ",0")
    expect(entry, "InstallLocation", windows_folder)
    expect(entry, "UninstallString", f'"{uninstaller}"')
    expect(entry, "QuietUninstallString", f'"{uninstaller}" /S')
    size = value(entry, "EstimatedSize")
    files_size = sum(p.stat().st_size for p in folder.iterdir()) if folder.is_dir() else 0
    if size is None or not size.startswith("dword:") or int(size[6:], 16) != files_size // 1024:
        failures.append(f"EstimatedSize is {size}, not the installed files' {files_size // 1024} KiB")
    if value(f"machine\\{UNINSTALL_KEY}", "DisplayName") is not None:
        failures.append("the uninstall entry is in the machine's hive")
    opens_with = value(f"machine\\{CLASSES}\\.vfs")
    print(f"installed: {len(expected)} files, {files_size // 1024} KiB, "
          f"{len(shortcuts)} shortcuts, .vfs opens with {opens_with}")
    return failures


def main():
    command = sys.argv[1]
    if command == "snapshot":
        snapshot(pathlib.Path(sys.argv[2]), sys.argv[3])
        return
    if command == "same":
        failures = same(sys.argv[2], sys.argv[3])
    elif command == "installed":
        failures = installed(pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3]), sys.argv[4], sys.argv[5])
    else:
        sys.exit(f"unknown command {command}")
    for failure in failures:
        print("FAILED:", failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
