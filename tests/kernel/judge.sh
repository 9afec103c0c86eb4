#!/usr/bin/env bash
# Judges what the kernel stage's VM brought out (tests/kernel/guest.sh)
# against the simulator on this host and the packs' own answers; prints
# one line per case, the benchmark figures, and "N passed, N failed".
#
#   tests/kernel/judge.sh BUILD-DIR RESULTS-DIR
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
out=$(cd "$2" && pwd)
cases=$root/tests/kernel/cases
zellora=$build/zellora
uhid=$build/zellora-uhid
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

passed=0
failed=0
pass() { echo "ok   $1"; passed=$((passed + 1)); }
fail() {
  echo "FAIL $1: $(printf '%s' "$2" | tr '\n' ' ' | cut -c1-600)"
  failed=$((failed + 1))
}

# A scenario named in a case: a built-in model, or a file of tests/kernel/cases
# or tests/scenarios.
scenario() {
  if [ -f "$cases/$1" ]; then echo "$cases/$1"
  elif [ -f "$root/tests/scenarios/$1" ]; then echo "$root/tests/scenarios/$1"
  else echo "$1"; fi
}

# sim_run DIR PACK KEYS: the same run on the simulator here.
sim_run() {
  mkdir -p "$1"
  printf "$3" >"$1/keys"
  env -u ZELLORA_SIM_REALTIME -u NO_COLOR CLICOLOR_FORCE=1 ZELLORA_SIM="$2" ZELLORA_TRACE="$1/trace" \
    ZELLORA_TRACE_HID=1 timeout 60 "$zellora" <"$1/keys" >"$1/stdout" 2>"$1/stderr"
  echo $? >"$1/exit"
  touch "$1/trace"
}

# The bus part of a trace: the bridge calls' lines, stamps removed. A uhid
# device has no USB parent, so hidapi may report release 0 for it where the
# simulator's bridge says 0x0100: the one difference allowed, and only on
# the hidraw side.
bus_lines() { sed -e 's/^\[ *[0-9]*\] //' "$1" | grep '^HidSmbus_' | sed 's/ release=0x0000$/ release=0x0100/'; }
# The HID reports of a trace, one sequence for what went to the device and
# one for what came back: when a report arrives depends on timing, so it may
# follow another call on the real stack than on the simulator.
hid_sent() { sed -e 's/^\[ *[0-9]*\] //' "$1" | grep -E '^  HID (out|set|get)'; }
hid_received() { sed -e 's/^\[ *[0-9]*\] //' "$1" | grep -E '^  HID in'; }

# --- i2c-tools through hid-cp2112 --------------------------------------------------

judge_i2c() {
  local o=$out/i2c answers=$scratch/bq40z50.answers problems=""
  [ -f "$o/i2cdump" ] || { fail i2c-tools "no results"; return; }
  "$uhid" --answers bq40z50 >"$answers"
  # i2cdump's table against every word answer of the pack.
  local dumped
  dumped=$(awk '/^[0-9a-f][0-9a-f]: / {
      row = index("0123456789abcdef", substr($1, 1, 1)) * 16 + index("0123456789abcdef", substr($1, 2, 1)) - 17
      for (i = 2; i <= 9; i++) printf "word %02X %s\n", row + i - 2, ($i == "XXXX" ? "none" : toupper($i))
    }' "$o/i2cdump")
  if [ "$dumped" != "$(grep '^word ' "$answers")" ]; then
    problems+=" i2cdump differs from the pack's words:$(diff <(echo "$dumped") <(grep '^word ' "$answers") | grep '^[<>]' | head -n 6 | tr '\n' ';')"
  fi
  for code in 20 21 22; do
    local want got
    want=$(awk -v c="$code" '$1 == "block" && $2 == c { for (i = 4; i <= NF; i++) printf "%s0x%s", (i > 4 ? " " : ""), tolower($i) }' "$answers")
    got=$(cat "$o/block-0x$code")
    [ "$got" = "$want" ] || problems+=" block 0x$code: '$got', the pack answers '$want';"
  done
  local word
  word=$(awk '$1 == "word" && $2 == "0D" { print "0x" tolower($3) }' "$answers")
  [ "$(cat "$o/word-0x0d")" = "$word" ] || problems+=" word 0x0d: $(cat "$o/word-0x0d"), the pack answers $word;"
  [ "$(cat "$o/nobody.exit")" != 0 ] || problems+=" a read at 0x0c, where nobody answers, succeeded;"
  [ "$(cat "$o/unanswered.exit")" != 0 ] || problems+=" a read of 0x50, which the gauge does not answer, succeeded;"
  if [ -z "$problems" ]; then pass "i2c-tools: i2cdump, blocks 0x20..0x22 and a word equal the bq40z50 pack's; unanswered reads fail"
  else fail i2c-tools "$problems"; fi
}

