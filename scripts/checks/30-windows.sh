#!/usr/bin/env bash
# The Windows build: vndra.dll, ordmend.exe and the test host for 32-bit and
# 64-bit Windows, cross-built with mingw-w64 (presets win32 and win64) and
# run under Wine in a fresh prefix, without a display:
#   - vndra.dll exports exactly the six door functions at their ordinals;
#   - tests/win32/door_host.exe takes every export by name and by ordinal,
#     runs the bank exports table, a whole text purchase and graphical
#     orders, and compares what they leave with the references in
#     tests/data, which the Linux tests check too;
#   - ordmend.exe mends a three-record file with the report and the bytes
#     of the Linux ordmend, and shows its usage as the Linux one does.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
jobs=$(nproc)

fail() {
  echo "30-windows: $*" >&2
  exit 1
}

# The Linux ordmend to compare with (up to date after scripts/test's build).
cmake --preset default >/dev/null
cmake --build --preset default -j"$jobs" --target ordmend >/dev/null
for preset in win32 win64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs" >/dev/null
done

# --- The export table ---
expected_exports="1 HARBEX_MAIN
10 HARBEX_DLLGUI
11 HARBEX_END
12 HARBEX_FRAME
13 ERRORCHECK
14 ENCRYPTROUTING"
for preset in win32 win64; do
  dll=build/$preset/door/vndra.dll
  dump=$(objdump -p "$dll")
  base=$(sed -n 's/.*Ordinal Base \([0-9]*\).*/\1/p' <<<"$dump")
  [ -n "$base" ] || fail "$dll: no export table"
  # "[ index] NAME" lines of the name table: the ordinal is base + index.
  exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" |
    sed -n 's/^[[:space:]]*\[[[:space:]]*\([0-9]*\)\][[:space:]]*\([^[:space:]]*\).*/\1 \2/p' |
    while read -r index name; do echo "$((base + index)) $name"; done |
    sort -n)
  # Every export by ordinal has a name: no entry without one.
  addresses=$(sed -n '/Export Address Table -- Ordinal Base/,/^$/p' <<<"$dump" |
    grep -c 'Export RVA' || true)
  if [ "$exports" != "$expected_exports" ] || [ "$addresses" != 6 ]; then
    echo "$dump" | sed -n '/Export Address Table --/,/^$/p;/\[Ordinal\/Name Pointer\]/,/^$/p' >&2
    fail "$dll: the exports are not the six door functions at their ordinals"
  fi
done
echo "exports: six by name and ordinal in both DLLs"

# --- Wine: one fresh prefix for every run ---
tmp=$(mktemp -d)
export WINEPREFIX="$tmp/prefix" WINEDEBUG=-all
# No Mono or Gecko download, and no display: the test host's window is a
# message-only window.
export WINEDLLOVERRIDES="mscoree=;mshtml="
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT
# This prefix's server stays up until the cleanup stops it, so that the
# runs below do not start it again each.
mkdir "$WINEPREFIX"
wineserver -p || fail "wineserver did not start"
timeout 300 wineboot -i >/dev/null 2>&1 || fail "wineboot failed"

# A Unix path as Wine's Z: drive names it.
winpath() {
  local p
  p=$(realpath "$1")
  echo "Z:${p//\//\\}"
}

unhex() {
  perl -ne 's/#.*//; print pack("H*", join("", /([0-9a-fA-F]{2})/g))' "$1"
}

# The Linux ordmend's results, for the comparisons below.
mkdir "$tmp/linux"
unhex tests/data/three_orders.hex >"$tmp/linux/VNDRAU.DAT"
build/default/ordmend/ordmend "$tmp/linux/VNDRAU.DAT" >"$tmp/linux/report" \
  2>"$tmp/linux/report-err" || fail "Linux ordmend failed"
