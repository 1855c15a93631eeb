#!/usr/bin/env bash
# The Debian package: built with CPack from the default build, installed
# with apt-get, and used with the build folder out of the way: the store
# tool sets up the demo store from the installed files and a visit runs.
# The package is removed again afterwards.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/default
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

rm -f "$build"/vendoria_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$PWD/$build"/vendoria_*.deb)
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get install -y -qq "$deb" >/dev/null

work=$(mktemp -d)
away="$build.away-$$"
restore() {
  [ -d "$away" ] && mv "$away" "$build"
  $sudo apt-get remove -y -qq vendoria >/dev/null || true
  rm -rf "$work"
}
trap restore EXIT
mv "$build" "$away"

store="$work/store"
/usr/bin/harbex store install "$store" --from /usr/share/vendoria/demo/store.txt \
    --display /usr/share/vendoria/demo/display
# Continue, the opening screen, the catalogue; leave; the closing screens.
printf '\r\r\rE\r\r\r\r' | timeout 60 /usr/bin/harbex local "$store" --plain \
    --user TESTER > "$work/visit.out"
grep -q "Gold Membership (90 days)" "$work/visit.out"
grep -q "Visit ended. TESTER" "$work/visit.out"
/usr/bin/harbex users "$store" | grep -q TESTER
echo "package: installed, a visit ran from /usr with the build folder away"
