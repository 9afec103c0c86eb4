#!/bin/sh
# PID 1 of the Windows-device stage's VM (busybox sh): loads virtio, 9p,
# overlayfs and the HID modules, mounts this VM's view of the host (its root
# read-only, the results folder writable, fresh /proc, /sys, /dev, /tmp and
# /run, the wine prefix under a tmpfs overlay), and runs the cases
# (guest.sh) in a chroot there. Made by scripts/windows-device-check.sh,
# which writes /etc/stage.conf.
export PATH=/bin
set -a  # the settings go on to the cases
. /etc/stage.conf
set +a
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

while read -r m; do
  case $m in
    # hid-generic takes 10C4:EA90 (kept for hid-cp2112, which is not loaded
    # here) only when no special driver is to be preferred.
    hid.ko) insmod /modules/$m ignore_special_drivers=1 ;;
    *) insmod /modules/$m ;;
  esac || echo "init: insmod $m failed"
done </modules/order

h=/host
opts=trans=virtio,version=9p2000.L,msize=262144
mount -t 9p -o $opts,cache=loose,ro host $h || { echo "init: the host root cannot be mounted"; poweroff -f; }
mount -t proc proc $h/proc
mount -t sysfs sysfs $h/sys
mount -o bind /dev $h/dev
# A fresh /tmp hides the host's; the stage's own folders may be in it (a
# clone under /tmp): each top folder of /tmp that holds one is laid on it
# again from the host's view.
mkdir -p /host-tmp
mount -o bind $h/tmp /host-tmp
mount -t tmpfs tmpfs $h/tmp
chmod 1777 $h/tmp
for p in "$WORK" "$PREFIX" "$SCENARIOS" "$ZELLORA_EXE" "$UHID" "$DEVICE_WATCH"; do
  case $p in
    /tmp/?*)
      top=${p#/tmp/}
      top=${top%%/*}
      [ -d "$h/tmp/$top" ] && continue
      mkdir -p "$h/tmp/$top" && mount -o bind "/host-tmp/$top" "$h/tmp/$top" ||
        echo "init: /tmp/$top cannot be laid on the fresh /tmp"
      ;;
  esac
done
mount -t tmpfs tmpfs $h/run
mount -t 9p -o $opts out "$h$WORK/out" || { echo "init: the results folder cannot be mounted"; poweroff -f; }
# The prefix as made on the host, with whatever wine changes in it kept in
# memory for this run only.
mkdir -p $h/tmp/prefix.upper $h/tmp/prefix.work $h/tmp/prefix
mount -t overlay overlay -o "lowerdir=$h$PREFIX,upperdir=$h/tmp/prefix.upper,workdir=$h/tmp/prefix.work" $h/tmp/prefix ||
  echo "init: the prefix overlay cannot be mounted"

: >"$h$WORK/out/started"
chroot $h /bin/bash "$GUEST" 2>&1 | tee "$h$WORK/out/guest.log"
sync
poweroff -f
