#!/bin/sh
# PID 1 of the kernel stage's VM (busybox sh): loads the HID, CP2112, uhid,
# i2c-dev and smart-battery modules, runs every case on a fresh uhid device
# (zellora-uhid), writes what each case produced under /out, and sends /out
# as base64 between two marker lines on the second serial port. Judged on
# the host by tests/kernel/judge.sh.
export PATH=/bin:/usr/sbin
Z=/opt/zellora
C=/cases
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
mkdir -p /out
chmod 1777 /tmp /out
log() { echo "guest: $*"; }

# The host's settings, from the kernel command line: its limit for the
# whole VM run in seconds (zellora.limit) and how many times the unplug
# case runs (zellora.repeat).
LIMIT=300
REPEAT=1
for arg in $(cat /proc/cmdline); do
  case $arg in
    zellora.limit=*) LIMIT=${arg#*=} ;;
    zellora.repeat=*) REPEAT=${arg#*=} ;;
  esac
done
echo "$REPEAT" >/out/repeat

# Uptime in hundredths of a second.
now_cs() {
  read -r up _ </proc/uptime
  echo "${up%.*}${up#*.}"
}

# note CASE TEXT: something that went wrong around a case, for the judge.
note() {
  c=$1
  shift
  log "$c: $*"
  echo "$c $*" >>/out/notes
}

# A slow guest takes longer, up to the host's limit: a case starts as long
# as the longest a case can take (its commands' own time-outs, 60 s at the
# most, and the device's start and end) and sending the results still fit
# in it. The cases not run fail on the host by name.
CASE_MARGIN=100
DEADLINE=$((LIMIT - CASE_MARGIN))
in_time() {
  up=$(cut -d. -f1 /proc/uptime)
  if [ "$up" -lt $DEADLINE ]; then
    log "case $1 ($up s)"
    return 0
  fi
  log "out of time: $1 not run"
  echo "$1" >>/out/not-run
  return 1
}

for m in hid hid-cp2112 uhid i2c-dev sbs-battery; do
  insmod /modules/$m.ko || log "insmod $m failed"
done
uname -r >/out/kernel

# --- the device side -----------------------------------------------------------

DEV_PID=

# The CP2112 adapters of hid-cp2112: sets FOUND to their number, BUS to
# the i2c bus of the last one and HIDRAW to its hidraw node.
adapters() {
  FOUND=0
  for a in /sys/bus/i2c/devices/i2c-*; do
    [ -e "$a/name" ] || continue
    case "$(cat "$a/name")" in
      "CP2112 SMBus Bridge on hidraw"*)
        FOUND=$((FOUND + 1))
        BUS=${a##*/i2c-}
        HIDRAW=/dev/$(sed 's/.* on //' "$a/name")
        ;;
    esac
  done
}

# Whether any hidraw node is left.
any_hidraw() { ls /sys/class/hidraw/ 2>/dev/null | grep hidraw >/dev/null; }

# Waits (up to 15 s) until n CP2112 adapters of hid-cp2112 exist, i.e. the
# kernel has probed every device; sets BUS and HIDRAW (adapters).
wait_devices() {
  end=$(($(now_cs) + 1500))
  while :; do
    adapters
    [ $FOUND -ge "$1" ] && [ -c "$HIDRAW" ] && [ -c /dev/i2c-$BUS ] && return 0
    [ "$(now_cs)" -lt $end ] || return 1
    usleep 10000
  done
}

# start_device CASE PACK COUNT [zellora-uhid options]: from no devices, the
# device side with COUNT devices probed by the kernel.
start_device() {
  c=$1
  pack=$2
  count=$3
  shift 3
  if any_hidraw; then
    note "$c" "not run: a device of the case before is still there"
    return 1
  fi
  $Z/zellora-uhid "$@" "$pack" 2>>/out/uhid.err &
  DEV_PID=$!
  if ! wait_devices "$count"; then
    note "$c" "the device did not appear within 15 s"
    stop_device "$c"
    return 1
  fi
}

# Whether process $1 still runs (a zombie, not yet waited for, does not).
running() {
  s=$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null)
  [ -n "$s" ] && [ "$s" != Z ]
}

# end_device CASE: waits up to 5 s for the device side to end, kills it
# when it does not, and notes "CASE STATUS" in /out/device-ends for the
# judge (0: it ended cleanly; 137: it had to be killed).
end_device() {
  end=$(($(now_cs) + 500))
  while running "$DEV_PID" && [ "$(now_cs)" -lt $end ]; do
    usleep 10000
  done
  running "$DEV_PID" && kill -KILL "$DEV_PID" 2>/dev/null
  wait "$DEV_PID" 2>/dev/null
  echo "$1 $?" >>/out/device-ends
  DEV_PID=
}

