#!/usr/bin/env bash
# The real Linux HID stack as a test stage. Debian's own kernel boots under
# qemu (TCG, no KVM needed) from a small initramfs; in it zellora-uhid makes
# the virtual CP2112 a real uhid device, which the kernel's hid-cp2112
# driver, i2c-tools, sbs-battery and Zellora's hidapi path (ZELLORA_SIM
# unset) all reach. The cases (tests/kernel/guest.sh) run inside, their
# results come out on a second serial port, and tests/kernel/judge.sh holds
# them against the same runs on the simulator here. Always ends with
# "N passed, N failed" (a case without results counts as failed); exits
# non-zero on a failure or when the VM does not boot or does not finish in
# time.
#
#   scripts/kernel-check.sh [--repeat N] [BUILD-DIR]
#
# BUILD-DIR (default build/) is taken from the source tree's top or as an
# absolute path. --repeat N runs the unplug case N times in the one boot,
# each run judged on its own.
#
# Downloads (the kernel package, about 70 MB) are cached outside the source
# tree, in ${ZELLORA_KERNEL_CACHE:-~/.cache/zellora-kernel}.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

say() { echo "kernel-check: $*"; }
fail() { echo "kernel-check: $*" >&2; echo "0 passed, 1 failed"; exit 1; }

repeat=1
build=build
while [ $# -gt 0 ]; do
  case $1 in
    --repeat)
      [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || fail "--repeat takes a number of runs (1 or more)"
      repeat=$2
      shift 2
      ;;
    -*) fail "unknown option $1 (usage: scripts/kernel-check.sh [--repeat N] [BUILD-DIR])" ;;
    *) build=$1; shift ;;
  esac
done
case $build in /*) ;; *) build=$root/$build ;; esac
# Seconds for the whole VM run: the guest starts no case past this limit
# less the longest a case takes, so a slow guest gets longer; each further
# unplug run adds its own.
vm_timeout=${ZELLORA_KERNEL_TIMEOUT:-$((600 + 30 * (repeat - 1)))}

scripts/deps.sh --test

# The programs: Zellora, the uhid device, the bridge bench; and the list of
# gauge families the case lists begin with.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target zellora zellora-uhid zellora_bridge_bench \
  zellora_families >/dev/null

# Root rights only to refresh the package lists, through sudo when it is
# there.
as_root=()
can_root=1
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null; then as_root=(sudo); else can_root=0; fi
fi

# --- Debian's kernel -----------------------------------------------------------
. scripts/kernel-image.sh
modules=(hid.ko hid-cp2112.ko uhid.ko i2c-dev.ko sbs-battery.ko)  # loaded in this order
kernel_image "${modules[@]}"
pkg=linux-image-$(basename "$kernel")

# --- The initramfs ---------------------------------------------------------------
work=$build/kernel-check
rm -rf "$work" && mkdir -p "$work/root" "$work/out"
r=$work/root
mkdir -p "$r"/{bin,sbin,dev,proc,sys,tmp,out,etc,modules,cases,opt/zellora,usr/sbin}
initramfs_base "$r"
# A program with the shared libraries it needs, at their own paths.
add_program() {
  local src=$1 dest=$2
  mkdir -p "$(dirname "$r$dest")"
  cp "$src" "$r$dest"
  ldd "$src" 2>/dev/null | awk '/=> \// { print $3 } /^\t\/.*ld-linux/ { print $1 }' | while read -r lib; do
    [ -e "$r$lib" ] && continue
    mkdir -p "$(dirname "$r$lib")"
    cp -L "$lib" "$r$lib"
  done
}
for tool in i2cget i2cdump; do add_program "/usr/sbin/$tool" "/usr/sbin/$tool"; done
add_program "$build/zellora" /opt/zellora/zellora
add_program "$build/zellora_bridge_bench" /opt/zellora/zellora_bridge_bench
cp "$build/zellora-uhid" "$r/opt/zellora/zellora-uhid"
for m in "${modules[@]}"; do cp "$kernel/$m" "$r/modules/$m"; done
cp tests/kernel/guest.sh "$r/init"
chmod +x "$r/init"
cp tests/kernel/cases/* tests/scenarios/bq20z_sealed.scn tests/scenarios/bq20z_bootrom.scn "$r/cases/"
for list in sbs.list zellora.list bus.list; do
  tests/kernel/cases.sh "$build" "$list" >"$r/cases/$list" || fail "the cases of $list could not be listed"
done
printf 'root:x:0:0:root:/:/bin/sh\ntech:x:1000:1000:technician:/tmp:/bin/sh\n' >"$r/etc/passwd"
printf 'root:x:0:\ntech:x:1000:\n' >"$r/etc/group"
(cd "$r" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initramfs.gz"

# --- The run -------------------------------------------------------------------
# Results come out on the second serial port as base64 between two marker
# lines; the console (first port) is kept in console.log.
bios=()
[ -f /usr/share/qemu/qboot.rom ] && bios=(-bios /usr/share/qemu/qboot.rom)
say "booting $pkg under qemu (TCG), at most ${vm_timeout} s"
start=$(date +%s)
set +e
timeout --kill-after=10 "$vm_timeout" qemu-system-x86_64 -machine accel=tcg -cpu max -smp 1 -m 512 \
  "${bios[@]}" -kernel "$kernel/vmlinux" -initrd "$work/initramfs.gz" \
  -append "console=ttyS0 quiet panic=-1 zellora.limit=$vm_timeout zellora.repeat=$repeat" -vga none -nographic -no-reboot -nodefaults \
  -serial "file:$work/console.log" -serial "file:$work/results.txt" \
  </dev/null >"$work/qemu.log" 2>&1
status=$?
set -e
say "the VM ran $(($(date +%s) - start)) s"
# The case the guest last started (it logs each on the console).
last_case() { sed -n 's/^guest: case \([^ ]*\) .*/\1/p' "$work/console.log" 2>/dev/null | tail -n 1; }
if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
  tail -n 30 "$work/console.log" >&2 || true
  fail "the VM did not finish within ${vm_timeout} s, in case $(last_case) (console: $work/console.log)"
fi
if ! grep -q '^==ZELLORA-RESULTS-BEGIN==' "$work/results.txt" 2>/dev/null; then
  cat "$work/qemu.log" >&2 || true
  tail -n 30 "$work/console.log" >&2 || true
  fail "the VM did not boot to the cases (qemu exit $status; console: $work/console.log)"
fi
if ! grep -q '^==ZELLORA-RESULTS-END==' "$work/results.txt"; then
  tail -n 30 "$work/console.log" >&2 || true
  fail "the VM stopped before its results were complete, in case $(last_case) (console: $work/console.log)"
fi
# What could be unpacked is judged; the judge counts every case whose
# results are missing as failed.
if ! sed -n '/^==ZELLORA-RESULTS-BEGIN==/,/^==ZELLORA-RESULTS-END==/p' "$work/results.txt" | sed '1d;$d' |
  tr -d '\r' | base64 -d | tar -xz -C "$work/out"; then
  say "the results could not all be unpacked ($work/results.txt)" >&2
fi

tests/kernel/judge.sh "$build" "$work/out"
