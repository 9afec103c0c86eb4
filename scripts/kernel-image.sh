# Debian's kernel for the VM stages (scripts/kernel-check.sh,
# scripts/windows-device-check.sh), sourced by them after they define
# say, fail, as_root and can_root (0: neither root nor sudo). The versioned image package is the one
# linux-image-amd64 depends on; not installed (that would pull in udev and
# initramfs-tools), only downloaded and unpacked, into a cache outside the
# source tree: ${ZELLORA_KERNEL_CACHE:-~/.cache/zellora-kernel}.
#
#   kernel_image MODULE.ko...   sets kernel to the folder that holds vmlinux
#                               and the modules named, uncompressed
#   initramfs_base DIR          a busybox root in DIR: /bin with every applet

kernel_image() {
  local cache=${ZELLORA_KERNEL_CACHE:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/zellora-kernel}
  mkdir -p "$cache"
  # The two VM stages run side by side: one downloads and unpacks while the
  # other waits for it.
  local lock
  exec {lock}>"$cache/.lock"
  flock "$lock"
  kernel_image_in "$cache" "$@"
  exec {lock}>&-
}

kernel_image_in() {
  local cache=$1
  shift
  local pkg deb
  pkg=$(kernel_image_package)
  if [ -z "$pkg" ]; then
    if [ "${can_root:-1}" -eq 0 ]; then
      say "not root and no sudo: the package lists are not refreshed"
    else
      "${as_root[@]}" apt-get update </dev/null >/dev/null || true
      pkg=$(kernel_image_package)
    fi
  fi
  if [ -z "$pkg" ]; then
    # No package lists: take the newest kernel downloaded before, if any.
    deb=$(ls -1 "$cache"/linux-image-*_amd64.deb 2>/dev/null | sort -V | tail -n 1 || true)
    [ -n "$deb" ] || fail "cannot resolve linux-image-amd64's kernel package (apt-cache) and none is cached in $cache"
    pkg=$(basename "$deb" | cut -d_ -f1)
  fi
  deb=$(ls -1 "$cache/${pkg}"_*_amd64.deb 2>/dev/null | sort -V | tail -n 1 || true)
  if [ -z "$deb" ]; then
    say "downloading $pkg into $cache"
    (cd "$cache" && apt-get download "$pkg" </dev/null 2>&1 | grep -v 'unsandboxed' || true)
    deb=$(ls -1 "$cache/${pkg}"_*_amd64.deb 2>/dev/null | sort -V | tail -n 1 || true)
    [ -n "$deb" ] || fail "apt-get download $pkg failed"
  fi

  kernel=$cache/${pkg#linux-image-}
  # What is missing is unpacked aside and moved into place, so that a stage
  # running at the same time never sees half a file.
  local missing=() m
  for m in "$@"; do [ -f "$kernel/$m" ] || missing+=("$m"); done
  local need_vmlinux=
  [ -f "$kernel/vmlinux" ] && [ -f "$kernel/.complete" ] || need_vmlinux=1
  [ -n "$need_vmlinux" ] || [ "${#missing[@]}" -gt 0 ] || return 0
  say "unpacking $(basename "$deb")"
  mkdir -p "$kernel"
  local unpacked
  unpacked=$(mktemp -d "$kernel/unpacked.XXXXXX")
  local patterns=()
  [ -z "$need_vmlinux" ] || patterns+=('./boot/vmlinuz-*')
  for m in "${missing[@]}"; do patterns+=("./lib/modules/*/${m}*"); done
  dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$unpacked" --wildcards "${patterns[@]}"
  local f
  for m in "${missing[@]}"; do
    f=$(find "$unpacked/lib/modules" \( -name "$m" -o -name "$m.xz" \) -print -quit)
    [ -n "$f" ] || { rm -rf "$unpacked"; fail "$m is not in $pkg"; }
    case "$f" in *.xz) xz -dc "$f" >"$unpacked/$m" ;; *) cp "$f" "$unpacked/$m" ;; esac
    mv -f "$unpacked/$m" "$kernel/$m"
  done
  if [ -n "$need_vmlinux" ]; then
    # The uncompressed vmlinux inside the bzImage boots directly (PVH entry)
    # and saves seconds of xz decompression under emulation: the xz stream
    # starts at its magic bytes.
    local vmlinuz offset
    vmlinuz=$(ls "$unpacked"/boot/vmlinuz-*)
    offset=$(LC_ALL=C grep -m 1 -obUaP '\xFD7zXZ\x00' "$vmlinuz" | head -n 1 | cut -d: -f1)
    [ -n "$offset" ] || { rm -rf "$unpacked"; fail "no xz stream in $vmlinuz"; }
    tail -c +$((offset + 1)) "$vmlinuz" | xz -dc --single-stream >"$unpacked/vmlinux" 2>/dev/null || true
    [ -s "$unpacked/vmlinux" ] || { rm -rf "$unpacked"; fail "could not unpack vmlinux from $vmlinuz"; }
    mv -f "$unpacked/vmlinux" "$kernel/vmlinux"
    touch "$kernel/.complete"
  fi
  rm -rf "$unpacked"
}

kernel_image_package() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    awk '/Depends: linux-image-[0-9]/ { print $2; exit }'
}

initramfs_base() {
  mkdir -p "$1/bin"
  cp /bin/busybox "$1/bin/busybox"
  local applet
  for applet in $(/bin/busybox --list); do
    [ -e "$1/bin/$applet" ] || ln -s busybox "$1/bin/$applet"
  done
}