# --- sbs-battery against Zellora's report ------------------------------------------

# The rows of a report as "label=value" lines (colours off).
report_rows() {
  printf '%s\n' "$2" | env -u ZELLORA_TRACE CLICOLOR_FORCE=0 ZELLORA_SIM="$1" "$zellora" 2>/dev/null |
    awk '
      function row(label,   rest) {
        if (index($0, " " label) != 1 || done[label]) return
        rest = substr($0, length(label) + 2)
        if (rest !~ /^[:. ]/) return
        sub(/^:?[. ]*/, "", rest)
        sub(/ +$/, "", rest)
        print label "=" rest
        done[label] = 1
      }
      { row("Design Capacity"); row("Full Charge Capacity"); row("Remaining Capacity"); row("Cycle Count")
        row("Manufacture Date"); row("Design Voltage"); row("Manufacturer Name"); row("Device Name")
        row("Serial Number"); row("Charging Voltage"); row("Charging Current"); row("Device Chemistry")
        row("Temperature"); row("Voltage"); row("Current"); row("RelativeSOC"); row("Max Error") }'
}

judge_sbs() {
  local model=$1 key=$2 o=$out/sbs-$1
  if [ ! -s "$o/uevent" ]; then
    fail "sbs-battery $model" "no uevent ($(cat "$o/uevent.err" 2>/dev/null))"
    return
  fi
  report_rows "$model" "$key" >"$scratch/rows-$model"
  # Each row of the report, in the driver's units, against the uevent.
  local problems
  problems=$(awk -F= '
    FNR == NR { row[$1] = $2; next }
    { sub(/^POWER_SUPPLY_/, "", $1); ev[$1] = $2 }
    function num(text) { split(text, w, " "); return w[1] + 0 }
    function unit(text) { split(text, w, " "); return w[2] }
    function same(prop, want,   got) {
      got = (prop in ev) ? ev[prop] : "(none)"
      if (got != want "") printf " %s=%s, the report says %s;", prop, got, want
    }
    function capacity(label, charge, energy) {
      if (!(label in row)) { printf " no %s row;", label; return }
      if (unit(row[label]) == "mAh") same(charge, num(row[label]) * 1000)
      else same(energy, num(row[label]) * 10000)  # 10 mWh units
    }
    END {
      capacity("Design Capacity", "CHARGE_FULL_DESIGN", "ENERGY_FULL_DESIGN")
      capacity("Full Charge Capacity", "CHARGE_FULL", "ENERGY_FULL")
      capacity("Remaining Capacity", "CHARGE_NOW", "ENERGY_NOW")
      same("CYCLE_COUNT", num(row["Cycle Count"]))
      split(row["Manufacture Date"], d, " "); split(d[2], ymd, ".")
      same("MANUFACTURE_YEAR", ymd[1] + 0); same("MANUFACTURE_MONTH", ymd[2] + 0); same("MANUFACTURE_DAY", ymd[3] + 0)
      same("VOLTAGE_MIN_DESIGN", num(row["Design Voltage"]) * 1000)
      same("VOLTAGE_MAX_DESIGN", num(row["Design Voltage"]) * 1000)
      same("MANUFACTURER", row["Manufacturer Name"])
      same("MODEL_NAME", row["Device Name"])
      same("SERIAL_NUMBER", tolower(substr(row["Serial Number"], 1, 4)))
      same("CONSTANT_CHARGE_VOLTAGE_MAX", num(row["Charging Voltage"]) * 1000)
      same("CONSTANT_CHARGE_CURRENT_MAX", num(row["Charging Current"]) * 1000)
      chem = toupper(row["Device Chemistry"])
      tech = chem == "LION" || chem == "LIION" ? "Li-ion" : chem == "LIP" ? "LiPo" : chem == "NIMH" ? "NiMH" : \
             chem == "NICD" ? "NiCd" : chem == "LIMN" ? "LiMn" : "Unknown"
      same("TECHNOLOGY", tech)
      # Tenths of a degree from 0.1 K less 273.1 (the driver) against
      # hundredths from 0.1 K less 273.15 (the report): 0.05 C apart at most.
      t = row["Temperature"]; sub(/,/, ".", t); t = num(t)
      if (!("TEMP" in ev)) printf " no TEMP;"
      else if ((ev["TEMP"] * 10 - t * 100) > 5.001 || (t * 100 - ev["TEMP"] * 10) > 5.001)
        printf " TEMP=%s, the report says %s C;", ev["TEMP"], row["Temperature"]
      same("VOLTAGE_NOW", num(row["Voltage"]) * 1000)
      same("CURRENT_NOW", num(row["Current"]) * 1000)
      same("CAPACITY", num(row["RelativeSOC"]))
      same("CAPACITY_ERROR_MARGIN", num(row["Max Error"]))
    }' "$scratch/rows-$model" "$o/uevent")
  if [ -z "$problems" ]; then pass "sbs-battery $model: every value agrees with Zellora's report of the pack"
  else fail "sbs-battery $model" "$problems"; fi
}

# --- Zellora through hidraw against the simulator -------------------------------------

# Transcript, exit code, the bus part of the trace and the HID reports.
same_run() {
  local name=$1 g=$2 s=$3 problems=""
  [ "$(cat "$g/exit")" = "$(cat "$s/exit")" ] || problems+=" exit $(cat "$g/exit"), on the simulator $(cat "$s/exit");"
  cmp -s "$g/stdout" "$s/stdout" || problems+=" transcript differs ($(diff <(sed 's/\x1b\[[0-9;]*[A-Za-z]//g' "$s/stdout") <(sed 's/\x1b\[[0-9;]*[A-Za-z]//g' "$g/stdout") | grep '^[<>]' | head -n 4 | tr '\n' ';'));"
  diff -q <(bus_lines "$g/trace") <(bus_lines "$s/trace") >/dev/null ||
    problems+=" bridge calls differ ($(diff <(bus_lines "$s/trace") <(bus_lines "$g/trace") | grep '^[<>]' | head -n 4 | tr '\n' ';'));"
  [ -n "$(hid_sent "$g/trace")" ] || problems+=" the trace holds no HID reports (ZELLORA_TRACE_HID=1 not honoured?);"
  diff -q <(hid_sent "$g/trace") <(hid_sent "$s/trace") >/dev/null || problems+=" HID reports sent differ;"
  diff -q <(hid_received "$g/trace") <(hid_received "$s/trace") >/dev/null || problems+=" HID reports received differ;"
  [ -s "$g/stderr" ] && problems+=" standard error: $(head -c 200 "$g/stderr");"
  echo "$problems"
}

# The unplug: the run on the real stack and on the simulator part where the
# bridge vanishes. On the simulator the request that finds it gone fails at
# once; on the real stack that write has already gone into the kernel, and
# the next call fails instead. Everything before and after must be equal.
unplug_run() {
  local g=$1 s=$2 problems="" hunks
  [ "$(cat "$g/exit")" = "$(cat "$s/exit")" ] || problems+=" exit $(cat "$g/exit"), on the simulator $(cat "$s/exit");"
  # The diff in a file first: diff's own status 1 (they differ) would
  # make a pipeline from it fail whatever the filter found.
  diff "$s/stdout" "$g/stdout" >"$scratch/unplug-stdout.diff"
  hunks=$(grep -c '^[0-9]' "$scratch/unplug-stdout.diff")
  if [ "$hunks" -gt 1 ] || [ -n "$(grep '^[<>]' "$scratch/unplug-stdout.diff" | grep -v 'error: 0x14')" ]; then
    problems+=" transcripts differ beyond the failing call ($(grep '^[<>]' "$scratch/unplug-stdout.diff" | sed 's/\x1b\[[0-9;]*[A-Za-z]//g' | head -n 4 | tr '\n' ';'));"
  fi
  diff <(bus_lines "$s/trace") <(bus_lines "$g/trace") >"$scratch/unplug.diff"
  hunks=$(grep -c '^[0-9]' "$scratch/unplug.diff")
  # The one hunk: the simulator's failed call, against the same call
  # succeeding and the next one failing.
  if [ "$hunks" -gt 1 ] || [ -n "$(grep '^[<>]' "$scratch/unplug.diff" | grep -v -e '-> 0x14$' -e '^> .* -> 0x00$')" ]; then
    problems+=" bridge calls differ beyond the failing call ($(grep '^[<>]' "$scratch/unplug.diff" | head -n 4 | tr '\n' ';'));"
  fi
  echo "$problems$(after_unplug "$g")"
}

# What every unplug leaves: Zellora looked for the vanished bridge again
# and ran the restart command once, with its file name.
after_unplug() {
  local g=$1 problems=""
  [ "$(cat "$g/exit")" != 137 ] || problems+=" Zellora hung and was killed;"
  grep -q 'count=0' "$g/trace" || problems+=" the vanished bridge was never looked for again;"
  [ "$(cat "$g/restart.log" 2>/dev/null)" = zellora ] ||
    problems+=" RestartProgramm.sh did not run once with the file name (log: $(cat "$g/restart.log" 2>/dev/null));"
  echo "$problems"
}

# The device side's own unplug after a number of reports (--unplug-after-
# reports), at a point of the report no simulator run shares: the same exit
# as the simulator's unplug, and from the first "NOT in SYSTEM" box on the
# same screens, colours included.
cut_run() {
  local g=$1 s=$2 problems=""
  [ "$(cat "$g/exit")" = "$(cat "$s/exit")" ] || problems+=" exit $(cat "$g/exit"), on the simulator $(cat "$s/exit");"
  local boxes
  boxes=$(sed -n '/NOT in SYSTEM/,$p' "$g/stdout")
  [ -n "$boxes" ] || problems+=" no search for the vanished bridge on the screen;"
  [ "$boxes" = "$(sed -n '/NOT in SYSTEM/,$p' "$s/stdout")" ] || problems+=" the search screens differ from the simulator's;"
  echo "$problems$(after_unplug "$g")"
}

judge_zellora() {
  local name=$1 kind=$2 pack=$3 keys=$4 host=$5
  local g=$out/zellora-$name s=$scratch/sim-$name problems
  [ "$host" = - ] && host=$pack
  if [ ! -f "$g/exit" ]; then
    fail "zellora $name" "no results (the device did not come up?)"
    return
  fi
  sim_run "$s" "$(scenario "$host")" "$keys"
  case $kind in
    plain) problems=$(same_run "$name" "$g" "$s") ;;
    unplug) problems=$(unplug_run "$g" "$s") ;;
    cut) problems=$(cut_run "$g" "$s") ;;
    two)
      problems=$(same_run "$name" "$g" "$s")
      # From Zellora's start, the first device (part 0x0D) was only asked
      # for its part number.
      local mark
      mark=$(cat "$g/device.mark")
      local other
      other=$(tail -n +$((mark + 1)) "$g/device.log" | grep '^dev0' | grep -v '^dev0  HID get 05: 05 0D 02$' | head -n 3)
      [ -z "$other" ] || problems+=" the device passed by got more than its part number query: $other;"
      tail -n +$((mark + 1)) "$g/device.log" | grep '^dev1  HID out 11' >/dev/null || problems+=" the chosen device saw no reads;"
      ;;
    perm)
      problems=""
      [ "$(cat "$g/exit")" = "$(cat "$s/exit")" ] || problems+=" exit $(cat "$g/exit"), with no bridge $(cat "$s/exit");"
      cmp -s "$g/stdout" "$s/stdout" || problems+=" the discovery screens differ from those with no bridge;"
      # The reason once, then, after the menu's last search, the hint line.
      local said reason hint
      said=$(cat "$g/stderr")
      reason=$(sed -n 1p "$g/stderr")
      hint=$(sed -n 2p "$g/stderr")
      [ "$(grep -c . "$g/stderr")" = 2 ] || problems+=" standard error has $(grep -c . "$g/stderr") lines, not two: $said;"
      [[ $reason == "zellora: cannot open the bridge at /dev/hidraw"*"Permission denied"*"Access without root (udev)"*README* ]] ||
        problems+=" standard error does not give the reason and the udev rule: $said;"
      [[ $hint == "zellora: no CP2112 bridge could be opened"*"zellora --list"* ]] ||
        problems+=" standard error does not end with the hint line: $said;"
      [ "$(grep -c '  cannot open /dev/hidraw.*Permission denied' "$g/trace")" = 1 ] ||
        problems+=" the trace does not give the reason once;"
      ;;
  esac
  if [ -z "$problems" ]; then pass "zellora $name (hidraw, $pack): as on the simulator"
  else fail "zellora $name" "$problems"; fi
}

