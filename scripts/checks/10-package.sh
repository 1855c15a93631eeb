#!/usr/bin/env bash
# The Debian package: built with CPack from the default build, judged by
# lintian (any error or warning fails), installed with apt-get, and used
# with the build folder out of the way:
# - the store tool sets up the demo store from the installed files and a
#   visit runs;
# - the manual page names every command and option of harbex;
# - the user vendoria exists, a store of its own takes a visit, and the
#   logrotate rule rotates that store's log without losing a line;
# - the services harbex-serve@demo and harbex-web@demo start, serve and
#   stop cleanly under systemd where it runs the machine; elsewhere their
#   unit files (and the drop-in for low ports) pass systemd-analyze's
#   verify and keep the sandbox they promise.
# The package is removed again afterwards, with every store the check
# made.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/default
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

rm -f "$build"/vendoria_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$PWD/$build"/vendoria_*.deb)

# Any error or warning fails (lintian's note that it runs as root is none).
lint=$(lintian --fail-on error,warning "$deb" 2>&1) || {
  grep -v "running with root privileges" <<<"$lint" >&2
  echo "package: lintian found errors or warnings" >&2
  exit 1
}

export DEBIAN_FRONTEND=noninteractive
$sudo apt-get install -y -qq "$deb" >/dev/null

stores=/var/lib/vendoria
work=$(mktemp -d)
away="$build.away-$$"
made=()          # stores the check made under $stores
units_started=0
restore() {
  if [ "$units_started" = 1 ]; then
    $sudo systemctl stop harbex-serve@demo harbex-web@demo || true
  fi
  for s in "${made[@]}"; do $sudo rm -rf "$s"; done
  [ -d "$away" ] && mv "$away" "$build"
  $sudo apt-get remove -y -qq vendoria >/dev/null || true
  rm -rf "$work"
}
trap restore EXIT
mv "$build" "$away"

fail() {
  echo "package: $*" >&2
  exit 1
}

# A visit to the demo store in `$1`, as `$2` (a command prefix to run as
# someone else, or nothing), by the caller `$3`.
visit() {
  local store=$1 as=$2 caller=$3
  # Continue, the opening screen, the catalogue; leave; the closing screens.
  printf '\r\r\rE\r\r\r\r' | timeout 60 $as /usr/bin/harbex local "$store" \
      --plain --user "$caller" > "$work/visit.out"
  grep -q "Gold Membership (90 days)" "$work/visit.out"
  grep -q "Visit ended. $caller" "$work/visit.out"
}

store="$work/store"
/usr/bin/harbex store install "$store" --from /usr/share/vendoria/demo/store.txt \
    --display /usr/share/vendoria/demo/display
visit "$store" "" TESTER
/usr/bin/harbex users "$store" | grep -q TESTER
echo "package: installed, a visit ran from /usr with the build folder away"

# Every command of `harbex --help` (and of `harbex store --help`) and every
# option each one lists has its place in the manual page.
page=$(zcat /usr/share/man/man1/harbex.1.gz | sed 's/\\-/-/g')
subcommands() { /usr/bin/harbex "$@" --help | sed -n '/^Subcommands:/,$p' |
                  sed -n 's/^  \([a-z][a-z0-9-]*\) .*/\1/p'; }
for command in $(subcommands) $(subcommands store | sed 's/^/store /;s/ /:/'); do
  command=${command/:/ }
  grep -q "^\.BI\? \"\?$command\b" <<<"$page" || fail "the manual page packaging/man/harbex.1 lacks the command $command"
  [ "$command" = store ] && continue
  for option in $(/usr/bin/harbex $command --help | grep -o -- '--[a-z0-9][a-z0-9-]*' |
                    sort -u | grep -vx -- --help); do
    grep -qE -- "$option([^a-z0-9-]|$)" <<<"$page" || fail "the manual page packaging/man/harbex.1 lacks $option of harbex $command"
  done
done
echo "package: the manual page names every command and option of harbex"

# The user the services run as, and a store of its own.
as_vendoria="$sudo runuser -u vendoria --"
[ -n "$sudo" ] && as_vendoria="sudo -u vendoria --"
uid=$(id -u vendoria) || fail "no user vendoria"
[ "$uid" -lt 1000 ] || fail "vendoria is no system user (uid $uid)"
[ "$(stat -c %U "$stores")" = vendoria ] || fail "$stores is not vendoria's"
owned="$stores/pkgcheck-$$"
made+=("$owned")
$as_vendoria /usr/bin/harbex store install "$owned" \
    --from /usr/share/vendoria/demo/store.txt --display /usr/share/vendoria/demo/display \
    >/dev/null
visit "$owned" "$as_vendoria" FIRST
log="$owned/harbex.log"