set +e
build/default/ordmend/ordmend >/dev/null 2>"$tmp/linux/usage"
usage_status=$?
set -e
# The routing key setting, read through the environment by both programs.
key=1234567890:012345678
unhex tests/data/three_orders.hex >"$tmp/linux/KEYED.DAT"
VENDORIA_ROUTING_KEY=$key build/default/ordmend/ordmend \
  "$tmp/linux/KEYED.DAT" >/dev/null || fail "Linux ordmend failed with a key"

for preset in win32 win64; do
  work="$tmp/$preset"
  mkdir -p "$work/stores"
  echo "=== $preset: door_host ==="
  timeout 120 wine "build/$preset/tests/win32/door_host.exe" \
    "$(winpath "build/$preset/door/vndra.dll")" "$(winpath tests/data)" \
    "$(winpath "$work/stores")" </dev/null ||
    fail "$preset: door_host found faults"

  echo "=== $preset: ordmend.exe ==="
  exe="build/$preset/ordmend/ordmend.exe"
  unhex tests/data/three_orders.hex >"$work/VNDRAU.DAT"
  timeout 60 wine "$exe" "$(winpath "$work/VNDRAU.DAT")" >"$work/report" \
    2>"$work/report-err" </dev/null || fail "$preset: ordmend.exe failed"
  # A Windows console program ends its lines with CR LF.
  tr -d '\r' <"$work/report" | cmp -s - "$tmp/linux/report" || {
    diff <(tr -d '\r' <"$work/report") "$tmp/linux/report" >&2 || true
    fail "$preset: ordmend.exe's report differs from the Linux one"
  }
  [ ! -s "$work/report-err" ] || fail "$preset: ordmend.exe wrote errors"
  cmp "$work/VNDRAU.DAT" "$tmp/linux/VNDRAU.DAT" ||
    fail "$preset: ordmend.exe left other bytes than the Linux ordmend"

  # From a console (standard error redirected) the usage goes to standard
  # error, with the Linux program's text and status.
  set +e
  timeout 60 wine "$exe" >"$work/usage-out" 2>"$work/usage" </dev/null
  status=$?
  set -e
  [ "$status" = "$usage_status" ] ||
    fail "$preset: ordmend.exe without an argument ends with $status, not $usage_status"
  tr -d '\r' <"$work/usage" | cmp -s - "$tmp/linux/usage" ||
    fail "$preset: ordmend.exe's usage message differs from the Linux one"
  [ ! -s "$work/usage-out" ] || fail "$preset: ordmend.exe usage on standard output"
  # A valid key setting gives the Linux bytes; an invalid one changes
  # nothing and ends with the Linux status.
  unhex tests/data/three_orders.hex >"$work/KEYED.DAT"
  VENDORIA_ROUTING_KEY=$key timeout 60 wine "$exe" \
    "$(winpath "$work/KEYED.DAT")" >/dev/null 2>&1 </dev/null ||
    fail "$preset: ordmend.exe failed with a key"
  cmp "$work/KEYED.DAT" "$tmp/linux/KEYED.DAT" ||
    fail "$preset: ordmend.exe did not use the routing key setting"
  unhex tests/data/three_orders.hex >"$work/BADKEY.DAT"
  set +e
  VENDORIA_ROUTING_KEY="not a key" timeout 60 wine "$exe" \
    "$(winpath "$work/BADKEY.DAT")" >/dev/null 2>&1 </dev/null
  status=$?
  VENDORIA_ROUTING_KEY="not a key" build/default/ordmend/ordmend \
    "$work/BADKEY.DAT" >/dev/null 2>&1
  linux_status=$?
  set -e
  [ "$status" = "$linux_status" ] && [ "$status" != 0 ] ||
    fail "$preset: ordmend.exe with an invalid key ends with $status"
  unhex tests/data/three_orders.hex | cmp -s - "$work/BADKEY.DAT" ||
    fail "$preset: ordmend.exe changed the file under an invalid key"
  echo "ordmend.exe: the Linux report, bytes, usage and key setting"
done
echo "30-windows: all passed"
