#!/usr/bin/env bash
# Judges what the kernel stage's VM brought out (tests/kernel/guest.sh)
# against the simulator on this host and the packs' own answers; prints
# one line per case, the benchmark figures, and "N passed, N failed".
# Sourced with the same arguments (tests/kernel/judge_test.sh), it only
# defines its functions.
#
#   tests/kernel/judge.sh BUILD-DIR RESULTS-DIR
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "$1" && pwd)
out=$(cd "$2" && pwd)
cases=$root/tests/kernel/cases
zellora=$build/zellora
uhid=$build/zellora-uhid
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# shellcheck source=tests/kernel/verdicts.sh
source "$root/tests/kernel/verdicts.sh"

# Why case LABEL (as the guest names it: i2c, sbs-NAME, zellora-NAME,
# bench) has no results: what the guest noted, or that its time ran out.
missing() {
  local why
  why=$(awk -v c="$1" '$1 == c { $1 = ""; sub(/^ /, ""); printf "%s; ", $0 }' "$out/notes" 2>/dev/null)
  grep -qx "$1" "$out/not-run" 2>/dev/null && why="not run, the VM's time ran out; $why"
  echo "no results${why:+ (${why%; })}"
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
  rm -rf "$1" && mkdir -p "$1"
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
  [ -f "$o/i2cdump" ] || { fail i2c-tools "$(missing i2c)"; return; }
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
  # The customisation reports through hid-cp2112's files: the virtual
  # chip's identity (release 1.0, 100 mA from the bus), every field locked
  # (lock byte 0: the files read-only), and a write refused.
  local want
  want=$(printf '%s\n' "vendor_id 444 0x10c4" "product_id 444 0xea90" "max_power 444 100 mA" "power_mode 444 0" \
    "release_version 444 1.0" "manufacturer 444 Zellora" "product 444 Zellora virtual CP2112" "serial 444 SIM0001")
  [ "$(cat "$o/attributes" 2>/dev/null)" = "$want" ] ||
    problems+=" hid-cp2112's files (name, mode, value): $(diff <(echo "$want") "$o/attributes" | grep '^[<>]' | head -n 4 | tr '\n' ';');"
  [ "$(cat "$o/product-write.exit" 2>/dev/null)" != 0 ] || problems+=" writing the product string succeeded;"
  [ "$(cat "$o/product-after" 2>/dev/null)" = "Zellora virtual CP2112" ] ||
    problems+=" the product string after the refused write: $(cat "$o/product-after" 2>/dev/null);"
  if [ -z "$problems" ]; then pass "i2c-tools: i2cdump, blocks 0x20..0x22 and a word equal the bq40z50 pack's; unanswered reads fail; hid-cp2112 shows the chip's locked customisation"
  else fail i2c-tools "$problems"; fi
}

# --- sbs-battery against Zellora's report (its JSON) -------------------------------

