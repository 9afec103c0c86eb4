#!/usr/bin/env bash
# The kernel stage's judge (tests/kernel/judge.sh) on runs made up from the
# simulator's, without a VM: the unplug judge lets the real stack fail at
# a later call of the same transaction and nothing more, and the
# sbs-battery rules give what the driver shows. One line per check; exits
# non-zero when one fails.
#
#   tests/kernel/judge_test.sh BUILD-DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fixture=$(mktemp -d)
# shellcheck source=tests/kernel/judge.sh
source "$here/judge.sh" "$1" "$fixture"
trap 'rm -rf "$scratch" "$fixture"' EXIT

bad=0
# expect NAME accepted|rejected PROBLEMS
expect() {
  local verdict=accepted
  [ -z "$3" ] || verdict=rejected
  if [ "$verdict" = "$2" ]; then echo "ok   $1: $verdict"
  else echo "FAIL $1: $verdict, not $2 ($3)"; bad=1; fi
}

# --- the unplug judge ------------------------------------------------------------

esc=$'\033'
sim=$fixture/sim
sim_run "$sim" "$(scenario unplug.scn)" '3\n'

# A real-stack run: the simulator's, with the restart the guest records.
real_run() {
  rm -rf "${fixture:?}/$1" && cp -r "$sim" "$fixture/$1"
  echo zellora >"$fixture/$1/restart.log"
}

# The vanishing write taken, a later call CALL (trace name) failing: its
# trace lines, and the transcript with LINE in place of the write's two.
moved_failure() {
  local dir=$fixture/$1 calls=$2 line=$3
  awk -v calls="$calls" '!done && / -> 0x14$/ {
      sub(/ -> 0x14$/, " -> 0x00"); print; n = split(calls, c, ","); for (i = 1; i <= n; i++) print c[i]; done = 1; next
    } { print }' "$sim/trace" >"$dir/trace"
  awk -v line="$line" '!done && index($0, " Write Request error: 0x14") { printf "%s", line; skip = 1; done = 1; next }
    skip { skip = 0; if ($0 == " HID_SMBUS_DEVICE_IO_FAILED") next } { print }' "$sim/stdout" >"$dir/stdout"
  # awk ends every line; the transcript's own last line may have no end (the colour reset).
  [ -z "$(tail -c 1 "$sim/stdout")" ] || truncate -s -1 "$dir/stdout"
}

real_run same
expect "unplug: the same run as the simulator's" accepted "$(unplug_run "$fixture/same" "$sim")"

# The write transaction's colours: white, then the failing call in red;
# before the status response also white and cyan. The status request names
# 0x14 on a line of its own, the status response does not.
real_run status-request
moved_failure status-request "HidSmbus_TransferStatusRequest -> 0x14" \
  "$esc[97m$esc[91m Transfer Status Request error: 0x14"$'\n'" HID_SMBUS_DEVICE_IO_FAILED"$'\n'
expect "unplug: the status request meets the vanished bridge" accepted \
  "$(unplug_run "$fixture/status-request" "$sim")"

real_run status-response
moved_failure status-response "HidSmbus_TransferStatusRequest -> 0x00,HidSmbus_GetTransferStatusResponse -> 0x14" \
  "$esc[97m$esc[97m$esc[96m$esc[91m Get Transfer Status Response error: 0x14"$'\n'
expect "unplug: the status response meets the vanished bridge" accepted \
  "$(unplug_run "$fixture/status-response" "$sim")"

real_run named-response
moved_failure named-response "HidSmbus_TransferStatusRequest -> 0x00,HidSmbus_GetTransferStatusResponse -> 0x14" \
  "$esc[97m$esc[97m$esc[96m$esc[91m Get Transfer Status Response error: 0x14"$'\n'" HID_SMBUS_DEVICE_IO_FAILED"$'\n'
expect "unplug: the status response with a name line it does not print" rejected \
  "$(unplug_run "$fixture/named-response" "$sim")"

real_run later-byte
cp "$fixture/status-response/trace" "$fixture/status-response/stdout" "$fixture/later-byte/"
sed -i '$ s/.$/?/' "$fixture/later-byte/stdout"
expect "unplug: a byte of the transcript's end differs" rejected "$(unplug_run "$fixture/later-byte" "$sim")"

