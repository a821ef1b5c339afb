#!/usr/bin/env bash
# Smoke test of the shipped 32-bit Windows programs (build/win32/bin, and the
# release zip when one has been built) on a machine whose kernel refuses
# 32-bit code: they run under Debian's 32-bit Wine in an emulated i386 PC
# (qemu-system-i386, software emulation), whose own i386 kernel runs them.
#
# Set-up, once, under build/smoke32 (each step remembered; reused while present):
# - Debian's i386 kernel and a static busybox, downloaded as packages; a small
#   initramfs of our own that loads the disk, 9p and network drivers;
# - an i386 Debian root (debootstrap's first stage on this machine) on a disk
#   image; the first boot of the emulated PC finishes it (second stage) and
#   installs wine32, Wine's fonts, the Russian locale, Xvfb, xdotool and xwd,
#   then makes the 32-bit Wine prefix with those fonts.
# The emulated PC sees the project read-only and build/smoke32 writable,
# over 9p, at the same paths as this machine, so one Z:\ path names the same
# file on both sides. Nothing is registered or installed for the machine
# beyond Debian's packages of the tools.
#
# The smoke run, one boot of the emulated PC with one Wine server kept running:
# - kvfs.exe --version, unpack and list --json of archives written by
#   smoke_archives; output tree, log, messages and exit status must equal
#   those of the 64-bit kvfs.exe under wine64 on this machine;
# - kvfs.exe add and delete, each on a copy of a small archive of
#   smoke_archives: output and exit status as the 64-bit kvfs.exe's, the
#   changed archive byte for byte the 64-bit one's, and its list --json the
#   same;
# - the 32-bit packer plugin kvfs.wcx, loaded by the tests' plugin host
#   (wcx_host.exe), extracting one of those archives: the same items,
#   results and files as kvfs.wcx64 under wine64; then packing files into a
#   copy of the small archive (at its root and at a sub-path) and deleting
#   from one, each changed archive byte for byte kvfs.wcx64's;
# - kestrav-unpacker.exe on the emulated PC's own Xvfb, in Wine's virtual
#   desktop as scripts/e2e-windows.sh runs it: a run through the file-open
#   dialog, a run that ends with the error box and the program going on, the
#   About window, Alt+F4; screenshots in build/smoke32/shots. The windows are
#   found and the log read by smoke_probe.exe, started once in the same Wine;
# - the release's setup: its first page (a screenshot), a silent install, a
#   .vfs file opened through the file type (`start`, as a double-click), a
#   silent uninstall that leaves none of its files and keys.
#
# Every wait is multiplied by KVFS_WAIT_SCALE (default 5: the emulated Wine
# is about that much slower than Wine here).
#
# Usage: scripts/smoke-32bit.sh [--setup]   (--setup: only the set-up)
set -eEuo pipefail
KVFS_ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$KVFS_ROOT/scripts/screen.sh"
self=$KVFS_ROOT/scripts/smoke-32bit.sh
state=$KVFS_ROOT/build/smoke32
image=$state/root.img
work=$state/work
shots=$state/shots
scale=${KVFS_WAIT_SCALE:-5}
desktop=kvfs-smoke  # Wine's virtual desktop the program runs in
prefix=/kvfs/prefix # inside the emulated PC
bin=/kvfs/bin       # the programs, copied onto the emulated PC's own disk
release=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-bookworm}")

step_name=
step() {
  step_name=$*
  echo "== smoke-32bit: $*"
}
# The emulated PC leaves its verdict in a file, since its exit status does
# not reach this machine.
fail() {
  local message="smoke-32bit: FAILED in step \"$step_name\": $*"
  echo "$message" >&2
  if [ -n "${guest:-}" ]; then
    echo "$message" >"$state/result"
    if [ -n "${DISPLAY:-}" ]; then shoot "0 0 1024 768" "$state/failure.png" 2>/dev/null || true; fi
  fi
  exit 1
}
trap 'fail "line $LINENO: $BASH_COMMAND"' ERR
elapsed() { local s=$(($(date +%s) - $1)); printf '%dm%02ds' $((s / 60)) $((s % 60)); }

# The Debian mirror apt uses here.
mirror() {
  local uri
  uri=$(apt-get indextargets --format '$(REPO_URI)' 'Identifier: Packages' 2>/dev/null | grep -m1 '/debian/$' || true)
  echo "${uri:-http://deb.debian.org/debian/}"
}

