#!/usr/bin/env bash
# Smoke test of the shipped 32-bit Windows programs (build/win32/bin, and the
# release zip when one has been built) on a machine whose kernel refuses
# 32-bit code: they run under Debian's 32-bit Wine in an i386 Debian root,
# whose programs a static qemu-i386 executes.
#
# Set-up, once, under build/smoke32 (reused while present; about 20 minutes):
# - qemu-i386, built static from Debian's own qemu source package with
#   scripts/qemu-i386-signal-trapno.patch (Debian's build reports trapno -1 in
#   the signal frame, and Wine's fault handling gives up on that);
# - an i386 Debian root (debootstrap) with wine32, Wine's fonts and the
#   Russian locale, and a 32-bit Wine prefix in it with those fonts.
# Everything emulated runs in a private user, mount and pid namespace, where
# qemu-i386 is registered with binfmt_misc: never for the whole machine,
# whose scripts would then take the 32-bit Wine as usable.
#
# The smoke run, with one Wine server kept running:
# - kvfs.exe --version, unpack and list --json of archives written by
#   smoke_archives; output tree, log, messages and exit status must equal
#   those of the 64-bit kvfs.exe under wine64;
# - kestrav-unpacker.exe on Xvfb: a run through the
#   file-open dialog, a run that ends with the error box, the About window,
#   Alt+F4; screenshots in build/smoke32/shots. The windows are found and the
#   log read by smoke_probe.exe, started once in the same Wine.
#
# Every wait is multiplied by KVFS_WAIT_SCALE (default 20: emulated Wine is
# about that much slower than Wine). Heavy steps run under `nice -n 10`.
#
# Usage: scripts/smoke-32bit.sh [--setup]   (--setup: only the set-up)
set -eEuo pipefail
KVFS_ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$KVFS_ROOT/scripts/screen.sh"
self=$KVFS_ROOT/scripts/smoke-32bit.sh
state=$KVFS_ROOT/build/smoke32
root=$state/root
qemu=$state/qemu-i386
work=$state/work
shots=$state/shots
scale=${KVFS_WAIT_SCALE:-20}
desktop=Default  # the desktop the programs run in
prefix=/kvfs/prefix  # inside the root
release=$(. /etc/os-release && echo "$VERSION_CODENAME")

step_name=
step() {
  step_name=$*
  echo "== smoke-32bit: $*"
}
fail() {
  echo "smoke-32bit: FAILED in step \"$step_name\": $*" >&2
  if [ -n "${DISPLAY:-}" ]; then import -window root "$state/failure.png" 2>/dev/null || true; fi
  exit 1
}
trap 'echo "smoke-32bit: FAILED in step \"$step_name\" (line $LINENO: $BASH_COMMAND)" >&2' ERR
elapsed() { local s=$(($(date +%s) - $1)); printf '%dm%02ds' $((s / 60)) $((s % 60)); }
heavy() { nice -n 10 "$@"; }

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
# kvfs_run FOLDER COMMAND... ARGUMENTS: runs COMMAND with the run's ARGUMENTS
# and keeps its stdout, stderr, exit status and output tree in FOLDER.
kvfs_run() {
  local folder=$1 arguments=${*: -1} word status=0
  local command=("${@:2:$#-2}") args=()
  for word in $arguments; do
    case $word in
      @out) args+=("$(windows_path "$work/out")") ;;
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

# ---------------------------------------------------------------- set-up

