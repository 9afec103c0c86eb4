# The verdict lines the VM stages' judges print (tests/kernel/judge.sh,
# tests/windows-device/judge.sh), sourced by them: one line per case, and
# the counts for their closing "N passed, N failed".
passed=0
failed=0
pass() { echo "ok   $1"; passed=$((passed + 1)); }
# fail CASE WHY: WHY on one line, cut to 700 characters.
fail() {
  echo "FAIL $1: $(printf '%s' "$2" | tr '\n' ' ' | cut -c1-700)"
  failed=$((failed + 1))
}