# stop_device CASE [SIGNAL]: ends the device side (SIGTERM, or the signal
# given, destroys the devices) and waits up to 5 s until no hidraw node is
# left; a node still there is noted against the case.
stop_device() {
  if [ -n "$DEV_PID" ]; then
    kill -"${2:-TERM}" "$DEV_PID" 2>/dev/null
    end_device "$1"
  fi
  end=$(($(now_cs) + 500))
  while any_hidraw; do
    if [ "$(now_cs)" -ge $end ]; then
      note "$1" "a hidraw node was still there 5 s after the device side ended"
      return 1
    fi
    usleep 10000
  done
}

# snapshot CASE FILE COPY: asks the device side for its report counts
# (SIGUSR1) into FILE and copies it, waiting up to 3 s for it to appear.
snapshot() {
  rm -f "$2"
  kill -USR1 "$DEV_PID"
  end=$(($(now_cs) + 300))
  while [ ! -f "$2" ]; do
    if [ "$(now_cs)" -ge $end ]; then
      note "$1" "the device side's counts ($3) never appeared"
      return 1
    fi
    usleep 10000
  done
  cp "$2" "$3"
}

# --- i2c-tools through hid-cp2112 ------------------------------------------------

case_i2c() {
  o=/out/i2c
  mkdir -p $o
  start_device i2c bq40z50 1 || return
  echo "$BUS" >$o/bus
  # What hid-cp2112 shows of the chip's customisation reports, with each
  # file's mode (read-only when the lock byte says nothing is
  # programmable), and a write it must refuse.
  d=$(ls -d /sys/bus/hid/devices/0003:10C4:EA90.* | tail -n 1)
  for a in vendor_id product_id max_power power_mode release_version manufacturer product serial; do
    echo "$a $(stat -c %a "$d/$a" 2>&1) $(timeout -s KILL 10 cat "$d/$a" 2>&1)"
  done >$o/attributes
  echo Other >"$d/product" 2>/dev/null
  echo $? >$o/product-write.exit
  timeout -s KILL 10 cat "$d/product" >$o/product-after 2>&1
  timeout -s KILL 30 i2cdump -y "$BUS" 0x0b w >$o/i2cdump 2>&1
  for code in 0x20 0x21 0x22; do
    timeout -s KILL 10 /usr/sbin/i2cget -y "$BUS" 0x0b $code s >$o/block-$code 2>&1
  done
  timeout -s KILL 10 /usr/sbin/i2cget -y "$BUS" 0x0b 0x0d w >$o/word-0x0d 2>&1
  # Nobody answers at 0x0C, and the gauge does not answer 0x50.
  timeout -s KILL 10 /usr/sbin/i2cget -y "$BUS" 0x0c 0x0d w >$o/nobody 2>&1
  echo $? >$o/nobody.exit
  timeout -s KILL 10 /usr/sbin/i2cget -y "$BUS" 0x0b 0x50 w >$o/unanswered 2>&1
  echo $? >$o/unanswered.exit
  stop_device i2c INT
}

# --- sbs-battery as a second judge ------------------------------------------------

# case_sbs NAME PACK: the driver bound to the pack's gauge (20 s at the
# most for its power supply to appear), its uevent kept. The driver gives
# each read 50 ms; a host that stops the VM for longer makes one time out
# and the whole uevent fail: it is read up to three times, and the
# attempts it took are kept.
case_sbs() {
  o=/out/sbs-$1
  mkdir -p $o
  pack=$2
  [ -f "$C/$pack" ] && pack=$C/$pack
  start_device "sbs-$1" "$pack" 1 || return
  echo sbs-battery 0x0b >/sys/bus/i2c/devices/i2c-$BUS/new_device
  ps=/sys/class/power_supply/sbs-$BUS-000b
  end=$(($(now_cs) + 2000))
  while [ ! -e $ps/uevent ] && [ "$(now_cs)" -lt $end ]; do
    usleep 10000
  done
  [ -e $ps/uevent ] || note "sbs-$1" "the power supply did not appear within 20 s"
  for attempt in 1 2 3; do
    timeout -s KILL 30 cat $ps/uevent >$o/uevent 2>>$o/uevent.err && [ -s $o/uevent ] && break
  done
  echo $attempt >$o/attempts
  echo 0x0b >/sys/bus/i2c/devices/i2c-$BUS/delete_device
  stop_device "sbs-$1"
}

# --- Zellora through hidraw ---------------------------------------------------------

# A RestartProgramm.sh beside Zellora records in the case's folder that it
# ran, with its argument.
printf '#!/bin/sh\necho "$@" >>"$CASE_OUT/restart.log"\n' >$Z/RestartProgramm.sh
chmod 755 $Z/RestartProgramm.sh