# The rows of a report as "label=value" lines (the labels and units the
# sbs rules read), from the report's JSON document (zellora --run KEY
# --json; docs/json.md): a value that was not read has no line. A gauge in
# boot ROM gives its state-of-charge read alone, in hexadecimal.
report_rows() {
  env -u ZELLORA_TRACE ZELLORA_SIM="$1" "$zellora" --run "$2" --json 2>/dev/null |
    jq -r '
      def hexd: "0123456789ABCDEF"[. : . + 1];
      def hex4: [((. / 4096) | floor) % 16, ((. / 256) | floor) % 16, ((. / 16) | floor) % 16, . % 16]
                | map(hexd) | join("");
      def row($rows; $name; $key):
        $rows[$key] | select(. != null and has("value"))
        | "\($name)=\(.value)" + (if .unit then " " + .unit else "" end);
      .sections as $s
      | ($s.standard // {}) as $r
      | if $s.device.mode.value == "boot_rom" then
          "BootRom=" + (($s.device.relative_state_of_charge.raw // 65535) | hex4)
        else
          row($r; "Design Capacity"; "design_capacity"), row($r; "Full Charge Capacity"; "full_charge_capacity"),
          row($r; "Remaining Capacity"; "remaining_capacity"), row($r; "Cycle Count"; "cycle_count"),
          ($r.manufacture_date | select(. != null and has("value"))
           | "Manufacture Date=\(.raw | hex4) \(.value | gsub("-"; "."))"),
          row($r; "Design Voltage"; "design_voltage"), row($r; "Manufacturer Name"; "manufacturer_name"),
          row($r; "Device Name"; "device_name"),
          ($r.serial_number | select(. != null and has("raw")) | "Serial Number=\(.raw | hex4) Hex"),
          row($r; "Charging Voltage"; "charging_voltage"), row($r; "Charging Current"; "charging_current"),
          row($r; "Device Chemistry"; "device_chemistry"), row($r; "Temperature"; "temperature"),
          row($r; "Voltage"; "voltage"), row($r; "Current"; "current"),
          row($r; "RelativeSOC"; "relative_state_of_charge"), row($r; "Max Error"; "max_error")
        end'
}

# The smart-battery driver's rules (Linux 6.1 sbs-battery): what it shows
# in the uevent for the rows of Zellora's report ("label=value" lines on
# standard input), one "PROPERTY=value" line each; TEMP is given in the
# report's hundredths of a degree, for a comparison with its own tolerance.
# Kept apart from how the rows are read and compared, so that it can move
# to another source of the same values.
sbs_rules() {
  awk -F= '
    { row[$1] = $2 }
    function num(text) { split(text, w, " "); return w[1] + 0 }
    function unit(text) { split(text, w, " "); return w[2] }
    function put(prop, value) { printf "%s=%s\n", prop, value }
    # Capacities: mAh as microamp-hours; in capacity mode the report gives
    # mWh (the gauge counts in 10 mWh), shown as microwatt-hours.
    function capacity(label, charge, energy) {
      if (!(label in row)) { put("MISSING", label); return }
      if (unit(row[label]) == "mAh") put(charge, num(row[label]) * 1000)
      else put(energy, num(row[label]) * 1000)
    }
    function hex(text,   i, v) {
      v = 0
      for (i = 1; i <= length(text); i++) v = v * 16 + index("0123456789ABCDEF", toupper(substr(text, i, 1))) - 1
      return v
    }
    # The state of charge is shown as at most 100 %.
    function soc(value) { put("CAPACITY", value > 100 ? 100 : value) }
    END {
      if ("BootRom" in row) { soc(hex(row["BootRom"])); exit }
      capacity("Design Capacity", "CHARGE_FULL_DESIGN", "ENERGY_FULL_DESIGN")
      capacity("Full Charge Capacity", "CHARGE_FULL", "ENERGY_FULL")
      capacity("Remaining Capacity", "CHARGE_NOW", "ENERGY_NOW")
      put("CYCLE_COUNT", num(row["Cycle Count"]))
      split(row["Manufacture Date"], d, " "); split(d[2], ymd, ".")
      put("MANUFACTURE_YEAR", ymd[1] + 0); put("MANUFACTURE_MONTH", ymd[2] + 0); put("MANUFACTURE_DAY", ymd[3] + 0)
      put("VOLTAGE_MIN_DESIGN", num(row["Design Voltage"]) * 1000)
      put("VOLTAGE_MAX_DESIGN", num(row["Design Voltage"]) * 1000)
      put("MANUFACTURER", row["Manufacturer Name"])
      put("MODEL_NAME", row["Device Name"])
      put("SERIAL_NUMBER", tolower(substr(row["Serial Number"], 1, 4)))
      put("CONSTANT_CHARGE_VOLTAGE_MAX", num(row["Charging Voltage"]) * 1000)
      put("CONSTANT_CHARGE_CURRENT_MAX", num(row["Charging Current"]) * 1000)
      # The chemistry by its first letters, in any case; anything else
      # (LiMn among them) is Unknown.
      chem = toupper(row["Device Chemistry"])
      tech = chem ~ /^LION/ ? "Li-ion" : chem ~ /^LIP/ ? "Li-poly" : chem ~ /^NICD/ ? "NiCd" : \
             chem ~ /^NIMH/ ? "NiMH" : "Unknown"
      put("TECHNOLOGY", tech)
      t = row["Temperature"]; sub(/,/, ".", t)
      put("TEMP_HUNDREDTHS", num(t) * 100)
      put("VOLTAGE_NOW", num(row["Voltage"]) * 1000)
      put("CURRENT_NOW", num(row["Current"]) * 1000)
      soc(num(row["RelativeSOC"]))
      # A margin of error above 100 % is shown as 0.
      margin = num(row["Max Error"])
      put("CAPACITY_ERROR_MARGIN", margin > 100 ? 0 : margin)
    }'
}

# The packs sbs-battery reads: each family's built-in model and the packs
# of tests/kernel/cases that exercise each rule above (sbs.list).
judge_sbs() {
  local name=$1 pack=$2 key=$3 page=$4 o=$out/sbs-$1
  if [ ! -s "$o/uevent" ]; then
    if [ -d "$o" ]; then fail "sbs-battery $name" "no uevent ($(cat "$o/uevent.err" 2>/dev/null))"
    else fail "sbs-battery $name" "$(missing "sbs-$name")"; fi
    return
  fi
  report_rows "$(scenario "$pack")" "$key" >"$scratch/rows-$name"
  if [ "$page" = boot-rom ] && ! grep -q '^BootRom=' "$scratch/rows-$name"; then
    fail "sbs-battery $name" "Zellora does not show the boot-ROM page for the pack"
    return
  fi
  if [ "$page" = report ] && grep -q '^BootRom=' "$scratch/rows-$name"; then
    fail "sbs-battery $name" "Zellora shows the boot-ROM page for the pack, not its report"
    return
  fi
  sbs_rules <"$scratch/rows-$name" >"$scratch/expected-$name"
  # Each expected value against the uevent. Tenths of a degree from 0.1 K
  # less 273.1 (the driver) against hundredths from 0.1 K less 273.15 (the
  # report): 0.05 C apart at most.
  local problems
  problems=$(awk -F= '
    FNR == NR { want[$1] = $2; order[++n] = $1; next }
    { sub(/^POWER_SUPPLY_/, "", $1); ev[$1] = $2 }
    END {
      for (i = 1; i <= n; i++) {
        prop = order[i]
        if (prop == "MISSING") { printf " no %s row;", want[prop]; continue }
        if (prop == "TEMP_HUNDREDTHS") {
          if (!("TEMP" in ev)) printf " no TEMP;"
          else if (ev["TEMP"] * 10 - want[prop] > 5.001 || want[prop] - ev["TEMP"] * 10 > 5.001)
            printf " TEMP=%s, the report says %s hundredths of a degree;", ev["TEMP"], want[prop]
          continue
        }
        got = (prop in ev) ? ev[prop] : "(none)"
        if (got != want[prop]) printf " %s=%s, the report says %s;", prop, got, want[prop]
      }
    }' "$scratch/expected-$name" "$o/uevent")
  local tries=""
  [ "$(cat "$o/attempts" 2>/dev/null)" = 1 ] || tries=" (uevent read in $(cat "$o/attempts" 2>/dev/null) attempts: $(head -c 120 "$o/uevent.err" 2>/dev/null))"
  if [ -z "$problems" ]; then pass "sbs-battery $name: every value agrees with Zellora's $page page of the pack$tries"
  else fail "sbs-battery $name" "$problems"; fi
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
  # Standard error as on the simulator: nothing, or after a lost bridge the
  # menu's hint line once its searches have given up.
  cmp -s "$g/stderr" "$s/stderr" || problems+=" standard error: $(head -c 200 "$g/stderr"), on the simulator: $(head -c 200 "$s/stderr");"
  echo "$problems"
}

# The unplug: the run on the real stack and on the simulator part where the
# bridge vanishes. On the simulator the request that finds it gone fails at
# once. On the real stack that request may already have gone into the
# kernel, and a later call of the same transaction meets the vanished
# bridge instead, which one depending on when the device side ran. Each
# run's trace says which call failed; that call's lines are taken out of
# both transcripts and all the rest must be byte-equal.

# The line a failing bridge call prints with 0x14 (the device is gone), and
# whether a name line follows for that status: the read and write
# transactions' tables.
failure_line() {
  case $1 in
    HidSmbus_AddressReadRequest) echo "named HidSmbus_AddressReadRequest error: 0x14" ;;
    HidSmbus_TransferStatusRequest) echo "named Transfer Status Request error: 0x14" ;;
    HidSmbus_GetTransferStatusResponse) echo "alone Get Transfer Status Response error: 0x14" ;;
    HidSmbus_ForceReadResponse) echo "named HidSmbus_ForceReadResponse error: 0x14" ;;
    HidSmbus_GetReadResponse) echo "alone Get Read Response error: 0x14" ;;
    HidSmbus_WriteRequest) echo "named Write Request error: 0x14" ;;
  esac
}