windows_path() { local p=${1//\//\\}; echo "Z:$p"; }

# The runs of kvfs.exe compared between the 32-bit and the 64-bit build: a
# name, then the arguments, where "@out" is the output folder and NAME.vfs an
# archive written by smoke_archives.
kvfs_runs=(
  "version --version"
  "unpack-main unpack --output @out Main.vfs"
  "list-main list --json Main.vfs"
  "unpack-refused unpack --output @out Refused.vfs"
  "list-refused list --json Refused.vfs"
)
# The changes in place compared between the builds, each made to a copy of
# Edit.vfs: a name, then kvfs.exe's arguments, where "@archive" is that copy
# and "@sources/NAME" a file or folder that the host writes before the run.
# Replacements are named in another case than the entries they replace.
kvfs_edits=(
  "add-root add @archive @sources/новый.txt @sources/README.TXT @sources/Оружие"
  "add-into add --into Модели @archive @sources/МОДЕЛЬ.X @sources/кольчуга.x"
  "delete-file delete @archive текстура.dds"
  "delete-folder delete @archive Модели"
)
# The same for the plugin: wcx_host.exe's arguments after the plugin's path,
# "@sources" the folder the packed items lie in.
plugin_edits=(
  "pack-root --pack @archive @sources новый.txt"
  "pack-into --pack @archive @sources --into Модели МОДЕЛЬ.X"
  "delete --delete @archive Модели\\броня.x"
)
# The log lines of the 64-bit kvfs.exe's run NAME as the window shows them.
# Both kvfs.exe runs have the Russian locale and no console, so they write
# in its OEM code page, 866, with CR LF, as a Windows shell reads them.
reference_log() {
  iconv -f CP866 -t UTF-8 <"$work/reference/$1/stdout" | tr -d '\r'
}

# kvfs_run FOLDER COMMAND... ARGUMENTS: runs COMMAND with the run's ARGUMENTS
# and keeps its stdout, stderr, exit status and output tree in FOLDER.
kvfs_run() {
  local folder=$1 arguments=${*: -1} word words status=0
  local command=("${@:2:$#-2}") args=()
  # Split without pathname expansion: an item may hold a backslash.
  read -ra words <<<"$arguments"
  for word in "${words[@]}"; do
    case $word in
      @out) args+=("$(windows_path "$work/out")") ;;
      @archive) args+=("$(windows_path "$work/edit/archive.vfs")") ;;
      @sources*) args+=("$(windows_path "$work/sources${word#@sources}")") ;;
      *.vfs) args+=("$(windows_path "$work/archives/$word")") ;;
      *) args+=("$word") ;;
    esac
  done
  rm -rf "$folder" "$work/out"
  mkdir -p "$folder"
  "${command[@]}" "${args[@]}" >"$folder/stdout" 2>"$folder/stderr" || status=$?
  echo "$status" >"$folder/status"
  if [ -d "$work/out" ]; then mv "$work/out" "$folder/tree"; fi
}

# edit_run FOLDER COMMAND... ARGUMENTS: kvfs_run on a fresh copy of Edit.vfs,
# always at one path (messages may name it), whose result it keeps as
# FOLDER/archive.vfs; the copy stays for a listing.
edit_run() {
  local folder=$1
  rm -rf "$work/edit"
  mkdir -p "$work/edit"
  cp "$work/archives/Edit.vfs" "$work/edit/archive.vfs"
  kvfs_run "$@"
  cp "$work/edit/archive.vfs" "$folder/archive.vfs"
}

# ------------------------------------------------ on the emulated PC (guest)

# Polls COMMAND... for up to SECONDS × KVFS_WAIT_SCALE; true once it succeeds.
within() {
  local deadline=$(($(date +%s) + $1 * scale))
  shift
  until "$@"; do
    [ "$(date +%s)" -lt "$deadline" ] || return 1
    sleep 1
  done
}

# The emulated PC's first process: the file systems a Debian system expects,
# and a power-off however the script ends.
guest_start() {
  guest=1
  export PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8
  # debootstrap's first stage leaves /proc a link to this machine's.
  if [ -L /proc ]; then rm /proc && mkdir /proc; fi
  guest_file_systems
  trap guest_power_off EXIT
}
# Each one unless it is there: debootstrap's second stage unmounts /proc
# when it ends (and Wine's loader finds itself through /proc/self/exe).
# /tmp and /run are the initramfs's, mounted before the shares.
guest_file_systems() {
  local type folder
  mkdir -p /dev/pts /dev/shm
  while read -r type folder; do
    mountpoint -q "$folder" || mount -t "$type" "$type" "$folder"
  done <<<"proc /proc
sysfs /sys
devpts /dev/pts
tmpfs /dev/shm"
}
guest_power_off() {
  trap - ERR
  sync
  mount -o remount,ro / 2>/dev/null || true
  echo o >/proc/sysrq-trigger
  sleep 60
}

# Windows programs under the emulated PC's 32-bit Wine, in the project's
# Wine settings: the Russian locale on the command line. Neither a debugger
# for a crash nor the menu builder at start.
wine32_command=(env WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=-all
                WINEDLLOVERRIDES="mscoree,mshtml=,winedbg.exe=d,winemenubuilder.exe=d"
                LC_ALL=ru_RU.UTF-8 /usr/lib/wine/wine)
