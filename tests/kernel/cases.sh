#!/usr/bin/env bash
# The cases of a list of tests/kernel/cases as the kernel stage runs and
# judges them: first a case per gauge family on its built-in pack, made
# from the family descriptors (the build's zellora_families: each pack and
# the menu key of its report), then the list's own lines.
#
#   tests/kernel/cases.sh BUILD-DIR sbs.list|zellora.list|bus.list
set -euo pipefail
cases=$(cd "$(dirname "$0")" && pwd)/cases
packs=$("$1/zellora_families" --packs) || { echo "cases.sh: no family list from $1/zellora_families" >&2; exit 1; }
[ -n "$packs" ] || { echo "cases.sh: zellora_families lists no family" >&2; exit 1; }
case $2 in
  # name  pack  key  page
  sbs.list) awk '{ print $1, $1, $2, "report" }' <<<"$packs" ;;
  # name  kind  device  keys  simulator
  zellora.list) awk '{ printf "report-%s plain %s %s\\n -\n", $1, $1, $2 }' <<<"$packs" ;;
  # name  pack  device  judge  arguments
  bus.list) awk '{ print "report-" $1, $1, "new", "page", "--run", $2 }' <<<"$packs" ;;
  *) echo "cases.sh: no such list: $2" >&2; exit 1 ;;
esac
sed '/^#/d; /^$/d' "$cases/$2"