# run_zellora DIR KEYS [user]: Zellora with its keys on standard input,
# coloured, traced with the HID reports; never more than 60 s. As the user
# "tech" (uid 1000), with the environment kept, when asked.
run_zellora() {
  o=$1
  printf "$2" >$o/keys
  if [ "$3" = user ]; then set -- su -m -s /bin/sh tech -c "exec $Z/zellora"; else set -- $Z/zellora; fi
  env -i PATH=/bin:/usr/sbin CLICOLOR_FORCE=1 ZELLORA_TRACE=$o/trace ZELLORA_TRACE_HID=1 CASE_OUT=$o \
    timeout -s KILL 60 "$@" <$o/keys >$o/stdout 2>$o/stderr
  echo $? >$o/exit
}

# run_service DIR ARGS...: one step of the service case, Zellora run in DIR
# with these arguments and nothing on standard input, traced.
run_service() {
  step=$1
  shift
  mkdir -p $step
  (cd $step && env -i PATH=/bin:/usr/sbin ZELLORA_TRACE=$step/trace ZELLORA_TRACE_HID=1 \
    timeout -s KILL 60 $Z/zellora "$@" </dev/null >$step/stdout 2>$step/stderr
  echo $? >$step/exit)
}

# case_zellora NAME KIND PACK KEYS [DIR]: one Zellora case of zellora.list,
# its results in DIR (by default zellora-NAME).
case_zellora() {
  name=$1 kind=$2 pack=$3 keys=$4 label=${5:-zellora-$name}
  o=/out/$label
  mkdir -p $o
  chmod 777 $o
  [ -f "$C/$pack" ] && pack=$C/$pack
  count=1
  opts=
  [ "$kind" = two ] && count=2 && opts="--log $o/device.log"
  [ "$kind" = cut ] && opts="--unplug-after-reports 200"  # in the middle of the report
  start_device "$label" "$pack" $count $opts || return
  case $kind in
    two)
      # The kernel's probe of a device ends with its reading of the lock
      # byte (report 0x20); once both have read it (5 s at the most) and the
      # log has not grown for 1 s (5 s more at the most), the probes are
      # over: a probe step after the mark would count as Zellora's.
      i=0
      while [ $i -lt 50 ] && ! { grep -q '^dev0  HID get 20' $o/device.log && grep -q '^dev1  HID get 20' $o/device.log; }; do
        usleep 100000
        i=$((i + 1))
      done
      seen=-1 still=0 i=0
      while [ $still -lt 10 ] && [ $i -lt 50 ]; do
        usleep 100000
        lines=$(wc -l <$o/device.log)
        if [ "$lines" = "$seen" ]; then still=$((still + 1)); else still=0; fi
        seen=$lines
        i=$((i + 1))
      done
      echo "$seen" >$o/device.mark
      run_zellora $o "$keys"
      ;;
    perm)
      chmod 600 /dev/hidraw*
      run_zellora $o "$keys" user
      ;;
    service)
      # On the one device: unseal, back up, restore an image with two rows
      # changed, seal again; each step in a folder of its own.
      run_service $o/1 --unseal --yes
      run_service $o/2 --backup=backup.txt
      mkdir -p $o/3 && cp $C/service_restore.txt $o/3/restore.txt
      run_service $o/3 --restore=restore.txt --yes
      run_service $o/4 --seal --yes
      echo 0 >$o/exit
      ;;
    unplug | cut)
      run_zellora $o "$keys"
      end_device "$label"  # the device side ends by itself
      ;;
    *)
      run_zellora $o "$keys"
      ;;
  esac
  stop_device "$label"
}

# --- Zellora through hid-cp2112's i2c adapter (--bus) -------------------------------

# run_bus DIR NAME [user] ARGS: zellora --bus /dev/i2c-$BUS ARGS, coloured
# and traced, never more than 60 s, as the user "tech" when asked; its
# results in DIR/NAME.*.
run_bus() {
  o=$1 n=$2
  shift 2
  if [ "$1" = user ]; then
    shift
    set -- su -m -s /bin/sh tech -c "exec $Z/zellora --bus /dev/i2c-$BUS $*"
  else
    set -- $Z/zellora --bus /dev/i2c-$BUS "$@"
  fi
  env -i PATH=/bin:/usr/sbin CLICOLOR_FORCE=1 ZELLORA_TRACE=$o/$n.trace \
    timeout -s KILL 60 "$@" </dev/null >$o/$n.stdout 2>$o/$n.stderr
  echo $? >$o/$n.exit
}