wine32() { "${wine32_command[@]}" "$@"; }
wineserver32() { env WINEPREFIX=$prefix LC_ALL=ru_RU.UTF-8 /usr/lib/wine/wineserver32 "$@"; }

# The first boot: debootstrap's second stage, then Wine and the tools from
# the mirror (the network is the emulator's own, set up by the initramfs),
# then the prefix.
guest_setup() {
  local mirror=$1
  if [ -x /debootstrap/debootstrap ]; then
    step "i386 Debian root, second stage"
    /debootstrap/debootstrap --second-stage >"$state/second-stage.log" 2>&1 ||
      fail "the second stage failed; see $state/second-stage.log"
    guest_file_systems
  fi
  step "Wine, its fonts, the Russian locale, Xvfb, xdotool and xwd"
  echo "nameserver 10.0.2.3" >/etc/resolv.conf
  echo "deb $mirror $release main" >/etc/apt/sources.list
  {
    DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        wine wine32 fonts-wine locales xvfb xauth xdotool x11-apps &&
      apt-get clean &&
      echo "ru_RU.UTF-8 UTF-8" >/etc/locale.gen &&
      locale-gen
  } >"$state/wine-install.log" 2>&1 || fail "installing Wine failed; see $state/wine-install.log"
  step "32-bit Wine prefix (the first Wine start)"
  rm -rf "$prefix"
  mkdir -p "$prefix"
  wine32 wineboot -i >"$state/wineboot.log" 2>&1 || true
  wineserver32 -w || true
  [ -f "$prefix/system.reg" ] || fail "wineboot made no prefix; see $state/wineboot.log"
  # This Wine looks for its own fonts only in the prefix.
  cp /usr/share/wine/fonts/* "$prefix/drive_c/windows/Fonts/"
  echo passed >"$state/result"
}

# Screenshots are taken as the X server's image (xwd); this machine crops
# them to the RECTANGLE and makes PNG files of them after the run.
shoot() {
  mkdir -p "$(dirname "$2")"
  xwd -root -silent -out "$2.xwd"
  echo "$1" >"$2.rect"
}

# The 32-bit kvfs.exe of BIN against the 64-bit one's results in $work/reference.
kvfs_checks() {
  local bin=$1 label=$2 run name arguments
  for run in "${kvfs_runs[@]}"; do
    read -r name arguments <<<"$run"
    step "$label: kvfs.exe $arguments"
    kvfs_run "$work/$label/$name" timeout $((60 * scale)) "${wine32_command[@]}" "$bin/kvfs.exe" "$arguments"
    same_as_64_bit "$work/reference/$name" "$work/$label/$name" kvfs.exe
  done
  for run in "${kvfs_edits[@]}"; do
    read -r name arguments <<<"$run"
    step "$label: kvfs.exe $arguments, on a copy of Edit.vfs"
    edit_run "$work/$label/edit-$name" timeout $((60 * scale)) "${wine32_command[@]}" "$bin/kvfs.exe" "$arguments"
    same_as_64_bit "$work/reference/edit-$name" "$work/$label/edit-$name" kvfs.exe
    step "$label: kvfs.exe list --json of that changed archive"
    kvfs_run "$work/$label/edit-$name/list" timeout $((60 * scale)) "${wine32_command[@]}" "$bin/kvfs.exe" \
      "list --json @archive"
    same_as_64_bit "$work/reference/edit-$name/list" "$work/$label/edit-$name/list" "kvfs.exe list --json"
  done
}

# The 32-bit plugin, loaded by the plugin host of the tests (wcx_host.exe),
# extracts an archive as the 64-bit one does under wine64.
plugin_checks() {
  local bin=$1
  step "win32: kvfs.wcx loaded by wcx_host.exe, everything of Main.vfs extracted"
  kvfs_run "$work/win32/plugin-main" timeout $((60 * scale)) "${wine32_command[@]}" "$bin/wcx_host.exe" \
    "$(windows_path "$bin/kvfs.wcx") Main.vfs @out"
  same_as_64_bit "$work/reference/plugin-main" "$work/win32/plugin-main" "kvfs.wcx through wcx_host.exe"
  local run name arguments
  for run in "${plugin_edits[@]}"; do
    read -r name arguments <<<"$run"
    step "win32: kvfs.wcx through wcx_host.exe $arguments, on a copy of Edit.vfs"
    edit_run "$work/win32/plugin-edit-$name" timeout $((60 * scale)) "${wine32_command[@]}" "$bin/wcx_host.exe" \
      "$(windows_path "$bin/kvfs.wcx")" "$arguments"
    same_as_64_bit "$work/reference/plugin-edit-$name" "$work/win32/plugin-edit-$name" "kvfs.wcx through wcx_host.exe"
  done
}

# same_as_64_bit REFERENCE RUN WHAT: the run's exit status, output, tree
# and changed archive (kvfs_run's and edit_run's folders) equal those of the
# 64-bit build's.
same_as_64_bit() {
  local ref=$1 emu=$2 what=$3 part
  [ "$(cat "$emu/status")" != 124 ] || fail "$what did not end within $((60 * scale)) s"
  for part in status stdout stderr; do
    cmp -s "$ref/$part" "$emu/$part" ||
      fail "$part differs from the 64-bit $what's:"$'\n'"$(diff "$ref/$part" "$emu/$part" | head -20)"
  done
  if [ -d "$ref/tree" ] || [ -d "$emu/tree" ]; then
    diff -r "$ref/tree" "$emu/tree" >/dev/null 2>&1 ||
      fail "the output tree differs from the 64-bit $what's:"$'\n'"$(diff -r "$ref/tree" "$emu/tree" 2>&1 | head -20)"
  fi
  if [ -f "$ref/archive.vfs" ] || [ -f "$emu/archive.vfs" ]; then
    cmp "$ref/archive.vfs" "$emu/archive.vfs" >&2 || fail "the changed archive differs from the 64-bit $what's"
    echo "   changed archive byte for byte the 64-bit one's: $(stat -c %s "$emu/archive.vfs") bytes"
  fi
  echo "   same as 64-bit: exit status $(cat "$emu/status"), $(wc -l <"$emu/stdout") lines out, $(wc -l <"$emu/stderr") lines err"
}

# The long-lived smoke_probe.exe: `ask COMMAND` sets `answer` to its reply.
start_probe() {
  coproc PROBE { wine32 "$bin/win32/smoke_probe.exe" "$desktop" 2>/dev/null; }
}
ask() {
  local line
  answer=
  echo "$*" >&"${PROBE[1]}"
  while IFS= read -r -t $((60 * scale)) line <&"${PROBE[0]}"; do
    if [ "$line" = . ]; then
      answer=${answer%$'\n'}
      return 0
    fi
    answer+=$line$'\n'
  done
  fail "smoke_probe.exe gave no answer to: $*"
}
visible() { ask rect "$1" && [ -n "$answer" ]; }
gone() { ask rect "$1" && [ -z "$answer" ]; }
# Waits for a window; leaves its rectangle in `rect`.
wait_for() {
  within "$2" visible "$1" || fail "no window \"$1\" within $(($2 * scale)) s"
  rect=$answer
}
# The log's lines, without the line ending after the last one.
log_is() { ask text log && [ "$(printf '%s' "$answer")" = "$1" ]; }

# Picks ARCHIVE in the file-open dialog that the Unpack button opens.
unpack_through_dialog() {
  wait_for unpack 30
  click_middle "$rect"
  wait_for dialog 30
  # The dialog has the focus, in its file name field.
  xdotool type --delay 50 "$(windows_path "$1")"
  xdotool key Return
  within 30 gone dialog || fail "the file-open dialog stayed open"
}

# The program in Wine's virtual desktop; its messages (a crash) go to a log.
gui_checks() {
  local bin=$1 label=$2
  rm -rf "$work/archives/Main" "$work/archives/Refused"
  step "$label: kestrav-unpacker.exe starts"
  (trap - ERR; wine32 explorer "/desktop=$desktop,1024x768" "$bin/kestrav-unpacker.exe" >"$work/$label-program.log" 2>&1) &
  wait_for main 30
  # The program reads keys from the X window under the pointer (there is no
  # window manager): Wine's desktop window covers the whole screen.
  xdotool mousemove 1000 740
  shoot "$rect" "$shots/$label-start.png"

  step "$label: a run through the file-open dialog"
  local expected
  expected=$(reference_log unpack-main)
  unpack_through_dialog "$work/archives/Main.vfs"
  within 60 log_is "$expected" || fail "the log is not the 64-bit kvfs.exe's:"$'\n'"$answer"
  diff -r "$work/reference/unpack-main/tree" "$work/archives/Main" >/dev/null ||
    fail "the output tree differs from the 64-bit kvfs.exe's"
  wait_for main 10
  shoot "$rect" "$shots/$label-run.png"

  step "$label: a run that ends with the error box"
  unpack_through_dialog "$work/archives/Refused.vfs"
  within 30 visible box ||
    fail "no error box within $((30 * scale)) s; the program's messages:"$'\n'"$(cat "$work/$label-program.log")"
  local box=$answer
  ask text box
  echo "   the error box says: $answer"
  [ -n "$answer" ] || fail "the error box has no text"
  expected=$(reference_log unpack-refused)
  log_is "$expected" || fail "the log before the error box is not the 64-bit kvfs.exe's:"$'\n'"$answer"
  shoot "$box" "$shots/$label-error-box.png"
  wait_for box-ok 10
  click_middle "$rect"
  within 30 gone box || fail "the error box stayed open after OK"

  step "$label: the program goes on: the About window"
  wait_for about-button 10
  click_middle "$rect"
  wait_for about 30
  shoot "$rect" "$shots/$label-about.png"
  wait_for about-ok 10
  click_middle "$rect"
  within 30 gone about || fail "the About window stayed open after OK"

  step "$label: Alt+F4 ends the program"
  wait_for main 10
  local x y w h
  read -r x y w h <<<"$rect"
  # A click on the form, right of the Unpack button, makes it the active window.
  xdotool mousemove $((x + 300)) $((y + 40)) click 1
  xdotool key alt+F4
  within 30 gone main || fail "the main window is still there after Alt+F4"
}

# The real 32-bit setup: its first page, a silent install, a .vfs file
# opened through the file type as a double-click opens it, a silent
# uninstall that leaves none of its files and keys. Wine saves the registry
# every 30 s or so, so the keys are looked for in its files as they come.
# The lines of the saved registry that name the setup's keys or folder.
setup_keys() {
  grep -F -e 'KestravUnpacker.vfs' -e 'Uninstall\\kestrav-unpacker' -e 'Programs\\kestrav-unpacker' \
    "$prefix/user.reg" "$prefix/system.reg"
}
setup_checks() {
  local setup=$1 home folder menu expected x y w h
  for home in "$prefix"/drive_c/users/*; do
    [ "${home##*/}" != Public ] && break
  done
  folder=$home/AppData/Local/Programs/kestrav-unpacker
  menu="$home/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Распаковщик для Кестрав"

  step "setup: its first page"
  (trap - ERR; wine32 explorer "/desktop=$desktop,1024x768" "$setup" >"$work/setup-page.log" 2>&1) &
  wait_for dialog 60
  local wizard=$rect
  xdotool mousemove 1000 740
  shoot "$wizard" "$shots/setup-welcome.png"
  # Escape asks whether to cancel; Enter answers yes.
  xdotool key Escape
  within 30 eval 'ask rect dialog && [ -n "$answer" ] && [ "$answer" != "$wizard" ]' ||
    fail "Escape did not ask whether to cancel the setup"
  xdotool key Return
  within 30 gone dialog || fail "the setup did not end when cancelled"

  step "setup: a silent install"
  wine32 "$setup" /S || fail "the setup ended with status $?"
  local file
  for file in kestrav-unpacker.exe kvfs.exe README.ru.md LICENSE.txt uninstall.exe; do
    [ -f "$folder/$file" ] || fail "the setup did not install $file"
  done
  [ -f "$menu/Распаковщик для Кестрав.lnk" ] && [ -f "$menu/Удалить Распаковщик для Кестрав.lnk" ] ||
    fail "the Start menu shortcuts are not there: $(ls "$menu" 2>&1)"
  within 60 grep -qF 'Uninstall\\kestrav-unpacker]' "$prefix/user.reg" ||
    fail "no uninstall entry in the user's registry"
  echo "   installed: $(ls "$folder" | tr '\n' ' ')"

  step "setup: a .vfs file opened through its file type"
  rm -rf "$work/archives/Main"
  (trap - ERR; wine32 explorer "/desktop=$desktop,1024x768" start "$(windows_path "$work/archives/Main.vfs")" \
    >"$work/setup-start.log" 2>&1) &
  wait_for main 60
  expected=$(reference_log unpack-main)
  within 60 log_is "$expected" || fail "the log is not the 64-bit kvfs.exe's:"$'\n'"$answer"
  diff -r "$work/reference/unpack-main/tree" "$work/archives/Main" >/dev/null ||
    fail "the output tree differs from the 64-bit kvfs.exe's"
  shoot "$rect" "$shots/setup-double-click.png"
  read -r x y w h <<<"$rect"
  xdotool mousemove $((x + 300)) $((y + 40)) click 1
  xdotool key alt+F4
  within 30 gone main || fail "the main window is still there after Alt+F4"

  step "setup: a silent uninstall"
  wine32 "$folder/uninstall.exe" /S || fail "the uninstaller ended with status $?"
  # The uninstaller runs from a copy of itself, which goes on after it ends.
  within 60 eval '[ ! -e "$folder" ] && [ ! -e "$menu" ]' ||
    fail "the uninstaller left $(ls -d "$folder" "$menu" 2>/dev/null)"
  within 60 eval '! setup_keys >/dev/null' || fail "the uninstaller left keys:"$'\n'"$(setup_keys)"
}