# without_failure TRANSCRIPT CALL: the transcript without the first line
# that call prints on failing with 0x14 (colours before it on the line
# included) and the name line after it, if the call prints one. Fails
# when the line is not the transcript's first 0x14 failure.
without_failure() {
  local kind text IFS=" "
  read -r kind text <<<"$(failure_line "$2")"
  [ -n "$text" ] || return 1
  awk -v text=" $text" -v named="$kind" '
    function plain(line) { gsub(/\033\[[0-9;]*[A-Za-z]/, "", line); return line }
    !found && index(plain($0), "error: 0x14") {
      if (plain($0) != text) { bad = 1; exit }
      found = 1
      if (named == "named") skip_name = 1
      next
    }
    skip_name { skip_name = 0; if ($0 == " HID_SMBUS_DEVICE_IO_FAILED") next; bad = 1; exit }
    { print }
    END { if (bad || !found) exit 1 }' "$1"
}

unplug_run() {
  local g=$1 s=$2 problems="" IFS=$'\n'
  [ "$(cat "$g/exit")" = "$(cat "$s/exit")" ] || problems+=" exit $(cat "$g/exit"), on the simulator $(cat "$s/exit");"
  local sim real
  mapfile -t sim < <(bus_lines "$s/trace")
  mapfile -t real < <(bus_lines "$g/trace")
  # The first call that met the vanished bridge, in each trace.
  local ks=-1 kg=-1 i
  for i in "${!sim[@]}"; do [[ ${sim[i]} =~ \ -\>\ 0x14( |$) ]] && { ks=$i; break; }; done
  for i in "${!real[@]}"; do [[ ${real[i]} =~ \ -\>\ 0x14( |$) ]] && { kg=$i; break; }; done
  if [ "$ks" -lt 0 ] || [ "$kg" -lt 0 ]; then
    echo " no bridge call failed with 0x14 (simulator line $ks, real stack line $kg);$(after_unplug "$g")"
    return
  fi
  local cs=${sim[ks]%% *} cg=${real[kg]%% *}
  # Before it, the same calls; the real stack may then have got further in
  # the same transaction: the simulator's failing request succeeded there,
  # and the calls after it, up to the failing one, start no new transaction.
  if [ "$kg" -lt "$ks" ] || [ "${sim[*]:0:ks}" != "${real[*]:0:ks}" ]; then
    problems+=" the bridge calls before the failing one differ;"
  elif [ "$kg" -gt "$ks" ]; then
    [[ ${real[ks]} == "${sim[ks]% -> 0x14*} -> 0x00"* ]] ||
      problems+=" the simulator's failing call (${sim[ks]}) is not the real stack's ${real[ks]};"
    for ((i = ks + 1; i <= kg; i++)); do
      case ${real[i]%% *} in
        HidSmbus_TransferStatusRequest | HidSmbus_GetTransferStatusResponse | HidSmbus_ForceReadResponse | \
          HidSmbus_GetReadResponse) ;;
        *) problems+=" the real stack failed in another transaction (${real[i]});" ;;
      esac
      [ "$i" -eq "$kg" ] || [[ ${real[i]} == *" -> 0x00"* ]] || problems+=" a call before the failing one failed: ${real[i]};"
    done
  elif [ "${sim[ks]}" != "${real[kg]}" ]; then
    problems+=" the failing calls differ: ${real[kg]}, on the simulator ${sim[ks]};"
  fi
  [ "${sim[*]:ks+1}" = "${real[*]:kg+1}" ] ||
    problems+=" the bridge calls after the failing one differ ($(diff <(printf '%s\n' "${sim[@]:ks+1}") <(printf '%s\n' "${real[@]:kg+1}") | grep '^[<>]' | head -n 4 | tr '\n' ';'));"
  # The transcripts without the failing call's lines, byte for byte.
  if ! without_failure "$s/stdout" "$cs" >"$scratch/unplug-sim.out"; then
    problems+=" the simulator's transcript does not show $cs failing first;"
  elif ! without_failure "$g/stdout" "$cg" >"$scratch/unplug-real.out"; then
    problems+=" the transcript does not show $cg failing first;"
  elif ! cmp -s "$scratch/unplug-sim.out" "$scratch/unplug-real.out" ||
    [ "$(tail -c 1 "$s/stdout" | od -An -tx1)" != "$(tail -c 1 "$g/stdout" | od -An -tx1)" ]; then
    problems+=" transcripts differ beyond the failing call's lines ($(diff "$scratch/unplug-sim.out" "$scratch/unplug-real.out" | grep '^[<>]' | sed 's/\x1b\[[0-9;]*[A-Za-z]//g' | head -n 4 | tr '\n' ';'));"
  fi
  # Standard error as on the simulator: nothing, or after a lost bridge the
  # menu's hint line once its searches have given up.
  cmp -s "$g/stderr" "$s/stderr" || problems+=" standard error: $(head -c 200 "$g/stderr"), on the simulator: $(head -c 200 "$s/stderr");"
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