# logrotate renames the log; the next visit starts a new one, and the
# line of the first visit is in the rotated file.
$sudo logrotate --force --state "$work/logrotate.state" /etc/logrotate.d/vendoria
$sudo test -f "$log.1" || fail "logrotate left no $log.1"
$sudo grep -q FIRST "$log.1" || fail "the rotated log lost its line"
$sudo test ! -e "$log" || fail "logrotate left $log behind"
visit "$owned" "$as_vendoria" SECOND
$sudo grep -q SECOND "$log" || fail "the visit after the rotation wrote no new log"
[ "$($sudo stat -c '%U %a' "$log")" = "vendoria 600" ] || fail "the new log is not vendoria's alone"
echo "package: vendoria's store takes visits, and its log rotates without a loss"

if [ -d /run/systemd/system ]; then
  # systemd runs this machine: the services start on the demo store.
  demo="$stores/demo"
  if ! $sudo test -d "$demo"; then
    made+=("$demo")
    $as_vendoria /usr/bin/harbex store install "$demo" \
        --from /usr/share/vendoria/demo/store.txt \
        --display /usr/share/vendoria/demo/display >/dev/null
  fi
  units_started=1
  $sudo systemctl start harbex-serve@demo harbex-web@demo
  # Waits (at most 20 tries) until `$1` answers on loopback port `$2` with
  # a text that holds `$3`; `$4`: what to send first. What comes within 3 s
  # of each try counts (cat writes it as it reads, so a kill loses nothing).
  answers() {
    local got
    for _ in $(seq 20); do
      got=$(timeout 3 bash -c 'exec 3<>/dev/tcp/127.0.0.1/'"$2"' && printf "$1" >&3 &&
                               exec cat <&3' _ "${4:-}" 2>/dev/null | tr -d '\0' || true)
      grep -aqF "$3" <<<"$got" && return 0
      sleep 0.5
    done
    fail "$1 did not answer on port $2"
  }
  answers harbex-serve@demo 2323 "Your name: "
  answers harbex-web@demo 8080 "HTTP/1.1 " 'GET / HTTP/1.0\r\n\r\n'
  for unit in harbex-serve@demo harbex-web@demo; do
    pid=$(systemctl show -p MainPID --value "$unit")
    [ "$(awk '/^Uid:/ {print $2}' "/proc/$pid/status")" = "$uid" ] ||
      fail "$unit does not run as vendoria"
  done
  $sudo systemctl stop harbex-serve@demo harbex-web@demo
  units_started=0
  for unit in harbex-serve@demo harbex-web@demo; do
    [ "$(systemctl show -p Result --value "$unit")" = success ] ||
      fail "$unit did not stop cleanly"
  done
  echo "package: harbex-serve@demo and harbex-web@demo served and stopped under systemd"
else
  # No systemd here: the unit files, alone and with the drop-in for low
  # ports, load without a complaint, and their sandbox holds.
  units="$work/units"
  mkdir -p "$units/harbex-serve@.service.d"
  cp /usr/lib/systemd/system/harbex-serve@.service \
     /usr/lib/systemd/system/harbex-web@.service "$units/"
  verify() {
    local out
    out=$(SYSTEMD_UNIT_PATH="$units:" systemd-analyze verify \
            harbex-serve@demo.service harbex-web@demo.service 2>&1) ||
      fail "systemd-analyze verify failed: $out"
    [ -z "$out" ] || fail "systemd-analyze verify: $out"
  }
  # `$1`: the unit; then the settings systemd-analyze security must find
  # in place (its names, as it lists them).
  sandboxed() {
    local unit=$1 report
    shift
    report=$(SYSTEMD_UNIT_PATH="$units:" systemd-analyze security --offline=yes "$unit" 2>&1)
    for setting in "$@"; do
      grep -qF "✓ $setting " <<<"$report" || fail "$unit lacks $setting"
    done
  }
  required=(NoNewPrivileges= ProtectSystem= ProtectHome= PrivateTmp= User=/DynamicUser=
            AmbientCapabilities= CapabilityBoundingSet=~CAP_SYS_ADMIN
            "CapabilityBoundingSet=~CAP_NET_(BIND_SERVICE|BROADCAST|RAW)")
  verify
  sandboxed harbex-serve@demo.service "${required[@]}"
  sandboxed harbex-web@demo.service "${required[@]}"
  cp /usr/share/doc/vendoria/examples/low-ports.conf "$units/harbex-serve@.service.d/"
  verify
  # With the drop-in the server holds the capability to bind low ports
  # (ambient, as it runs as vendoria) and no other.
  sandboxed harbex-serve@demo.service "${required[@]:0:5}" CapabilityBoundingSet=~CAP_SYS_ADMIN
  granted=$(SYSTEMD_UNIT_PATH="$units:" systemd-analyze security --offline=yes \
              harbex-serve@demo.service 2>&1 | grep -E '^✗ (Ambient|Capability)' | cut -d' ' -f2 | sort)
  [ "$granted" = "$(printf '%s\n' AmbientCapabilities= \
      'CapabilityBoundingSet=~CAP_NET_(BIND_SERVICE|BROADCAST|RAW)')" ] ||
    fail "the drop-in for low ports grants: $granted"
  echo "package: no systemd running here; the unit files and the drop-in pass systemd-analyze"
fi
