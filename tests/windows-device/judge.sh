#!/usr/bin/env bash
# Judges what the Windows-device stage's VM brought out (guest.sh): each
# case's zellora.exe run against the Linux program's same run on the
# simulator here. Prints one line per case and "N passed, N failed".
#
#   tests/windows-device/judge.sh BUILD-DIR RESULTS-DIR [CASES]
#                                 (default the cases.list beside it)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
out=$(cd "$2" && pwd)
cases=${3:-$here/cases.list}
zellora=$build/zellora
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# shellcheck source=tests/kernel/verdicts.sh
source "$here/../kernel/verdicts.sh"

# sim_run DIR SCENARIO RUN: the Linux program's run on the simulator, with
# the keys or options of RUN (as in cases.list).
sim_run() {
  local dir=$1 scenario=$2 run=$3 args=() keys=
  mkdir -p "$dir"
  case $run in
    keys:*) keys=${run#keys:} ;;
    args:*) read -r -a args <<<"${run#args:}" ;;
  esac
  printf "$keys" >"$dir/keys"
  env -u ZELLORA_SIM_REALTIME -u NO_COLOR -u TERM CLICOLOR_FORCE=1 ZELLORA_SIM="$scenario" \
    ZELLORA_TRACE="$dir/trace" ZELLORA_TRACE_HID=1 timeout 60 "$zellora" "${args[@]}" \
    <"$dir/keys" >"$dir/stdout" 2>"$dir/stderr"
  echo $? >"$dir/exit"
  touch "$dir/trace"
}

# zellora.exe's output with each CR LF made LF; a lone LF (not text mode)
# shows as <LF without CR>.
lf_text() { perl -0777 -pe 's/(?<!\r)\n/<LF without CR>\n/g; s/\r\n/\n/g' "$1"; }

# A bridge's path names the same device differently on the two systems (a
# HID interface path, the simulator's virtual-cp2112:N), and wine reports
# release 0 for a device without a USB parent (its bcdDevice comes from
# there), and --identify names the simulator as such: all made alike, only
# where they stand. The serial numbers are the simulator's.
same_bridges() {
  sed -E -e 's/\\\\\?\\hid#vid_10c4&pid_ea90#[^ ,]*/<bridge>/g' -e 's/virtual-cp2112:[0-9]+/<bridge>/g' \
    -e 's/(serial [^ ]*  release )0x0000 /\10x0100 /' -e 's/^( Bridge: +<bridge>, serial [^ ,]*), simulated: [^ ]*$/\1/'
}

# The bridge calls of a trace, stamps removed (release as above).
bus_lines() { sed -e 's/^\[ *[0-9]*\] //' "$1" | grep '^HidSmbus_' | sed 's/ release=0x0000$/ release=0x0100/'; }

# compare WIN SIM [normalise]: exit code, standard output and bridge calls.
compare() {
  local w=$1 s=$2 norm=${3:-cat} problems=""
  [ "$(cat "$w/exit")" = "$(cat "$s/exit")" ] || problems+=" exit $(cat "$w/exit"), on the simulator $(cat "$s/exit");"
  lf_text "$w/stdout" | $norm >"$scratch/w.out"
  $norm <"$s/stdout" >"$scratch/s.out"
  if ! cmp -s "$scratch/w.out" "$scratch/s.out"; then
    problems+=" output differs ($(diff "$scratch/s.out" "$scratch/w.out" | sed 's/\x1b\[[0-9;]*[A-Za-z]//g' | grep '^[<>]' | head -n 4 | tr '\n' ';'));"
  fi
  if ! diff -q <(bus_lines "$w/trace") <(bus_lines "$s/trace") >/dev/null; then
    problems+=" bridge calls differ ($(diff <(bus_lines "$s/trace") <(bus_lines "$w/trace") | grep '^[<>]' | head -n 4 | tr '\n' ';'));"
  fi
  grep -q '^\[ *[0-9]*\]   HID ' "$w/trace" || problems+=" the trace holds no HID reports;"
  [ -s "$w/stderr" ] && problems+=" standard error: $(head -c 200 "$w/stderr");"
  echo "$problems"
}