guest_smoke() {
  local start
  start=$(date +%s)
  # Wine maps a program's file into memory; from 9p it gets wrong pages, so
  # the programs run from the emulated PC's own disk.
  rm -rf "$bin"
  mkdir -p "$bin/win32"
  cp "$KVFS_ROOT"/build/win32/bin/{kvfs.exe,kestrav-unpacker.exe,smoke_probe.exe,wcx_host.exe,kvfs.wcx} "$bin/win32/"
  if [ -d "$work/zip-bin" ]; then cp -r "$work/zip-bin" "$bin/zip"; fi
  cp -r "$work/setup" "$bin/setup"

  step "Xvfb, one Wine server and the probe for the whole run"
  Xvfb :0 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  export DISPLAY=:0
  within 10 xdotool getdisplaygeometry >/dev/null 2>&1 || fail "Xvfb did not start; see $work/xvfb.log"
  wineserver32 -p
  start_probe
  ask rect main
  gui_checks "$bin/win32" win32
  kvfs_checks "$bin/win32" win32
  plugin_checks "$bin/win32"
  if [ -d "$bin/zip" ]; then
    gui_checks "$bin/zip" zip
    kvfs_checks "$bin/zip" zip
  fi
  setup_checks "$(ls "$bin"/setup/*-setup.exe)"
  echo quit >&"${PROBE[1]}"
  echo "passed in $(elapsed "$start") on the emulated PC" >"$state/result"
}