# The service case: each step against the same step on the simulator, run
# from a folder of its own, its pack starting as the step finds it (sealed
# for the unseal, unsealed after it). What differs by nature is set aside:
# the bridge's line, and the time in a backup's name and header (and so the
# backup's checksum, which covers its header).
service_steps=("1 service.scn --unseal --yes" "2 service_unsealed.scn --backup=backup.txt"
  "3 service_unsealed.scn --restore=restore.txt --yes" "4 service_unsealed.scn --seal --yes")
service_text() {
  sed -e '/^ Bridge: /d' -e 's/zellora-\([0-9A-F]*\)-[0-9]\{8\}T[0-9]\{6\}Z\(-[0-9]*\)\{0,1\}\.txt/zellora-\1-TIME.txt/g' \
    -e 's/(256 rows, sha256 [0-9a-f]\{64\})/(256 rows, sha256 SUM)/' "$1"
}
service_run() {
  local g=$1 s=$2 problems="" step n pack args
  for step in "${service_steps[@]}"; do
    read -r n pack args <<<"$step"
    rm -rf "${s:?}/$n" && mkdir -p "$s/$n"
    [ "$n" = 3 ] && cp "$cases/service_restore.txt" "$s/$n/restore.txt"
    # shellcheck disable=SC2086  # the step's arguments, split
    (cd "$s/$n" && env -u ZELLORA_SIM_REALTIME ZELLORA_KEYS=/nonexistent/zellora/keys ZELLORA_SIM="$cases/$pack" \
      ZELLORA_TRACE="$s/$n/trace" ZELLORA_TRACE_HID=1 timeout 60 "$zellora" $args </dev/null >stdout 2>stderr
    echo $? >exit)
    if [ ! -f "$g/$n/exit" ]; then
      problems+=" step $n ($args): no results;"
      continue
    fi
    [ "$(cat "$g/$n/exit")" = "$(cat "$s/$n/exit")" ] ||
      problems+=" step $n ($args): exit $(cat "$g/$n/exit"), on the simulator $(cat "$s/$n/exit");"
    diff -q <(service_text "$g/$n/stdout") <(service_text "$s/$n/stdout") >/dev/null ||
      problems+=" step $n: output differs ($(diff <(service_text "$s/$n/stdout") <(service_text "$g/$n/stdout") | grep '^[<>]' | head -n 4 | tr '\n' ';'));"
    cmp -s "$g/$n/stderr" "$s/$n/stderr" || problems+=" step $n: standard error: $(head -c 200 "$g/$n/stderr");"
    diff -q <(bus_lines "$g/$n/trace") <(bus_lines "$s/$n/trace") >/dev/null ||
      problems+=" step $n: bridge calls differ ($(diff <(bus_lines "$s/$n/trace") <(bus_lines "$g/$n/trace") | grep '^[<>]' | head -n 4 | tr '\n' ';'));"
    diff -q <(hid_sent "$g/$n/trace") <(hid_sent "$s/$n/trace") >/dev/null || problems+=" step $n: HID reports sent differ;"
  done
  diff -q <(grep -v -e '^utc: ' -e '^sha256: ' "$g/2/backup.txt") <(grep -v -e '^utc: ' -e '^sha256: ' "$s/2/backup.txt") \
    >/dev/null 2>&1 || problems+=" the backups differ;"
  # The VM's backup checks against itself: its checksum is that of the lines above it.
  [ "$(sed '$d' "$g/2/backup.txt" | sha256sum | cut -d' ' -f1)" = "$(sed -n 's/^sha256: //p' "$g/2/backup.txt")" ] ||
    problems+=" the backup's checksum is not that of its lines;"
  ls "$g/3"/zellora-1F3C-*.txt >/dev/null 2>&1 || problems+=" the restore kept no backup of the pack as it was;"
  echo "$problems"
}

