#!/usr/bin/env bash
# zellora.exe against a device: the kernel stage's VM (Debian's kernel under
# qemu, TCG) boots with this machine's root shared read-only over 9p and
# runs wine from it, with a wine prefix made here (cached outside the source
# tree, laid under a throw-away overlay in the VM). zellora-uhid makes the
# virtual CP2112 a real uhid device; wine's HID stack (winebus on hidraw,
# hidclass, hid.dll, SetupAPI) hands it to zellora.exe's Windows HID
# transport. The cases (tests/windows-device/guest.sh) write their results
# into the build folder through a second, writable share, and
# tests/windows-device/judge.sh holds them against the Linux program's same
# runs on the simulator. Ends with "N passed, N failed"; exits non-zero on a
# failure or when the VM does not boot or does not finish in time.
#
#   scripts/windows-device-check.sh [BUILD-DIR [WINDOWS-BUILD-DIR]]
#                                   (default build/ and build-windows/)
# ZELLORA_WINDOWS_DEVICE_CASES=FILE runs the cases of another list (the
# form of tests/windows-device/cases.list); ZELLORA_WINDOWS_DEVICE_WINEDEBUG
# sets WINEDEBUG for wine's services in the VM (their log: wine.log).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}
winbuild=${2:-build-windows}
vm_timeout=${ZELLORA_WINDOWS_DEVICE_TIMEOUT:-480}  # seconds for the whole VM run (190 s seen on a busy machine)

say() { echo "windows-device-check: $*"; }
fail() { echo "windows-device-check: $*" >&2; echo "0 passed, 1 failed"; exit 1; }

scripts/deps.sh --test

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

# --- The programs: the Linux one and the device side, and zellora.exe ----------
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j2 --target zellora zellora-uhid >/dev/null
if [ ! -f "$winbuild/CMakeCache.txt" ]; then
  cmake -S . -B "$winbuild" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$winbuild" -j2 --target zellora zellora_device_watch >/dev/null

# --- Debian's kernel, with virtio, 9p and overlayfs as modules ---------------------
. scripts/kernel-image.sh
# Loaded in this order (the package has no modules.dep a busybox init could use).
modules=(virtio_ring.ko virtio.ko virtio_pci_modern_dev.ko virtio_pci_legacy_dev.ko virtio_pci.ko
  9pnet.ko 9pnet_virtio.ko netfs.ko fscache.ko 9p.ko overlay.ko hid.ko uhid.ko hid-generic.ko)
kernel_image "${modules[@]}"