if [ "${1:-}" = --guest ]; then
  guest_start
  case $2 in
    setup) guest_setup "$3" ;;
    smoke) guest_smoke ;;
  esac
  exit 0
fi

# ------------------------------------------------------------ on the host

host_packages() {
  local packages=(qemu-system-x86 debootstrap cpio kmod e2fsprogs imagemagick python3) missing=()
  for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    step "installing ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

# Debian's i386 kernel and static busybox; the kernel's modules stay beside
# it, only those the initramfs loads go into it.
kernel_packages() {
  [ -f "$state/kernel/vmlinuz" ] && return
  step "Debian's i386 kernel and busybox"
  local dir=$state/kernel kernel_package
  rm -rf "$dir"
  mkdir -p "$dir/debs"
  dpkg --print-foreign-architectures | grep -qx i386 || { dpkg --add-architecture i386 && apt-get update -qq; }
  kernel_package=$(apt-cache depends linux-image-686:i386 | sed -n 's/^ *Depends: \(linux-image-[^ ]*\)$/\1/p' | head -1)
  [ -n "$kernel_package" ] || fail "apt knows no linux-image-686:i386"
  (cd "$dir/debs" && apt-get download -qq "$kernel_package" busybox-static:i386 2>&1 | grep -v unsandboxed || true)
  dpkg-deb -x "$dir"/debs/linux-image-*.deb "$dir/tree"
  dpkg-deb -x "$dir"/debs/busybox-static_*.deb "$dir/tree"
  rm -rf "$dir/debs"
  local version
  version=$(ls "$dir/tree/lib/modules")
  /usr/sbin/depmod -b "$dir/tree" "$version"
  echo "$version" >"$dir/version"
  cp "$dir/tree/boot/vmlinuz-$version" "$dir/vmlinuz"
}

# The initramfs: the drivers of the emulated PC's disk, 9p and network, then
# the root from the disk, tmpfs on its /tmp and /run, the project and
# build/smoke32 over 9p at their own paths (inside those tmpfs when they lie
# under /tmp or /run), and this script as the system's first process. Its
# arguments come on the kernel's command line (kvfs.*=).
make_initramfs() {
  [ -f "$state/initramfs.gz" ] && [ "$state/initramfs.gz" -nt "$self" ] && return
  local dir=$state/kernel version module
  version=$(cat "$dir/version")
  rm -rf "$dir/initramfs"
  mkdir -p "$dir/initramfs/bin" "$dir/initramfs/modules"
  cp "$dir/tree/bin/busybox" "$dir/initramfs/bin/"
  for module in virtio_pci virtio_blk ext4 crc32c_generic 9p 9pnet_virtio virtio_net; do
    /usr/sbin/modprobe -d "$dir/tree" -S "$version" --show-depends "$module"
  done | awk '$1 == "insmod" && !seen[$2]++ { print $2 }' | while read -r module; do
    cp "$module" "$dir/initramfs/modules/"
    basename "$module"
  done >"$dir/initramfs/modules/order"
  cat >"$dir/initramfs/init" <<'EOF'
#!/bin/busybox sh
b=/bin/busybox
$b mkdir -p /proc /sys /dev /newroot
$b mount -t proc proc /proc
$b mount -t devtmpfs devtmpfs /dev
for module in $($b cat /modules/order); do $b insmod /modules/$module 2>/dev/null; done
for argument in $($b cat /proc/cmdline); do
  case $argument in
    kvfs.project=*) project=${argument#*=} ;;
    kvfs.state=*) state=${argument#*=} ;;
    kvfs.run=*) run=$($b echo "${argument#*=}" | $b tr , ' ') ;;
    kvfs.network=1) network=1 ;;
  esac