# judge_zellora NAME KIND PACK KEYS HOST [RUN OF RUNS]: one case of
# zellora.list, or one run of a case run several times.
judge_zellora() {
  local name=$1 kind=$2 pack=$3 keys=$4 host=$5 run=${6:-} label=zellora-$1 title="zellora $1"
  if [ -n "$run" ]; then
    [ "${run%% *}" = 1 ] || label=$label.${run%% *}
    title="$title (run $run)"
  fi
  local g=$out/$label s=$scratch/sim-$name problems
  [ "$host" = - ] && host=$pack
  if [ ! -f "$g/exit" ]; then
    fail "$title" "$(missing "$label")"
    return
  fi
  [ "$kind" = service ] || sim_run "$s" "$(scenario "$host")" "$keys"
  case $kind in
    plain) problems=$(same_run "$name" "$g" "$s") ;;
    service) problems=$(service_run "$g" "$s") ;;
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
  if [ -z "$problems" ]; then pass "$title (hidraw, $pack): as on the simulator"
  else fail "$title" "$problems"; fi
}

# --- Zellora through hid-cp2112's i2c adapter against the simulator -----------------

# sim_args DIR PACK ARGS: zellora ARGS on the simulator here, as the guest
# runs zellora --bus /dev/i2c-N ARGS.
sim_args() {
  local d=$1 pack=$2
  shift 2
  rm -rf "$d" && mkdir -p "$d"
  env -u ZELLORA_SIM_REALTIME -u NO_COLOR -u ZELLORA_TRACE CLICOLOR_FORCE=1 ZELLORA_SIM="$pack" \
    timeout 60 "$zellora" "$@" </dev/null >"$d/stdout" 2>"$d/stderr"
  echo $? >"$d/exit"
}

plain_text() { sed 's/\x1b\[[0-9;]*[A-Za-z]//g' "$1"; }

# A page with the failure lines of each read nobody answered set aside: the
# bridge's read that timed out (its call and status name), or hid-cp2112's
# time-out through I2C_RDWR.
unanswered_set_aside() {
  sed -z -e 's/ Get Read Response error: 0x12\n HID_SMBUS_READ_TIMED_OUT\n/<no answer>\n/g' \
    -e 's/ I2C_RDWR error: Connection timed out\n/<no answer>\n/g' "$1"
}