host_packages() {
  local packages=(debootstrap dpkg-dev patch libglib2.0-dev zlib1g-dev pkg-config ninja-build meson python3
                  xvfb xauth xdotool imagemagick) missing=()
  for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    step "installing ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

build_qemu() {
  [ -x "$qemu" ] && return
  step "qemu-i386 from Debian's qemu source package (static, trapno fixed)"
  local dir=$state/qemu
  rm -rf "$dir"
  mkdir -p "$dir/apt/lists/partial" "$dir/apt/parts" "$dir/apt/cache/archives/partial"
  # A private apt state holding only the source index: the machine's own stays untouched.
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $(mirror) $release main" \
    >"$dir/apt/sources.list"
  local apt=(apt-get -qq -o "Dir::Etc::SourceList=$dir/apt/sources.list" -o "Dir::Etc::SourceParts=$dir/apt/parts"
             -o "Dir::State::Lists=$dir/apt/lists" -o "Dir::Cache=$dir/apt/cache" -o APT::Sandbox::User=root)
  "${apt[@]}" update
  (cd "$dir" && "${apt[@]}" source --download-only qemu)
  heavy dpkg-source -q -x "$dir"/qemu_*.dsc "$dir/src" >/dev/null 2>&1
  patch -s -d "$dir/src" -p1 <"$KVFS_ROOT/scripts/qemu-i386-signal-trapno.patch"
  mkdir "$dir/build"
  (cd "$dir/build" &&
    heavy ../src/configure --static --target-list=i386-linux-user --without-default-features \
      --disable-system --disable-tools --disable-docs --disable-debug-info --disable-werror \
      --disable-plugins --meson=meson >../configure.log 2>&1 ||
    fail "qemu's configure failed; see $dir/configure.log")
  heavy ninja -C "$dir/build" -j2 qemu-i386 >"$dir/build.log" 2>&1 || fail "qemu's build failed; see $dir/build.log"
  cp "$dir/build/qemu-i386" "$qemu.new"
  mv "$qemu.new" "$qemu"
}

debootstrap_first_stage() {
  [ -f "$state/stage1.done" ] && return
  step "i386 Debian root, first stage (debootstrap)"
  rm -rf "$root"
  heavy debootstrap --arch=i386 --foreign --variant=minbase "$release" "$root" "$(mirror)" >"$state/debootstrap.log" 2>&1 ||
    fail "debootstrap failed; see $state/debootstrap.log"
  touch "$state/stage1.done"
}

# Runs `self --inside ARGS` in a private user, mount and pid namespace. The
# user namespace maps the first 65536 ids to themselves, so that dpkg and apt
# inside the root can give files to their system users.
in_namespace() {
  local fifo=$state/namespace.fifo pid
  rm -f "$fifo"
  mkfifo "$fifo"
  unshare --user --mount --pid --fork --mount-proc --kill-child \
    bash -c 'read -r _ <"$0"; exec "$@"' "$fifo" "$self" --inside "$@" &
  pid=$!
  # The namespace's first process ignores the signals of an interrupt (as
  # any pid 1 does); SIGKILL ends it and so everything inside.
  trap 'kill -KILL $(cat "/proc/$pid/task/$pid/children" 2>/dev/null) 2>/dev/null || true' EXIT
  trap 'exit 130' INT TERM
  while [ "$(readlink "/proc/$pid/ns/user")" = "$(readlink /proc/self/ns/user)" ]; do sleep 0.05; done
  echo "0 0 65536" >"/proc/$pid/uid_map"
  echo "0 0 65536" >"/proc/$pid/gid_map"
  echo go >"$fifo"
  rm -f "$fifo"
  wait "$pid" || exit
}

# --------------------------------------------- inside the private namespace

# qemu-i386 runs the root's programs; F opens it now, so it need not be in the root.
register_qemu() {
  mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  local magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  local mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  echo ":kvfs-i386:M::$magic:$mask:$qemu:F" >/proc/sys/fs/binfmt_misc/register
}

# Host folders seen at the same path inside the root, so that one Z:\ path
# names the same file on both sides.
bind_into_root() {
  local folder=$1
  mkdir -p "$root$folder"
  mount --bind "$folder" "$root$folder"
}

mount_root() {
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
}

in_root() { nice -n 10 env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive chroot "$root" "$@"; }

# Windows programs under the root's 32-bit Wine, in the project's Wine
# settings: the Russian locale on the command line. Neither a debugger for a
# crash nor the menu builder at start: under emulation each takes minutes.
wine32_command=(env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin DISPLAY="${DISPLAY:-}" XAUTHORITY="${XAUTHORITY:-}"
                WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=,winedbg.exe=d,winemenubuilder.exe=d"
                LC_ALL=ru_RU.UTF-8 chroot "$root" /usr/lib/wine/wine)
wine32() { nice -n 10 "${wine32_command[@]}" "$@"; }
wineserver32() {
  nice -n 10 env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin WINEPREFIX=$prefix LC_ALL=ru_RU.UTF-8 \
    chroot "$root" /usr/lib/wine/wineserver32 "$@"
}

root_second_stage() {
  [ -f "$state/stage2.done" ] && return
  step "i386 Debian root, second stage (emulated)"
  # container=lxc: device nodes cannot be made in a user namespace; the first stage made them.
  container=lxc heavy chroot "$root" /debootstrap/debootstrap --second-stage >"$state/second-stage.log" 2>&1 ||
    fail "the second stage failed; see $state/second-stage.log and $root/debootstrap/debootstrap.log"
  touch "$state/stage2.done"
}

root_wine() {
  [ -f "$state/wine.done" ] && return
  step "Wine, its fonts and the Russian locale in the root (emulated)"
  echo "deb $(mirror) $release main" >"$root/etc/apt/sources.list"
  {
    in_root apt-get update -qq &&
      in_root apt-get install -y -qq --no-install-recommends wine wine32 fonts-wine locales &&
      echo "ru_RU.UTF-8 UTF-8" >"$root/etc/locale.gen" &&
      in_root locale-gen
  } >"$state/wine-install.log" 2>&1 || fail "installing Wine in the root failed; see $state/wine-install.log"
  touch "$state/wine.done"
}

root_prefix() {
  [ -f "$state/prefix.done" ] && return
  step "32-bit Wine prefix (first Wine start, emulated)"
  rm -rf "${root:?}$prefix"
  mkdir -p "$root$prefix"
  wine32 wineboot -i >"$state/wineboot.log" 2>&1 || true
  wineserver32 -w || true
  [ -f "$root$prefix/system.reg" ] || fail "wineboot made no prefix; see $state/wineboot.log"
  # This Wine looks for its own fonts only in the prefix.
  cp "$root"/usr/share/wine/fonts/* "$root$prefix/drive_c/windows/Fonts/"
  touch "$state/prefix.done"
}

# Polls COMMAND... for up to SECONDS × KVFS_WAIT_SCALE; true once it succeeds.
within() {
  local deadline=$(($(date +%s) + $1 * scale))
  shift
  until "$@"; do
    [ "$(date +%s)" -lt "$deadline" ] || return 1
    sleep 1
  done
}


# The 32-bit kvfs.exe of BIN against the 64-bit one's results in $work/reference.
kvfs_checks() {
  local bin=$1 label=$2 run name arguments
  for run in "${kvfs_runs[@]}"; do
    read -r name arguments <<<"$run"
    step "$label: kvfs.exe $arguments"
    local ref=$work/reference/$name emu=$work/$label/$name
    kvfs_run "$emu" nice -n 10 timeout $((60 * scale)) "${wine32_command[@]}" "$bin/kvfs.exe" "$arguments"
    [ "$(cat "$emu/status")" != 124 ] || fail "kvfs.exe did not end within $((60 * scale)) s"
    local part
    for part in status stdout stderr; do
      cmp -s "$ref/$part" "$emu/$part" ||
        fail "$part differs from the 64-bit kvfs.exe's:"$'\n'"$(diff "$ref/$part" "$emu/$part" | head -20)"
    done
    if [ -d "$ref/tree" ] || [ -d "$emu/tree" ]; then
      diff -r "$ref/tree" "$emu/tree" >/dev/null 2>&1 ||
        fail "the output tree differs from the 64-bit kvfs.exe's:"$'\n'"$(diff -r "$ref/tree" "$emu/tree" 2>&1 | head -20)"
    fi
    echo "   same as 64-bit: exit status $(cat "$emu/status"), $(wc -l <"$emu/stdout") lines out, $(wc -l <"$emu/stderr") lines err"
  done
}

# The long-lived smoke_probe.exe: `ask COMMAND` sets `answer` to its reply.
start_probe() {
  coproc PROBE { wine32 "$KVFS_ROOT/build/win32/bin/smoke_probe.exe" "$desktop" 2>/dev/null; }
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

gui_checks() {
  local bin=$1 label=$2 program_pid
  mkdir -p "$shots"
  rm -rf "$work/archives/Main" "$work/archives/Refused"
  step "$label: kestrav-unpacker.exe starts"
  # Straight on the X server: Wine's virtual desktop (explorer /desktop), as
  # scripts/e2e-windows.sh uses, crashes under emulation. So the windows have
  # no frames here.
  # Its end is judged by its windows; its messages (a crash) go to the log.
  (trap - ERR; wine32 "$bin/kestrav-unpacker.exe" >"$work/$label-program.log" 2>&1) &
  program_pid=$!
  wait_for main 30
  shoot "$rect" "$shots/$label-start.png"

  step "$label: a run through the file-open dialog"
  local expected
  expected=$(tr -d '\r' <"$work/reference/unpack-main/stdout")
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
  rect=$answer
  local box=$rect
  ask text box
  echo "   the error box says: $answer"
  [ -n "$answer" ] || fail "the error box has no text"
  expected=$(tr -d '\r' <"$work/reference/unpack-refused/stdout")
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
  xdotool mousemove $((x + 300)) $((y + 20)) click 1
  xdotool key alt+F4
  within 30 gone main || fail "the main window is still there after Alt+F4"
  kill "$program_pid" 2>/dev/null || true
}

# The release zip's programs, when one has been built and they are not the
# very files already run: sets zip_bin to their folder, or leaves it empty.
release_bin() {
  local zip dir
  zip_bin=
  zip=$(find "$KVFS_ROOT/build" -path "$state" -prune -o -name 'kestrav-unpacker-*-win32.zip' -print | sort | tail -1)
  if [ -z "$zip" ]; then
    echo "== smoke-32bit: no release zip has been built (scripts/package.sh): only build/win32/bin was run"
    return
  fi
  rm -rf "$work/zip"
  python3 -m zipfile -e "$zip" "$work/zip"
  dir=$(dirname "$(find "$work/zip" -name kvfs.exe | head -1)")
  [ -f "$dir/kvfs.exe" ] && [ -f "$dir/kestrav-unpacker.exe" ] || fail "$zip holds no kvfs.exe and kestrav-unpacker.exe"
  if cmp -s "$dir/kvfs.exe" "$KVFS_ROOT/build/win32/bin/kvfs.exe" &&
    cmp -s "$dir/kestrav-unpacker.exe" "$KVFS_ROOT/build/win32/bin/kestrav-unpacker.exe"; then
    echo "== smoke-32bit: $zip holds the very files of build/win32/bin, run above"
    return
  fi
  zip_bin=$dir
}

# --inside setup: the root and the prefix. --inside smoke: the smoke run.
inside() {
  register_qemu
  mount_root
  if [ "$1" = setup ]; then
    root_second_stage
    root_wine
    root_prefix
    return
  fi
  bind_into_root "$KVFS_ROOT/build/win32/bin"
  bind_into_root "$work"
  bind_into_root "$(dirname "$XAUTHORITY")"
  mkdir -p "$root/tmp/.X11-unix"
  mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"

  local start
  start=$(date +%s)
  # One Wine server, and the probe as a program that lives through the whole
  # run: while one does, the session's start-up (wineboot, services) is not
  # done again for every program.
  step "one Wine server and the probe for the whole run"
  wineserver32 -p
  start_probe
  ask rect main
  gui_checks "$KVFS_ROOT/build/win32/bin" win32
  kvfs_checks "$KVFS_ROOT/build/win32/bin" win32
  release_bin
  if [ -n "$zip_bin" ]; then
    gui_checks "$zip_bin" zip
    kvfs_checks "$zip_bin" zip
  fi
  ask quit >/dev/null 2>&1 || true
  echo "== smoke-32bit: passed; smoke run $(elapsed "$start"); screenshots in $shots"
}

if [ "${1:-}" = --inside ]; then
  shift
  inside "$@"
  exit
fi

# ------------------------------------------------------------ on the host

if [ -z "${KVFS_SMOKE_DISPLAY:-}" ]; then
  source "$KVFS_ROOT/scripts/wine-env.sh"
  if [ "$WINE_TEST_BUILD" = win32 ]; then
    echo "smoke-32bit: this machine runs 32-bit code, so ./test.sh already runs the 32-bit build under Wine"
    exit 0
  fi
  start=$(date +%s)
  mkdir -p "$state"
  host_packages
  build_qemu
  debootstrap_first_stage
  in_namespace setup
  echo "== smoke-32bit: set-up ready after $(elapsed "$start")"
  [ "${1:-}" != --setup ] || exit 0

  step "building the programs and the archives"
  KVFS_ROOT=$KVFS_ROOT "$KVFS_ROOT/scripts/build.sh" >/dev/null
  cmake --build "$KVFS_ROOT/build/native" --target smoke_archives >/dev/null
  cmake --build "$KVFS_ROOT/build/win32" --target smoke_probe >/dev/null
  rm -rf "$work"
  mkdir -p "$work/archives"
  "$KVFS_ROOT/build/native/bin/smoke_archives" "$work/archives"

  step "the 64-bit kvfs.exe under wine64, for comparison"
  wine_prefix_ready
  for run in "${kvfs_runs[@]}"; do
    read -r name arguments <<<"$run"
    kvfs_run "$work/reference/$name" "$WINE_LOADER" "$KVFS_ROOT/build/win64/bin/kvfs.exe" "$arguments"
  done
  wineserver -k 2>/dev/null || true
  KVFS_SMOKE_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1024x768x24" "$self"
fi
in_namespace smoke