done
stop() { echo "initramfs: $*"; $b poweroff -f; }
tries=0
while [ ! -b /dev/vda ] && [ $tries -lt 300 ]; do $b sleep 0.1; tries=$((tries + 1)); done
$b mount -t ext4 /dev/vda /newroot || stop "no root file system on /dev/vda"
# The system's own tmpfs first: mounted later, one would hide a share that
# lies under it (a clone under /tmp).
for folder in /tmp /run; do $b mount -t tmpfs tmpfs "/newroot$folder" || stop "no tmpfs on $folder"; done
share() { $b mkdir -p "/newroot$2" && $b mount -t 9p -o "trans=virtio,version=9p2000.L,msize=262144,$3" "$1" "/newroot$2"; }
share project "$project" ro || stop "the project folder is not there"
share state "$state" rw || stop "build/smoke32 is not there"
if [ -n "$network" ]; then
  $b ip link set lo up
  $b ip link set eth0 up
  $b ip addr add 10.0.2.15/24 dev eth0
  $b ip route add default via 10.0.2.2
fi
$b mount --move /dev /newroot/dev
$b umount /proc
exec $b switch_root /newroot /bin/bash "$project/scripts/smoke-32bit.sh" --guest $run
EOF
  chmod +x "$dir/initramfs/init"
  (cd "$dir/initramfs" && find . | cpio -o -H newc --quiet | gzip -1 >"$state/initramfs.gz.new")
  mv "$state/initramfs.gz.new" "$state/initramfs.gz"
}

