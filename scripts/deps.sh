#!/usr/bin/env bash
# Installs the Debian packages Zellora needs, only those that are missing.
# Without arguments: what building and running the program needs. With
# --test: also what the test stages need. Runs as root, or through sudo.
set -euo pipefail

# Building and running the program.
packages=(build-essential cmake pkg-config libhidapi-dev nlohmann-json3-dev libi2c-dev nettle-dev)

if [ "${1:-}" = "--test" ]; then
  # The test suite and the sanitizer build.
  packages+=(googletest libgtest-dev)
  # The kernel stage's judge reads Zellora's JSON documents.
  packages+=(jq)
  # The manual pages' lint: man --warnings (groff) and lexgrog.
  packages+=(man-db groff-base)
  # The libFuzzer targets: clang and its run-time (whatever version the
  # release ships, found through the libclang-rt-dev package).
  packages+=(clang libclang-rt-dev)
  # The kernel stage (scripts/kernel-check.sh): qemu with its qboot BIOS, a
  # static busybox for the VM's initramfs, i2c-tools, cpio and xz to build
  # it and to unpack Debian's kernel package.
  packages+=(qemu-system-x86 busybox-static i2c-tools cpio xz-utils)
  # The watch's chart is opened in a real browser (headless Chromium), its
  # screenshot read with libpng; xmllint checks it is well-formed XML.
  packages+=(chromium libpng-dev libxml2-utils)
  # The Windows stage: the mingw-w64 cross compiler (its posix-threads
  # variant) and wine to run what it builds.
  packages+=(g++-mingw-w64-x86-64-posix wine wine64)
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg -s "$p" 2>/dev/null || true)
  if [[ $status != *"Status: install ok installed"* ]]; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
  else
    echo "deps.sh: missing packages: ${missing[*]}" >&2
    echo "deps.sh: not root and no sudo; install them as root first" >&2
    exit 1
  fi
fi

echo "deps.sh: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update </dev/null
"${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