# --- the benchmark -------------------------------------------------------------------

# reports BEFORE AFTER: "host-to-device device-to-host" between two snapshots.
report_delta() {
  awk 'FNR == NR { for (i = 2; i <= NF; i++) { split($i, kv, "="); a[kv[1]] += kv[2] } next }
       { for (i = 2; i <= NF; i++) { split($i, kv, "="); b[kv[1]] += kv[2] } }
       END { printf "%d %d\n", b["get"] + b["set"] + b["out"] - a["get"] - a["set"] - a["out"], b["in"] - a["in"] }' "$1" "$2"
}

judge_bench() {
  local o=$out/bench problems="" round
  [ -f "$o/stats.3.3" ] || { fail benchmark "no results"; return; }
  for round in 1 2 3; do
    grep -q 'XXXX' "$o/kernel.$round" && problems+=" i2cdump had failed reads (round $round);"
    grep -q 'failed=0' "$o/zellora-fr0.$round" || problems+=" Zellora, Force Read 0: $(cat "$o/zellora-fr0.$round");"
    grep -q 'failed=0' "$o/zellora-fr1.$round" || problems+=" Zellora, Force Read 1: $(cat "$o/zellora-fr1.$round");"
  done
  # Per read: the best time of the three rounds, the reports of the first.
  best() { sed -n "s/.*$1=\([0-9]*\).*/\1/p" "$o"/"$2".? | sort -n | head -n 1; }
  echo "     benchmark, 256 word reads on one uhid device (TCG, one CPU; best of 3 rounds;"
  echo "     i2cdump's own start taken off):"
  local line
  for line in "hid-cp2112 (i2cdump w)|kernel|elapsed_us|2|3" "Zellora, Force Read 1|zellora-fr1|total_us|1|2" \
              "Zellora, Force Read 0|zellora-fr0|total_us|0|1"; do
    IFS='|' read -r what file field from to <<<"$line"
    local us
    us=$(best "$field" "$file")
    # i2cdump's time less that of one read alone (its start), over 255 reads.
    [ "$file" = kernel ] && us=$(((us - $(best "$field" kernel-one)) * 256 / 255))
    echo "$what $us $(report_delta "$o/stats.1.$from" "$o/stats.1.$to")"
  done | awk '{ n = NF; us = $(n - 2); o = $(n - 1); i = $n; $(n - 2) = $(n - 1) = $n = ""; sub(/ +$/, "")
                printf "     | %-24s | %4.0f us per read | %.2f out + %.2f in = %.2f reports per read |\n", $0, us / 256, o / 256, i / 256, (o + i) / 256 }'
  if [ -z "$problems" ]; then pass "benchmark: 256 word reads through hid-cp2112 and through Zellora's bridge layer"
  else fail benchmark "$problems"; fi
}