# The device's report that went unanswered (--drop-report KIND:ID:N), found
# in zellora.exe's trace: prints "CALL K STATUS MS", the bridge call that
# waited for it, how many calls of that name came before, its status, and
# how long it took (from the stamp of the line before it). An output
# request is the call after the one that wrote it (its response was
# awaited); a get is its own call.
dropped_call() {
  local trace=$1 kind=$2 id=$3 nth=$4
  awk -v kind="$kind" -v id="$id" -v nth="$nth" '
    function stamp(line) { sub(/^\[ */, "", line); return line + 0 }
    /^\[ *[0-9]*\] HidSmbus_/ {
      name = $0; sub(/^\[ *[0-9]*\] /, "", name); sub(/ .*/, "", name)
      seen[name]++
      if (want) { print name, seen[name] - 1, status($0), stamp($0) - before; exit }
      prev_stamp = this_stamp; this_stamp = stamp($0); call = name; call_line = $0
      next
    }
    function status(line) { return (match(line, /-> 0x[0-9A-F][0-9A-F]/) ? substr(line, RSTART + 3, 4) : "none") }
    $0 ~ ("^\\[ *[0-9]*\\]   HID " kind " " id ":") || $0 ~ ("^\\[ *[0-9]*\\]   HID " kind " " id " ") {
      if (++count != nth) next
      if (kind == "get") { print call, seen[call] - 1, status(call_line), this_stamp - prev_stamp; exit }
      want = 1; before = this_stamp
    }' "$trace"
}

while read -r name scenario run devopts; do
  case $name in '' | '#'*) continue ;; esac
  w=$out/$name
  s=$scratch/sim-$name
  [ -f "$here/$scenario" ] && scenario=$here/$scenario
  if [ ! -f "$w/exit" ]; then
    fail "$name" "no results (the device did not come up, or wine did not offer it; see guest.log)"
    continue
  fi
  touch "$w/trace"
  case $devopts in
    -)
      sim_run "$s" "$scenario" "$run"
      problems=$(compare "$w" "$s" same_bridges)
      if [ "$run" = "args:--list" ]; then
        # The device as wine's HID stack names it, with the pack's serial.
        grep -qiE '^\\\\\?\\hid#vid_10c4&pid_ea90#.*  serial SIM0001  ' "$w/stdout" ||
          problems+=" --list does not show the HID device 10C4:EA90 with serial SIM0001;"
      fi
      if [ -z "$problems" ]; then pass "$name ($scenario, ${run#*:}): as the Linux program on the simulator"
      else fail "$name" "$problems"; fi
      ;;
    --drop-report*)
      # The device left one report unanswered: the call that waited for it
      # fails, an input report with the read time-out (0x12) after the read
      # was cancelled, a feature report as failed I/O (0x14); the rest of
      # the run equals the simulator's with that one call failing so.
      IFS=: read -r kind id nth <<<"${devopts#--drop-report }"
      read -r call before status ms <<<"$(dropped_call "$w/trace" "$kind" "$id" "$nth")"
      want=0x12
      [ "$kind" = get ] && want=0x14
      problems=""
      grep -q "dropped $kind $id" "$w/device.log" || problems+=" the device did not drop the report;"
      if [ -z "${call:-}" ]; then
        problems+=" no bridge call waited for the dropped report ($kind $id, number $nth);"
      else
        [ "$status" = "$want" ] || problems+=" $call failed with $status, not $want;"
        { [ -f "$scenario" ] && cat "$scenario" || echo "gauge $scenario"; } >"$scratch/$name.scn"
        echo "fail $call $want after $before times 1" >>"$scratch/$name.scn"
        sim_run "$s" "$scratch/$name.scn" "$run"
        problems+=$(compare "$w" "$s")
      fi
      if [ -z "$problems" ]; then
        pass "$name ($scenario, ${run#*:}; $kind $id number $nth unanswered): $call failed with $want after $ms ms, the rest as the Linux program on the simulator"
      else
        fail "$name" "$problems"
      fi
      ;;
    --unplug-after-reports*)
      # The device vanished in the middle of the report: from the first
      # search for it on, the screens equal the simulator's unplug, and the
      # program ends as it does there.
      sim_run "$s" "$here/unplug.scn" "$run"
      problems=""
      [ "$(cat "$w/exit")" = "$(cat "$s/exit")" ] || problems+=" exit $(cat "$w/exit"), on the simulator $(cat "$s/exit");"
      boxes=$(lf_text "$w/stdout" | sed -n '/NOT in SYSTEM/,$p')
      [ -n "$boxes" ] || problems+=" no search for the vanished bridge on the screen;"
      [ "$boxes" = "$(sed -n '/NOT in SYSTEM/,$p' "$s/stdout")" ] || problems+=" the search screens differ from the simulator's;"
      grep -q 'count=0' "$w/trace" || problems+=" the vanished bridge was never looked for again;"
      if [ -z "$problems" ]; then pass "$name ($scenario, ${run#*:}; unplugged after 200 reports): a clean failure and exit, as the simulator's unplug"
      else fail "$name" "$problems"; fi
      ;;
  esac
done <"$cases"

# The device side served every case and ended by itself on SIGTERM (or
# after its own unplug).
ended=$(cat "$out/device-ends" 2>/dev/null)
if [ -z "$ended" ]; then fail "zellora-uhid ends" "its end was not noted"
elif [ "${ended%% *}" != 0 ]; then fail "zellora-uhid ends" "exit status $ended"
else pass "zellora-uhid ended cleanly ($ended)"; fi

[ -s "$out/not-run" ] && echo "     out of time in the VM, not run: $(tr '\n' ' ' <"$out/not-run")"
[ -s "$out/uhid.err" ] && echo "     zellora-uhid said: $(head -n 3 "$out/uhid.err" | tr '\n' ' ')"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
