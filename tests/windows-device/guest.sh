#!/bin/bash
# The cases of the Windows-device stage, in the VM's chroot on the host's
# root (tests/windows-device/init.sh exports the settings). The devices
# (zellora-uhid) come first, as many as the first case needs, and wine
# (one wineserver for the whole run) starts after them: wine 8 here does
# not start reliably a device plugged while it runs. Between cases the
# device side switches its pack on the same devices (--control), and a
# device no longer needed goes (the list puts the cases needing more
# bridges first, and an unplug last). Then zellora.exe with the case's keys
# or options. Each case's standard output, standard error and
# exit code go to $WORK/out/NAME/, judged on the host by judge.sh.
set -u
out=$WORK/out
export WINEPREFIX=/tmp/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml=" HOME=/tmp
export PATH=/usr/bin:/bin:/usr/sbin:/sbin
wine=$(command -v wine || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
# Every process started costs time in an emulated machine: the waits and
# the log use bash's own means (read with a time-out on a pipe that never
# brings anything stands in for sleep).
mkfifo /tmp/never && exec {never}<>/tmp/never
pause() { read -r -t "$1" -u "$never"; }
uptime() { local up rest; read -r up rest </proc/uptime; echo "${up%.*}"; }
log() { local up rest; read -r up rest </proc/uptime; echo "guest: [$up] $*"; }

# Past DEADLINE seconds of uptime (the host's time-out less a margin) no
# case starts any more, so that the VM ends before the host's time-out; the
# cases not run fail on the host.
in_time() {
  [ "$(uptime)" -lt $DEADLINE ] && return 0
  log "out of time: $1 not run"
  echo "$1" >>"$out/not-run"
  return 1
}

# wine and zellora.exe as the user who made the prefix.
as_user=()
[ "$RUN_UID" = 0 ] || as_user=(setpriv --reuid="$RUN_UID" --regid="$RUN_GID" --clear-groups)

# zellora.exe as a technician starts it, with the environment it steers by
# and nothing else that would.
zellora() {
  env -u ZELLORA_SIM -u ZELLORA_SIM_REALTIME -u ZELLORA_TRACE -u ZELLORA_TRACE_HID -u NO_COLOR \
    -u CLICOLOR_FORCE -u TERM CLICOLOR_FORCE=1 "$@"
}

DEV_PID=
# start_device SCENARIO [zellora-uhid options]: the devices, made and ready,
# their pack switchable through /tmp/control.
start_device() {
  local scenario=$1
  shift
  rm -f /tmp/ready
  "$UHID" --ready /tmp/ready --control /tmp/control "$@" "$scenario" 2>>"$out/uhid.err" &
  DEV_PID=$!
  hidraw_nodes "$(scenario_bridges "$scenario")" || { log "zellora-uhid did not make its devices"; return 1; }
  device_ready
}

# switch_device SCENARIO [zellora-uhid options]: the same devices with
# another pack from power-up; those beyond its bridges go.
switch_device() {
  local scenario=$1
  shift
  running "$DEV_PID" || { log "zellora-uhid has ended"; return 1; }
  rm -f /tmp/ready
  echo "$* $scenario" >/tmp/control
  kill -HUP "$DEV_PID"
  device_ready
}

# device_ready: waits (up to 5 s) until zellora-uhid says it is ready.
device_ready() {
  local i=0
  while [ ! -f /tmp/ready ] && [ $i -lt 500 ]; do pause 0.01; i=$((i + 1)); done
  [ -f /tmp/ready ] || { log "zellora-uhid did not say it is ready"; return 1; }
  # Open to the user who runs wine, if not root (untried). wine's winebus
  # sees a change of the node's mode too; as root there is none.
  [ "$RUN_UID" = 0 ] || chmod 666 /dev/hidraw* 2>/dev/null
  return 0
}

# hidraw_nodes N: waits (up to 5 s) until there are N hidraw nodes.
hidraw_nodes() {
  local i nodes
  for ((i = 0; i < 500; i++)); do
    nodes=(/dev/hidraw*)
    [ -e "${nodes[0]}" ] && [ "${#nodes[@]}" -ge "$1" ] && return 0
    pause 0.01
  done
  return 1
}

# How many bridges a scenario has: one, or as many as its "bridge parts".
scenario_bridges() {
  local line words=()
  if [ -f "$1" ]; then
    while read -r -a words; do
      [ "${words[0]:-}" = bridge ] && [ "${words[1]:-}" = parts ] && { echo $((${#words[@]} - 2)); return; }
    done <"$1"
  fi
  echo 1
}

# Whether process $1 still runs (a zombie, not yet waited for, does not).
running() {
  local stat=()
  read -r -a stat 2>/dev/null <"/proc/$1/stat"
  [ -n "${stat[2]:-}" ] && [ "${stat[2]}" != Z ]
}

# stop_device: ends the device side (SIGTERM destroys the devices; after
# its own unplug it has ended already), notes its exit status, and waits
# until no hidraw node is left.
stop_device() {
  if [ -n "$DEV_PID" ]; then
    running "$DEV_PID" && kill -TERM "$DEV_PID" 2>/dev/null
    local i=0
    while [ $i -lt 500 ] && running "$DEV_PID"; do pause 0.01; i=$((i + 1)); done
    running "$DEV_PID" && kill -KILL "$DEV_PID" 2>/dev/null
    wait "$DEV_PID" 2>/dev/null
    echo "$? after ${1:-}" >>"$out/device-ends"
    DEV_PID=
  fi
  local i nodes
  for ((i = 0; i < 500; i++)); do
    nodes=(/dev/hidraw*)
    [ -e "${nodes[0]}" ] || break
    pause 0.01
  done
}

# wine_sees N [SECONDS]: waits until SetupAPI lists N CP2112s, as
# zellora.exe's discovery would find them: the device watch, asked through
# a file, looks. Up to 60 s by default, the first time 150 s: wine's
# services start then.
waited_before=
wine_sees() {
  echo "$1" >/tmp/watch/want.new && mv /tmp/watch/want.new /tmp/watch/want
  local i=0 limit=$((${2:-60} * 10))
  [ -n "$waited_before" ] || limit=1500
  waited_before=1
  while [ -e /tmp/watch/want ] && [ $i -lt $limit ]; do pause 0.1; i=$((i + 1)); done
  [ ! -e /tmp/watch/want ] && return 0
  log "wine did not offer $1 device(s) in time (it lists $(cat /tmp/watch/count 2>/dev/null))"
  cp /tmp/wine.log "$out/" 2>/dev/null
  rm -f /tmp/watch/want
  return 1
}

# run_case NAME SCENARIO RUN DEVICE-OPTIONS: RUN is keys:KEYS (typed, each
# \n an Enter) or args:OPTIONS (no input). The first case makes the
# devices, each later one switches them. The run's files are made in
# memory and copied to the results afterwards: each write to the share
# costs a round trip to the host, which would slow every report.
run_case() {
  local name=$1 scenario=$2 run=$3 devopts=$4
  local o=/tmp/case/$name extra=()
  [ -f "$SCENARIOS/$scenario" ] && scenario=$SCENARIOS/$scenario
  mkdir -p "$o" && chmod 777 "$o"
  [ "$devopts" = - ] || read -r -a extra <<<"$devopts"
  local up=1
  last_case=$name
  if [ -z "$DEV_PID" ]; then
    start_device "$scenario" --log "$o/device.log" "${extra[@]}" || up=0
  else
    switch_device "$scenario" --log "$o/device.log" "${extra[@]}" || up=0
  fi
  [ -n "$watch_pid" ] || start_wine
  [ $up = 1 ] && { wine_sees "$(scenario_bridges "$scenario")" || up=0; }
  if [ $up = 1 ]; then
    local args=() keys=
    case $run in
      keys:*) keys=${run#keys:} ;;
      args:*) read -r -a args <<<"${run#args:}" ;;
    esac
    printf "$keys" >"$o/keys"
    log "case $name"
    zellora ZELLORA_TRACE="Z:$o/trace" ZELLORA_TRACE_HID=1 timeout -s KILL 90 "${as_user[@]}" "$wine" \
      "$ZELLORA_EXE" "${args[@]}" <"$o/keys" >"$o/stdout" 2>"$o/stderr"
    local status=$?
    echo $status >"$o/exit"
    log "case $name ended: $status"
  fi
  cp -r "$o" "$out/"
}

log "cases start"
grep -v -e '^#' -e '^[[:space:]]*$' "$CASES" >/tmp/cases
mapfile -t cases </tmp/cases
# wine once the devices are there (run_case starts it). With RESTART_WINE
# wine starts anew for each case, after the case's devices.
watch_pid=
last_case=
start_wine() {
  "${as_user[@]}" "$wineserver" -p
  mkdir -p /tmp/watch && chmod 777 /tmp/watch
  rm -f /tmp/watch/stop /tmp/watch/want
  WINEDEBUG=${GUEST_WINEDEBUG:--all} "${as_user[@]}" "$wine" "$DEVICE_WATCH" 'Z:\tmp\watch' </dev/null >/dev/null 2>>/tmp/wine.log &
  watch_pid=$!
  waited_before=
}
stop_wine() {
  [ -n "$watch_pid" ] || return 0
  : >/tmp/watch/stop
  wait $watch_pid
  watch_pid=
  "${as_user[@]}" "$wineserver" -k
}
for ((c = 0; c < ${#cases[@]}; c++)); do
  read -r name scenario run devopts <<<"${cases[c]}"
  in_time "$name" && run_case "$name" "$scenario" "$run" "$devopts"
  [ -z "$RESTART_WINE" ] || stop_wine
done
stop_device "$last_case"
stop_wine
cp /tmp/wine.log "$out/"
dmesg >"$out/dmesg"
log "cases done"
: >"$out/finished"