# The runs of bus.list, each on the device its line asks for; the bus and
# hidraw node of each run's device noted for the judge. The device whose
# bridge goes in the middle of the run has handled about half of the
# reports of a bq40z50 report through hid-cp2112 by then.
case_bus() {
  o=/out/bus
  mkdir -p $o
  chmod 777 $o
  running_pack=
  grep -v '^#' $C/bus.list | {
    while read -r name pack device judge args; do
      [ -n "$name" ] || continue
      in_time "bus-$name" || continue
      case $device in
        new | unplug)
          [ -n "$running_pack" ] && stop_device "bus-$name"
          running_pack=
          opts=
          [ "$device" = unplug ] && opts="--unplug-after-reports 130"
          start_device "bus-$name" "$pack" 1 $opts || continue
          running_pack=$pack
          ;;
      esac
      [ -n "$running_pack" ] || { note "bus-$name" "no device to run on"; continue; }
      echo "$BUS $HIDRAW" >$o/$name.device
      if [ "$device" = user ]; then
        chmod 600 /dev/i2c-* /dev/hidraw*
        run_bus $o "$name" user $args
      else
        run_bus $o "$name" $args
      fi
      if [ "$device" = unplug ]; then
        end_device "bus-$name"  # the device side ends by itself
        stop_device "bus-$name"
        running_pack=
      fi
    done
    [ -z "$running_pack" ] || stop_device bus
  }
}

# --- the benchmark: Zellora's bridge layer against hid-cp2112 ---------------------

case_bench() {
  o=/out/bench
  mkdir -p $o
  # A pack that answers a word at every command code, so both read 256 words.
  scn=/tmp/bench.scn
  : >$scn
  i=0
  while [ $i -lt 256 ]; do
    printf 'word 0x%02X 0x%04X\n' $i $(((i * 257) ^ 0x5A5A)) >>$scn
    i=$((i + 1))
  done
  start_device bench $scn 1 --stats /tmp/stats || return
  echo "$BUS" >$o/bus
  # Five rounds, the best of which counts: the host's load comes and goes.
  # Force Read off turns the chip's automatic read response on, which
  # hid-cp2112 does not expect: Force Read on, which turns it off again,
  # runs between it and the kernel.
  for round in 1 2 3 4 5; do
    in_time "bench round $round" || break
    snapshot bench /tmp/stats $o/stats.$round.0
    timeout -s KILL 30 $Z/zellora_bridge_bench --force-read 0 >$o/zellora-fr0.$round 2>&1
    snapshot bench /tmp/stats $o/stats.$round.1
    timeout -s KILL 30 $Z/zellora_bridge_bench --force-read 1 >$o/zellora-fr1.$round 2>&1
    snapshot bench /tmp/stats $o/stats.$round.2
    timeout -s KILL 30 $Z/zellora_bridge_bench --time i2cdump -y "$BUS" 0x0b w >$o/kernel.$round 2>&1
    snapshot bench /tmp/stats $o/stats.$round.3
    # One word alone: i2cdump's own start, taken off the 256 reads.
    timeout -s KILL 30 $Z/zellora_bridge_bench --time i2cdump -y -r 0x0d-0x0d "$BUS" 0x0b w \
      >$o/kernel-one.$round 2>&1
    # The floors: the same reports with nothing but their system calls.
    snapshot bench /tmp/stats $o/stats.$round.4
    timeout -s KILL 30 $Z/zellora_bridge_bench --floor yield >$o/floor-yield.$round 2>&1
    snapshot bench /tmp/stats $o/stats.$round.5
    timeout -s KILL 30 $Z/zellora_bridge_bench --floor block >$o/floor-block.$round 2>&1
    snapshot bench /tmp/stats $o/stats.$round.6
  done
  stop_device bench
}

# --- the run -------------------------------------------------------------------------

log "cases start"
in_time i2c && case_i2c
grep -v '^#' $C/sbs.list | while read -r name pack key page; do
  [ -n "$name" ] && in_time "sbs-$name" && case_sbs "$name" "$pack"
done
grep -v '^#' $C/zellora.list | while read -r name kind pack keys host; do
  [ -n "$name" ] || continue
  in_time "zellora-$name" && case_zellora "$name" "$kind" "$pack" "$keys"
  # The unplug's run again, as often as asked, each in its own folder.
  run=2
  while [ "$kind" = unplug ] && [ $run -le "$REPEAT" ]; do
    in_time "zellora-$name.$run" && case_zellora "$name" "$kind" "$pack" "$keys" "zellora-$name.$run"
    run=$((run + 1))
  done
done
case_bus
in_time bench && case_bench
dmesg >/out/dmesg
log "cases done"
: >/out/complete

stty -F /dev/ttyS1 raw -echo 2>/dev/null
{
  echo "==ZELLORA-RESULTS-BEGIN=="
  tar -c -C /out . | gzip | base64
  echo "==ZELLORA-RESULTS-END=="
} >/dev/ttyS1
sync
poweroff -f