# judge_bus_run NAME PACK JUDGE ARGS: one run of bus.list.
judge_bus_run() {
  local name=$1 pack=$2 judge=$3 g=$out/bus/$1 s=$scratch/bus-$1 problems="" bus hidraw
  shift 3
  if [ ! -f "$g.exit" ]; then
    fail "zellora --bus $name" "$(missing "bus-$name")"
    return
  fi
  read -r bus hidraw <"$g.device"
  sim_args "$s" "$(scenario "$pack")" "$@"
  local same_end="exit $(cat "$g.exit"), on the simulator $(cat "$s/exit");"
  case $judge in
    page | sweep | json | menu | identify)
      [ "$(cat "$g.exit")" = "$(cat "$s/exit")" ] || problems+=" $same_end"
      cmp -s "$g.stderr" "$s/stderr" || problems+=" standard error: $(head -c 200 "$g.stderr");"
      ;;
  esac
  case $judge in
    page)
      cmp -s "$g.stdout" "$s/stdout" ||
        problems+=" the page differs ($(diff <(plain_text "$s/stdout") <(plain_text "$g.stdout") | grep '^[<>]' | head -n 4 | tr '\n' ';'));"
      ;;
    sweep)
      local set_aside
      set_aside=$(unanswered_set_aside "$g.stdout" | grep -c '<no answer>')
      [ "$set_aside" -gt 0 ] || problems+=" no command went unanswered, as some do on this pack;"
      cmp -s <(unanswered_set_aside "$g.stdout") <(unanswered_set_aside "$s/stdout") ||
        problems+=" the sweep differs ($(diff <(unanswered_set_aside "$s/stdout" | plain_text /dev/stdin) <(unanswered_set_aside "$g.stdout" | plain_text /dev/stdin) | grep '^[<>]' | head -n 4 | tr '\n' ';'));"
      ;;
    json)
      # The documents without the colour reset a forced-colour run ends with.
      local filter='del(.time, .bridge_serial, .i2c_bus, .i2c_name)' gj sj
      gj=$(plain_text "$g.stdout" | jq -cS "$filter" 2>&1) || problems+=" no JSON document: $(head -c 200 "$g.stdout");"
      sj=$(plain_text "$s/stdout" | jq -cS "$filter" 2>&1) || problems+=" no JSON document on the simulator;"
      [ "$gj" = "$sj" ] ||
        problems+=" the document differs ($(diff <(jq -S . <<<"$sj" 2>&1) <(jq -S . <<<"$gj" 2>&1) | grep '^[<>]' | head -n 4 | tr '\n' ';'));"
      [ "$(plain_text "$g.stdout" | jq -r '.i2c_bus + " " + .i2c_name' 2>&1)" = "/dev/i2c-$bus CP2112 SMBus Bridge on ${hidraw#/dev/}" ] ||
        problems+=" the document does not name the adapter: $(plain_text "$g.stdout" | jq -c '[.i2c_bus, .i2c_name]' 2>&1);"
      ;;
    menu)
      # The header row: the bridge's IDs on the simulator, the adapter here.
      local row
      row=$(plain_text "$g.stdout" | grep '^ i2c-')
      [ "$row" = " i2c-$bus CP2112 SMBus Bridge on ${hidraw#/dev/}" ] || problems+=" the header row is '$row';"
      cmp -s <(grep -v ' i2c-[0-9]' "$g.stdout") <(grep -v ' VID ' "$s/stdout") ||
        problems+=" the page differs beyond the header row ($(diff <(plain_text "$s/stdout" | grep -v ' VID ') <(plain_text "$g.stdout" | grep -v ' i2c-[0-9]') | grep '^[<>]' | head -n 4 | tr '\n' ';'));"
      ;;
    identify)
      local line
      line=$(plain_text "$g.stdout" | grep '^ Bridge: ')
      [[ $line =~ ^\ Bridge:\ +/dev/i2c-$bus\ \(CP2112\ SMBus\ Bridge\ on\ ${hidraw#/dev/}\)$ ]] ||
        problems+=" the bridge line is '$line';"
      cmp -s <(grep -v '^ Bridge: ' "$g.stdout") <(grep -v '^ Bridge: ' "$s/stdout") ||
        problems+=" the findings differ ($(diff <(plain_text "$s/stdout" | grep -v '^ Bridge: ') <(plain_text "$g.stdout" | grep -v '^ Bridge: ') | grep '^[<>]' | head -n 4 | tr '\n' ';'));"
      ;;
    nobody)
      [ "$(cat "$g.exit")" = 3 ] && [ "$(cat "$s/exit")" = 3 ] || problems+=" $same_end not 3;"
      [ "$(cat "$g.stderr")" = "zellora: --run: no gauge answers at SMBus address 0x18 on /dev/i2c-$bus (CP2112 SMBus Bridge on ${hidraw#/dev/}); check the wires to the pack's SMBus pins and that its gauge is awake" ] ||
        problems+=" standard error: $(head -c 300 "$g.stderr");"
      local transfers
      transfers=$(grep -c ' I2C_RDWR addr=0x18 ' "$g.trace")
      [ "$transfers" -gt 0 ] && [ "$transfers" = "$(grep -c ' I2C_' "$g.trace")" ] ||
        problems+=" not every transfer went to 0x18: $(grep ' I2C_' "$g.trace" | grep -v 'addr=0x18' | head -n 2 | tr '\n' ';');"
      ;;
    list | list-refused)
      local want="/dev/i2c-$bus  CP2112 SMBus Bridge on ${hidraw#/dev/}  can be opened"
      if [ "$judge" = list-refused ]; then
        want="/dev/i2c-$bus  CP2112 SMBus Bridge on ${hidraw#/dev/}  cannot be opened: Permission denied"
        grep -qxF 'the i2c group gives access: see "Access to /dev/i2c-N" in the README.' "$g.stdout" ||
          problems+=" no access hint;"
      fi
      [ "$(plain_text "$g.stdout" | grep -c '^/dev/i2c-')" = 1 ] && plain_text "$g.stdout" | grep -qxF "$want" ||
        problems+=" the adapter is not listed as '$want': $(plain_text "$g.stdout" | grep '^/dev/i2c-' | head -n 2 | tr '\n' ';');"
      [ "$(cat "$g.exit")" = 0 ] || problems+=" exit $(cat "$g.exit");"
      ;;
    refused)
      [ "$(cat "$g.exit")" = 3 ] || problems+=" exit $(cat "$g.exit"), not 3;"
      [ "$(cat "$g.stderr")" = "zellora: --run: cannot open the i2c adapter /dev/i2c-$bus: Permission denied (the i2c group gives access: see \"Access to /dev/i2c-N\" in the README)" ] ||
        problems+=" standard error: $(head -c 300 "$g.stderr");"
      [ -z "$(plain_text "$g.stdout" | tr -d '\n')" ] || problems+=" a page was printed: $(plain_text "$g.stdout" | head -c 200);"
      ;;
    lost)
      # Up to the first failure line, the page as on the simulator; then
      # only I2C_RDWR's lines, the adapter named gone among them; the run
      # ends with exit 3 and the line for a lost adapter.
      [ "$(cat "$g.exit")" = 3 ] || problems+=" exit $(cat "$g.exit"), not 3;"
      [ "$(cat "$g.stderr")" = "zellora: --run: the bridge was lost during the run (a device I/O failure); what it printed since is incomplete" ] ||
        problems+=" standard error: $(head -c 300 "$g.stderr");"
      local page before
      page=$(plain_text "$g.stdout")
      before=${page%%" I2C_"*}
      if [ "$before" = "$page" ]; then
        problems+=" no failure line;"
      else
        [[ $(plain_text "$s/stdout") == "$before"* ]] || problems+=" the page before the first failure line differs from the simulator's;"
        grep -q '^ I2C_RDWR error: No such device$' <<<"$page" || problems+=" no failure line says the adapter has gone;"
        local other
        other=$(grep 'error' <<<"$page" | grep -v '^ I2C_RDWR error: ' | head -n 2)
        [ -z "$other" ] || problems+=" other failure lines: $other;"
      fi
      ;;
  esac
  if [ -z "$problems" ]; then pass "zellora --bus $name (i2c-dev through hid-cp2112, $pack, $judge)"
  else fail "zellora --bus $name" "$problems"; fi
}