# --- The wine prefix ------------------------------------------------------------------
# Made once per wine version and user with wineboot, then winebus set up for
# hidraw without udevd: no SDL bus (without the library it fails, and the
# hidraw bus never starts), no input devices, and inotify on /dev instead of
# udev's events, so that a device that goes while wine runs is seen.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml="  # no .NET or browser engine to install
wine=$(command -v wine || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
wine_cache=${ZELLORA_WINE_CACHE:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/zellora-wine}
wine_version=$("$wine" --version 2>/dev/null | head -n 1 | tr -c 'A-Za-z0-9.\n-' _)
prefix=$wine_cache/prefix-$wine_version-uid$(id -u)
if [ ! -f "$prefix/.complete" ]; then
  say "making the wine prefix $prefix"
  mkdir -p "$wine_cache"
  rm -rf "$prefix.new"
  mkdir "$prefix.new"
  (
    export WINEPREFIX=$prefix.new
    "$wine" wineboot --init </dev/null >/dev/null 2>&1
    key='HKLM\System\CurrentControlSet\Services\winebus'
    "$wine" reg add "$key" /v "Enable SDL" /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1
    "$wine" reg add "$key" /v DisableInput /t REG_DWORD /d 1 /f </dev/null >/dev/null 2>&1
    "$wine" reg add "$key" /v DisableUdevd /t REG_DWORD /d 1 /f </dev/null >/dev/null 2>&1
    "$wineserver" -w
  )
  grep -q '"DisableUdevd"=dword:00000001' "$prefix.new/system.reg" || fail "could not set up winebus in the new prefix"
  rm -rf "$prefix"
  mv "$prefix.new" "$prefix"
  touch "$prefix/.complete"
fi

# --- The initramfs: busybox, the modules, the init --------------------------------------
work=$root/$winbuild/device-check
rm -rf "$work" && mkdir -p "$work/root" "$work/out"
r=$work/root
initramfs_base "$r"
mkdir -p "$r"/{dev,proc,sys,host,modules,etc}
for m in "${modules[@]}"; do cp "$kernel/$m" "$r/modules/$m"; done
printf '%s\n' "${modules[@]}" >"$r/modules/order"
cp tests/windows-device/init.sh "$r/init"
chmod +x "$r/init"
# The cases as they are now (a change made while the VM runs stays out of
# it), and what the guest needs to know, all paths of this machine.
cp tests/windows-device/guest.sh "$work/"
cp "${ZELLORA_WINDOWS_DEVICE_CASES:-tests/windows-device/cases.list}" "$work/cases.list"
cat >"$r/etc/stage.conf" <<EOF
WORK='$work'
PREFIX='$prefix'
GUEST='$work/guest.sh'
CASES='$work/cases.list'
SCENARIOS='$root/tests/windows-device'
ZELLORA_EXE='$root/$winbuild/zellora.exe'
UHID='$root/$build/zellora-uhid'
DEVICE_WATCH='$root/$winbuild/zellora_device_watch.exe'
DEADLINE=$((vm_timeout - 30))
GUEST_WINEDEBUG='${ZELLORA_WINDOWS_DEVICE_WINEDEBUG:-}'
RESTART_WINE='${ZELLORA_WINDOWS_DEVICE_RESTART_WINE:-}'
RUN_UID=$(id -u)
RUN_GID=$(id -g)
EOF
(cd "$r" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initramfs.gz"

# --- The run ------------------------------------------------------------------------
# -cpu max without SMAP: under TCG, SMAP faults the guest kernel on every
# wine process. multidevs=remap keeps inode numbers of this machine's several
# file systems (its /proc and /sys among them) apart.
bios=()
[ -f /usr/share/qemu/qboot.rom ] && bios=(-bios /usr/share/qemu/qboot.rom)
say "booting $(basename "$kernel") under qemu (TCG) with wine, at most ${vm_timeout} s"
start=$(date +%s)
set +e
timeout --kill-after=10 "$vm_timeout" qemu-system-x86_64 -machine accel=tcg -cpu max,-smap -smp 1 -m 2048 \
  "${bios[@]}" -kernel "$kernel/vmlinux" -initrd "$work/initramfs.gz" \
  -append "console=ttyS0 quiet panic=-1" -vga none -nographic -no-reboot -nodefaults \
  -virtfs local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap \
  -virtfs "local,path=$work/out,mount_tag=out,security_model=none" \
  -serial "file:$work/console.log" </dev/null >"$work/qemu.log" 2>&1
status=$?
set -e
say "the VM ran $(($(date +%s) - start)) s"
if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
  tail -n 30 "$work/console.log" >&2 || true
  fail "the VM did not finish within ${vm_timeout} s (console: $work/console.log)"
fi
if [ ! -f "$work/out/started" ]; then
  cat "$work/qemu.log" >&2 || true
  tail -n 30 "$work/console.log" >&2 || true
  fail "the VM did not boot to the cases (qemu exit $status; console: $work/console.log)"
fi
if [ ! -f "$work/out/finished" ]; then
  tail -n 30 "$work/console.log" >&2 || true
  fail "the VM stopped before its cases were done (console: $work/console.log, guest: $work/out/guest.log)"
fi

tests/windows-device/judge.sh "$build" "$work/out" "$work/cases.list"