# The root: debootstrap's first stage here, written into an ext4 image; the
# emulated PC's first boot finishes it.
make_image() {
  [ -f "$state/image.done" ] && return
  step "i386 Debian root, first stage (debootstrap) and its disk image"
  local root=$state/root
  rm -rf "$root" "$image"
  debootstrap --arch=i386 --foreign --variant=minbase "$release" "$root" "$(mirror)" >"$state/debootstrap.log" 2>&1 ||
    fail "debootstrap failed; see $state/debootstrap.log"
  mke2fs -q -t ext4 -L kvfs-smoke -d "$root" "$image" 8G || fail "mke2fs failed"
  rm -rf "$root"
  touch "$state/image.done"
}

# boot MINUTES ARGUMENT...: one boot of the emulated PC running this script
# with --guest ARGUMENT...; its console goes to build/smoke32/console.log and
# its step lines to stdout. True when it leaves "passed" in the result file.
boot() {
  local minutes=$1 network=() snapshot=on status=0
  shift
  local run
  run=$(IFS=,; echo "$*")
  # The set-up fetches from the mirror and keeps what it wrote; a smoke run
  # has no network and leaves the disk as the set-up made it.
  if [ "$1" = setup ]; then
    network=(-netdev user,id=net -device virtio-net-pci,netdev=net,romfile=)
    snapshot=off
  fi
  rm -f "$state/result"
  # Two emulated processors, each on a host thread; core2duo: an i686 CPU
  # whose emulation is complete (with newer models' SMAP, qemu's emulated
  # iret faults in Wine's signal return).
  timeout $((minutes * 60)) qemu-system-i386 -accel tcg,thread=multi -cpu core2duo -smp 2 -m 2048 \
    -display none -serial stdio -monitor none -no-reboot \
    -kernel "$state/kernel/vmlinuz" -initrd "$state/initramfs.gz" \
    -append "console=ttyS0 quiet loglevel=3 panic=-1 kvfs.project=$KVFS_ROOT kvfs.state=$state kvfs.run=$run kvfs.network=${network:+1}" \
    -drive "file=$image,format=raw,if=virtio,snapshot=$snapshot" \
    -virtfs "local,path=$KVFS_ROOT,mount_tag=project,security_model=passthrough,readonly=on" \
    -virtfs "local,path=$state,mount_tag=state,security_model=passthrough" \
    -nic none "${network[@]}" </dev/null 2>&1 | sed -u 's/\r$//' | tee "$state/console.log" |
    grep --line-buffered -E '^(== smoke-32bit|   |initramfs:)' || status=$?
  [ "$(head -c 6 "$state/result" 2>/dev/null)" = passed ] && return 0
  if [ -s "$state/result" ]; then
    cat "$state/result" >&2
  else
    echo "smoke-32bit: the emulated PC ended without a verdict (timeout after $minutes min?); see $state/console.log" >&2
  fi
  return 1
}

setup() {
  mkdir -p "$state"
  host_packages
  kernel_packages
  make_initramfs
  make_image
  if [ ! -f "$state/setup.done" ]; then
    step "first boot of the emulated PC: Debian, Wine and the prefix"
    # A failed boot leaves the disk as it got: the next attempt goes on from
    # there (every step on the emulated PC can be done again); removing
    # build/smoke32 starts the set-up afresh.
    boot 90 setup "$(mirror)" || fail "the set-up on the emulated PC failed"
    touch "$state/setup.done"
  fi
}

source "$KVFS_ROOT/scripts/wine-env.sh"
if [ "$WINE_TEST_BUILD" = win32 ]; then
  echo "smoke-32bit: this machine runs 32-bit code, so ./test.sh already runs the 32-bit build under Wine"
  exit 0
fi
start=$(date +%s)
setup
echo "== smoke-32bit: set-up ready after $(elapsed "$start")"
[ "${1:-}" != --setup ] || exit 0