# --- the benchmark -------------------------------------------------------------------

# reports BEFORE AFTER: "host-to-device device-to-host" between two snapshots.
report_delta() {
  awk 'FNR == NR { for (i = 2; i <= NF; i++) { split($i, kv, "="); a[kv[1]] += kv[2] } next }
       { for (i = 2; i <= NF; i++) { split($i, kv, "="); b[kv[1]] += kv[2] } }
       END { printf "%d %d\n", b["get"] + b["set"] + b["out"] - a["get"] - a["set"] - a["out"], b["in"] - a["in"] }' "$1" "$2"
}

# field NAME LINE: the value of NAME=VALUE in a result line (0 when absent).
field() { sed -n "s/.*[^a-z_]$1=\([0-9.]*\).*/\1/p; s/^$1=\([0-9.]*\).*/\1/p" <<<"$2" | head -n 1 | grep . || echo 0; }

judge_bench() {
  local o=$out/bench problems="" set_aside="" round rounds
  rounds=$(ls "$o"/kernel-one.* 2>/dev/null | wc -l)
  [ "$rounds" -gt 0 ] && [ -f "$o/stats.1.6" ] || { fail benchmark "$(missing bench)"; return; }
  # A round with a failed read measures nothing: hid-cp2112 gives each
  # response 50 ms, which a host that stops the VM for longer runs out. It
  # is set aside; a series whose every round failed is a fault.
  local series file
  local -A clean=()  # series: its clean rounds' files
  local -A dirty=()  # round: a series failed in it
  for series in kernel zellora-fr1 zellora-fr0 floor-yield floor-block; do
    for ((round = 1; round <= rounds; round++)); do
      file=$o/$series.$round
      if { [ "$series" = kernel ] && ! grep -q 'XXXX' "$file" && grep -q 'elapsed_us=' "$file"; } ||
         { [ "$series" != kernel ] && grep -q 'failed=0' "$file"; }; then
        clean[$series]+=" $file"
      else
        set_aside+=" $series $round;"
        dirty[$round]=1
      fi
    done
    [ -n "${clean[$series]:-}" ] || problems+=" every round of $series had failed reads;"
  done
  [ -z "$problems" ] || { fail benchmark "$problems"; return; }
  # The reports as the device counted them in the first round without a
  # failed read.
  local counted=1
  for ((round = rounds; round >= 1; round--)); do [ -n "${dirty[$round]:-}" ] || counted=$round; done
  # The result line of the clean round with the least time (the one-read
  # i2cdump runs: every round).
  best() {
    local files=${clean[$2]:-$(ls "$o/$2".*)}
    # shellcheck disable=SC2086  # file names without spaces
    grep -h "$1=" $files | awk -v f="$1" '{ for (i = 1; i <= NF; i++) if (index($i, f "=") == 1) print substr($i, length(f) + 2), $0 }' |
      sort -n | head -n 1 | cut -d' ' -f2-
  }
  echo "     benchmark, 256 word reads on one uhid device (TCG, one CPU; each figure per read, from the best"
  echo "     of $rounds rounds; i2cdump's own start, one read alone, taken off; context switches and CPU time"
  echo "     of the reading process; the reports as the device counted them in round $counted):"
  local line what file key from to l us sw cpu
  for line in "hid-cp2112 (i2cdump w)|kernel|elapsed_us|2|3" "Zellora, Force Read 1|zellora-fr1|total_us|1|2" \
              "Zellora, Force Read 0|zellora-fr0|total_us|0|1" "floor, give way|floor-yield|total_us|4|5" \
              "floor, blocking read|floor-block|total_us|5|6"; do
    IFS='|' read -r what file key from to <<<"$line"
    l=$(best "$key" "$file")
    us=$(field "$key" "$l")
    sw=$(($(field vcsw "$l") + $(field ivcsw "$l")))
    cpu=$(field cpu_us "$l")
    if [ "$file" = kernel ]; then
      # i2cdump's figures less those of one read alone, over 255 reads.
      local one
      one=$(best elapsed_us kernel-one)
      us=$(((us - $(field elapsed_us "$one")) * 256 / 255))
      sw=$(((sw - $(field vcsw "$one") - $(field ivcsw "$one")) * 256 / 255))
      cpu=$(((cpu - $(field cpu_us "$one")) * 256 / 255))
    fi
    echo "$what|$us|$sw|$cpu|$(report_delta "$o/stats.$counted.$from" "$o/stats.$counted.$to")"
  done >"$scratch/bench"
  awk -F'|' '{ split($5, r, " ")
               printf "     | %-22s | %5.0f us | %.2f out + %.2f in = %.2f reports | %.2f switches | %4.0f us CPU |\n",
                 $1, $2 / 256, r[1] / 256, r[2] / 256, (r[1] + r[2]) / 256, $3 / 256, $4 / 256
               t[NR] = $2 }
             END { if (t[1] > 0) {
                     printf "     Zellora with Force Read 1 takes %.2f times hid-cp2112'"'"'s time per read\n", t[2] / t[1]
                     printf "     the floors (the same reports, nothing but their system calls) take %.2f (give way, as\n", t[4] / t[1]
                     printf "     Zellora waits) and %.2f (a blocking read, no time-out) times hid-cp2112'"'"'s time\n", t[5] / t[1] } }' "$scratch/bench"
  local empty
  empty=$(field empty_read_us "$(best total_us zellora-fr1)")
  echo "     one system call on the node (a read that finds no report): $empty us"
  [ -z "$set_aside" ] || echo "     rounds with failed reads, set aside:$set_aside"
  pass "benchmark: 256 word reads through hid-cp2112 and through Zellora's bridge layer"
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

# --- the kernel's log and the guest's notes ----------------------------------------------

# hid-cp2112 probes every device (the version, the SMBus configuration, the
# lock byte) and reads the customisation reports for its sysfs files: none
# of it may log an error.
judge_probe_log() {
  local f=$out/dmesg
  [ -s "$f" ] || { fail "hid-cp2112's log" "no kernel log"; return; }
  local probes errors
  probes=$(grep -c 'cp2112 .*Part Number: ' "$f")
  errors=$(grep -E 'cp2112 [^ ]+: ' "$f" | grep -v -E ': (Part Number: |hidraw[0-9]+: USB HID )' | sed -e 's/^\[ *[0-9.]*\] //' -e 's/EA90\.[0-9A-F]*/EA90.*/' | sort | uniq -c | head -n 4)
  if [ "$probes" -eq 0 ]; then fail "hid-cp2112's log" "no probe logged"
  elif [ -n "$errors" ]; then fail "hid-cp2112's log" "besides its probes, it says: $errors"
  else pass "hid-cp2112's log: $probes probes, no error"; fi
}

# What the guest noted around the cases: a device that did not appear or
# was still there after its case, the device side's counts not written.
# Said only of a complete run: results cut short cannot tell.
judge_notes() {
  if [ -s "$out/notes" ]; then fail "the device side's limits" "$(tr '\n' ';' <"$out/notes")"
  elif [ -f "$out/complete" ]; then pass "the device side: every device appeared, ended and left within its limits"; fi
}

# The judge's own rules on made-up runs (tests/kernel/judge_test.sh).
judge_self_test() {
  local said
  if said=$("$root/tests/kernel/judge_test.sh" "$build" 2>&1); then
    pass "the judge itself: $(grep -c '^ok' <<<"$said") checks on made-up unplug runs and sbs-battery rows"
  else
    fail "the judge itself" "$(grep -v '^ok' <<<"$said" | head -n 4)"
  fi
}

# --- all cases ------------------------------------------------------------------------

main() {
  [ -f "$out/kernel" ] && echo "     kernel $(cat "$out/kernel")"
  # The lists as the guest ran them: each gauge family's built-in pack first.
  local sbs_cases zellora_cases bus_cases
  sbs_cases=$("$root/tests/kernel/cases.sh" "$build" sbs.list) || fail "the case lists" "sbs.list could not be listed"
  zellora_cases=$("$root/tests/kernel/cases.sh" "$build" zellora.list) ||
    fail "the case lists" "zellora.list could not be listed"
  bus_cases=$("$root/tests/kernel/cases.sh" "$build" bus.list) || fail "the case lists" "bus.list could not be listed"
  judge_self_test
  judge_i2c
  while read -r name pack key page; do
    case $name in '' | '#'*) continue ;; esac
    judge_sbs "$name" "$pack" "$key" "$page"
  done <<<"$sbs_cases"
  repeat=$(cat "$out/repeat" 2>/dev/null || echo 1)
  while read -r name kind pack keys host; do
    case $name in '' | '#'*) continue ;; esac
    if [ "$kind" = unplug ] && [ "$repeat" -gt 1 ]; then
      for ((run = 1; run <= repeat; run++)); do judge_zellora "$name" "$kind" "$pack" "$keys" "$host" "$run of $repeat"; done
    else
      judge_zellora "$name" "$kind" "$pack" "$keys" "$host"
    fi
  done <<<"$zellora_cases"
  local bus_args
  while read -r name pack device judge bus_args; do
    case $name in '' | '#'*) continue ;; esac
    # shellcheck disable=SC2086  # the arguments are words
    judge_bus_run "$name" "$pack" "$judge" $bus_args
  done <<<"$bus_cases"
  judge_bench
  judge_device_ends
  judge_probe_log
  judge_notes
  [ -f "$out/complete" ] || fail "the VM's results" "incomplete: the guest did not finish its cases, or its results did not all come out"

  if [ -s "$out/not-run" ]; then
    echo "     out of time in the VM, not run: $(tr '\n' ' ' <"$out/not-run")"
  fi
  if [ -s "$out/uhid.err" ]; then
    echo "     zellora-uhid said: $(head -n 3 "$out/uhid.err" | tr '\n' ' ')"
  fi
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

[ "${BASH_SOURCE[0]}" != "$0" ] || main