# --- the device side's ends -----------------------------------------------------------

# Every run of zellora-uhid ended by itself with status 0: on SIGTERM, on
# SIGINT (the i2c case) and after the unplug; 137 means the guest had to
# kill it.
judge_device_ends() {
  local f=$out/device-ends
  [ -s "$f" ] || { fail "zellora-uhid ends" "no device run was noted"; return; }
  local bad
  bad=$(awk '$NF != 0' "$f")
  if [ -z "$bad" ]; then pass "zellora-uhid ended cleanly after each of $(wc -l <"$f") runs (SIGTERM, SIGINT, unplug)"
  else fail "zellora-uhid ends" "not ended cleanly (case status): $bad"; fi
}

# --- all cases ------------------------------------------------------------------------

[ -f "$out/kernel" ] && echo "     kernel $(cat "$out/kernel")"
judge_i2c
judge_sbs bq20z 1
judge_sbs bq30z55 2
judge_sbs bq40z50 3
judge_sbs bq9000 4
while read -r name kind pack keys host; do
  case $name in '' | '#'*) continue ;; esac
  judge_zellora "$name" "$kind" "$pack" "$keys" "$host"
done <"$cases/zellora.list"
judge_bench
judge_device_ends

if [ -s "$out/not-run" ]; then
  echo "     out of time in the VM, not run: $(tr '\n' ' ' <"$out/not-run")"
fi
if [ -s "$out/uhid.err" ]; then
  echo "     zellora-uhid said: $(head -n 3 "$out/uhid.err" | tr '\n' ' ')"
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