start=$(date +%s)
step "building the programs, the release zip and the archives"
KVFS_ROOT=$KVFS_ROOT "$KVFS_ROOT/scripts/build.sh" >/dev/null
cmake --build "$KVFS_ROOT/build/native" --target smoke_archives >/dev/null
cmake --build "$KVFS_ROOT/build/win32" --target smoke_probe wcx_host kvfs_plugin >/dev/null
rm -rf "$work" "$shots"
mkdir -p "$work/archives" "$shots"
"$KVFS_ROOT/build/native/bin/smoke_archives" "$work/archives"

step "the 64-bit kvfs.exe under wine64, for comparison"
wine_prefix_ready
for run in "${kvfs_runs[@]}"; do
  read -r name arguments <<<"$run"
  kvfs_run "$work/reference/$name" "$WINE" "$KVFS_ROOT/build/win64/bin/kvfs.exe" "$arguments"
done
kvfs_run "$work/reference/plugin-main" "$WINE" "$KVFS_ROOT/build/win64/bin/wcx_host.exe" \
  "$(windows_path "$KVFS_ROOT/build/win64/bin/kvfs.wcx64") Main.vfs @out"

# What the changes in place add: new files, a folder that becomes a chained
# block, and replacements.
mkdir -p "$work/sources/Оружие"
printf 'новый файл\r\n' >"$work/sources/новый.txt"
printf 'readme, replaced\r\n' >"$work/sources/README.TXT"
printf 'меч\r\n' >"$work/sources/Оружие/меч.x"
seq 1 20000 >"$work/sources/МОДЕЛЬ.X"
seq 7 3 3000 >"$work/sources/кольчуга.x"
for run in "${kvfs_edits[@]}"; do
  read -r name arguments <<<"$run"
  edit_run "$work/reference/edit-$name" "$WINE" "$KVFS_ROOT/build/win64/bin/kvfs.exe" "$arguments"
  kvfs_run "$work/reference/edit-$name/list" "$WINE" "$KVFS_ROOT/build/win64/bin/kvfs.exe" "list --json @archive"
done
for run in "${plugin_edits[@]}"; do
  read -r name arguments <<<"$run"
  edit_run "$work/reference/plugin-edit-$name" "$WINE" "$KVFS_ROOT/build/win64/bin/wcx_host.exe" \
    "$(windows_path "$KVFS_ROOT/build/win64/bin/kvfs.wcx64")" "$arguments"
done
# A comparison with a change that did not happen would prove nothing.
for reference in "$work"/reference/edit-* "$work"/reference/plugin-edit-*; do
  [ "$(cat "$reference/status")" = 0 ] && ! cmp -s "$reference/archive.vfs" "$work/archives/Edit.vfs" ||
    fail "the 64-bit change ${reference##*/} failed or changed nothing:"$'\n'"$(cat "$reference/stdout" "$reference/stderr")"
done

# The release zip's programs too, unless they are the very files of
# build/win32/bin; and the setup.
packages=$("$KVFS_ROOT/scripts/package.sh")
zip=$(grep -- '-win32\.zip$' <<<"$packages")
mkdir -p "$work/setup"
cp "$(grep 'setup\.exe$' <<<"$packages")" "$work/setup/"
python3 -m zipfile -e "$zip" "$work/zip"
zip_dir=$(dirname "$(find "$work/zip" -name kvfs.exe | head -1)")
[ -f "$zip_dir/kvfs.exe" ] && [ -f "$zip_dir/kestrav-unpacker.exe" ] || fail "$zip holds no kvfs.exe and kestrav-unpacker.exe"
if cmp -s "$zip_dir/kvfs.exe" "$KVFS_ROOT/build/win32/bin/kvfs.exe" &&
  cmp -s "$zip_dir/kestrav-unpacker.exe" "$KVFS_ROOT/build/win32/bin/kestrav-unpacker.exe"; then
  echo "== smoke-32bit: $zip holds the very files of build/win32/bin"
else
  mkdir -p "$work/zip-bin"
  cp "$zip_dir/kvfs.exe" "$zip_dir/kestrav-unpacker.exe" "$work/zip-bin/"
fi

step "the smoke run on the emulated PC"
boot_status=0
boot 60 smoke || boot_status=$?
for picture in "$shots"/*.xwd "$state"/failure.png.xwd; do
  [ -f "$picture" ] || continue
  target=${picture%.xwd}
  if [ -f "$target.rect" ]; then
    read -r x y w h <"$target.rect"
    convert "xwd:$picture" -crop "${w}x${h}+${x}+${y}" +repage "$target"
  else
    convert "xwd:$picture" "$target"
  fi
  rm -f "$picture" "$target.rect"
done
[ "$boot_status" = 0 ] || fail "see above; the emulated PC's console: $state/console.log"
echo "== smoke-32bit: $(cat "$state/result"); smoke run $(elapsed "$start") in all; screenshots in $shots"
