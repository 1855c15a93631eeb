#!/usr/bin/env bash
# The bank file of `harbex orders --export ach`, read back by an ACH parser
# we did not write (npm @ach/ach, installed into tests/ach/): three
# graphical purchases through the door, one export, and the entry count,
# total debit, entry hash, record length and block count checked.
set -euo pipefail
cd "$(dirname "$0")/../.."

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends nodejs npm
fi

cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" --target harbex vndra >/dev/null
harbex=build/default/harbex/harbex

(cd tests/ach && npm install --no-audit --no-fund --no-package-lock --loglevel=error >/dev/null)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$harbex" store install "$work/store" --from demo/store.txt \
  --door build/default/door/libvndra.so >/dev/null

# A purchase by the graphical client: name, routing, account, amount.
buy() {
  printf '%s\n' "635011;;$1;Caller" "635012;1 Main St;Springfield;IL;62701" \
    "635013;123;$2;$3" "635016;D1234;123456789;5551234567" "635014;1" \
    "635015;$4" | "$harbex" gui "$work/store" >/dev/null
}
buy Ann 011000015 987654321 30.00
buy Bob 021000021 55501299 15.50
buy Cy 121000248 44440001 1234.56

"$harbex" orders "$work/store" --export ach "$work/orders.ach" \
  --from demo/store.txt >/dev/null
node tests/ach/check.js "$work/orders.ach" \
  011000015:3000 021000021:1550 121000248:123456