real_run next-transaction
moved_failure next-transaction \
  "HidSmbus_TransferStatusRequest -> 0x00,HidSmbus_GetTransferStatusResponse -> 0x00 s0=2 s1=5 retries=0 bytesRead=0" \
  "$esc[97m$esc[97m$esc[96m"
expect "unplug: the failure met in the next transaction" rejected "$(unplug_run "$fixture/next-transaction" "$sim")"

# --- the sbs-battery rules ----------------------------------------------------------

# rule ROWS PROPERTY: the value the rules give PROPERTY for the rows.
rule() { printf '%b' "$1" | sbs_rules | sed -n "s/^$2=//p"; }
same() {
  if [ "$2" = "$3" ]; then echo "ok   sbs rule: $1"
  else echo "FAIL sbs rule: $1: '$2', the driver shows '$3'"; bad=1; fi
}
same "mWh as microwatt-hours" "$(rule 'Design Capacity=47520 mWh\n' ENERGY_FULL_DESIGN)" 47520000
same "mAh as microamp-hours" "$(rule 'Remaining Capacity=3173 mAh\n' CHARGE_NOW)" 3173000
while read -r chemistry technology; do
  same "chemistry $chemistry" "$(rule "Device Chemistry=$chemistry\n" TECHNOLOGY)" "$technology"
done <<'TABLE'
LION Li-ion
LiON2 Li-ion
LIIO Unknown
LiPo Li-poly
LIP Li-poly
NiMH NiMH
nicd NiCd
LiMn Unknown
PbAc Unknown
TABLE
same "state of charge 100" "$(rule 'RelativeSOC=100 %\n' CAPACITY)" 100
same "margin of error 100" "$(rule 'Max Error=100 %\n' CAPACITY_ERROR_MARGIN)" 100
same "margin of error 120" "$(rule 'Max Error=120 %\n' CAPACITY_ERROR_MARGIN)" 0
same "the boot-ROM page's state of charge 0x0068" "$(rule 'BootRom=0068\n' CAPACITY)" 100
same "the boot-ROM page's state of charge 0x005A" "$(rule 'BootRom=005A\n' CAPACITY)" 90
same "the boot-ROM page gives nothing else" "$(printf 'BootRom=0068\nVoltage=16480 mV\n' | sbs_rules | wc -l)" 1

# --- the report's rows, from Zellora's JSON ------------------------------------------

# row PACK KEY LABEL: the value of one row as report_rows gives it.
row() { report_rows "$(scenario "$1")" "$2" | sed -n "s/^$3=//p"; }
took() {
  if [ "$2" = "$3" ]; then echo "ok   report row: $1"
  else echo "FAIL report row: $1: '$2', not '$3'"; bad=1; fi
}
# From sbs_capacity_mode.scn: DesignCapacity 4752 in 10 mWh units, LiPo.
took "capacity mode's energy" "$(row sbs_capacity_mode.scn 1 'Design Capacity')" "47520 mWh"
took "a name string" "$(row sbs_capacity_mode.scn 1 'Device Chemistry')" "LiPo"
# From the bq20z model: Voltage 11800 mV, Current -1250 mA, 0x08 2982
# (0.1 K: 25.05 C), ManufactureDate 0x4A6E (2017-03-14), SerialNumber 0x2F41.
took "a word in mV" "$(row bq20z 1 Voltage)" "11800 mV"
took "a signed current" "$(row bq20z 1 Current)" "-1250 mA"
took "the temperature" "$(row bq20z 1 Temperature)" "25.05 °C"
took "the manufacture date" "$(row bq20z 1 'Manufacture Date')" "4A6E 2017.03.14"
took "the serial number" "$(row bq20z 1 'Serial Number')" "2F41 Hex"
# From sbs_soc_above_100.scn's boot ROM: its state of charge alone.
took "a boot-ROM pack" "$(report_rows "$(scenario sbs_soc_above_100.scn)" 4)" \
  "BootRom=$(printf '%04X' "$(awk '$1 == "word" && tolower($2) == "0x0d" { print $3 }' "$(scenario sbs_soc_above_100.scn)")")"

exit $bad
