#!/usr/bin/env bash
# The Debian package: made by debhelper (scripts/package), judged by
# lintian with every tag it knows (any error, warning, info or pedantic tag
# fails, but those debian/*.lintian-overrides keeps with a reason), its
# programs free of build paths, and its manual page holding each command's
# own options under that command. With root (or sudo without a password)
# it is installed with apt-get and used from /usr:
# - the store tool sets up the demo store from the installed files and a
#   visit runs;
# - the user vendoria exists, a store of its own takes a visit, and the
#   logrotate rule rotates that store's log without losing a line;
# - where systemd does not run this machine, the unit files (and the
#   drop-in for low ports) pass systemd-analyze's verify and keep the
#   sandbox they promise. The services themselves run in 15-boot.sh, under
#   a booted systemd.
# The package is removed again afterwards, with every store the check
# made.
set -euo pipefail
cd "$(dirname "$0")/../.."

fail() {
  echo "package: $*" >&2
  exit 1
}

deb=$(scripts/package)
out=$(dirname "$deb")
lint=$(lintian --info --pedantic --fail-on error,warning,info,pedantic \
         "$out"/vendoria_*.changes 2>&1) || {
  grep -v "running with root privileges" <<<"$lint" >&2
  fail "lintian found tags"
}
echo "package: built by debhelper; lintian --info --pedantic finds no tag"

work=$(mktemp -d)
stores=/var/lib/vendoria
made=()          # stores the check made under $stores
installed=0
sudo=""
restore() {
  for s in "${made[@]}"; do $sudo rm -rf "$s"; done
  if [ "$installed" = 1 ]; then
    $sudo apt-get remove -y -qq vendoria >/dev/null || true
  fi
  rm -rf "$work"
}
trap restore EXIT

# The programs find their libraries beside them, never in a build folder.
tree="$work/tree"
dpkg-deb -x "$deb" "$tree"
for program in "$tree"/usr/bin/* "$tree"/usr/lib/vendoria/*; do
  runpath=$(readelf -d "$program" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  case "$runpath" in
    ""|'$ORIGIN'|'$ORIGIN/../lib/vendoria') ;;
    *) fail "${program#"$tree"} looks for libraries in $runpath" ;;
  esac
done

# Every command of `harbex --help` (and each subcommand of those that have
# them) has an entry in the manual page, and every option the command
# lists is in its own entry (--db once for all, in DESCRIPTION).
harbex="$tree/usr/bin/harbex"
page=$(zcat "$tree/usr/share/man/man1/harbex.1.gz" | sed 's/\\-/-/g')
subcommands() { "$harbex" "$@" --help | sed -n '/^Subcommands:/,$p' |
                  sed -n 's/^  \([a-z][a-z0-9-]*\) .*/\1/p'; }
# The entry of command `$1`: from the line after .TP that names it to the
# next .TP, .SS or .SH.
entry() {
  awk -v cmd="$1" '
    /^\.(SS|SH)/ { on = 0 }
    /^\.TP/ { on = 0; named = 1; next }
    named { named = 0; if (index($0, ".BI \"" cmd " ") == 1 || $0 == ".B " cmd) on = 1 }
    on' <<<"$page"
}
grep -qE -- "--db([^a-z0-9-]|$)" <<<"$(sed -n '/^\.SH DESCRIPTION/,/^\.SH/p' <<<"$page")" ||
  fail "the manual page packaging/man/harbex.1 does not say what --db does"
commands=()
for command in $(subcommands); do
  subs=$(subcommands "$command")
  if [ -n "$subs" ]; then
    for sub in $subs; do commands+=("$command $sub"); done
  else
    commands+=("$command")
  fi
done
for command in "${commands[@]}"; do
  text=$(entry "$command")
  [ -n "$text" ] || fail "the manual page packaging/man/harbex.1 has no entry for $command"
  for option in $("$harbex" $command --help | grep -o -- '--[a-z0-9][a-z0-9-]*' |
                    sort -u | grep -vx -e --help -e --db); do
    grep -qE -- "$option([^a-z0-9-]|$)" <<<"$text" ||
      fail "the manual page packaging/man/harbex.1 lacks $option in the entry of harbex $command"
  done
done
echo "package: the manual page has each command's options under that command (${#commands[@]} commands)"

# Installing needs root: as anyone else, with sudo where it asks no password.
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    sudo="sudo -n"
  else
    echo "package: not root and no sudo without a password: the installed package is not proven here"
    exit 0
  fi
fi

export DEBIAN_FRONTEND=noninteractive
installed=1
$sudo apt-get install -y -qq "$deb" >/dev/null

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
echo "package: installed, a visit ran from /usr"

# The user the services run as, and a store of its own.
as_vendoria="runuser -u vendoria --"
[ -n "$sudo" ] && as_vendoria="$sudo -u vendoria --"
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

# The unit files, alone and with the drop-in for low ports, load without a
# complaint, and their sandbox holds (15-boot.sh runs them).
units="$work/units"
mkdir -p "$units"
services=(harbex-serve@demo.service harbex-web@demo.service harbex-console@demo.service)
cp /usr/lib/systemd/system/harbex-{serve,web,console}@.service "$units/"
verify() {
  local out
  out=$(SYSTEMD_UNIT_PATH="$units:" systemd-analyze verify "${services[@]}" 2>&1) ||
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
          SystemCallFilter=~@privileged MemoryDenyWriteExecute= RestrictNamespaces=~user
          AmbientCapabilities= CapabilityBoundingSet=~CAP_SYS_ADMIN
          "CapabilityBoundingSet=~CAP_NET_(BIND_SERVICE|BROADCAST|RAW)")
verify
for unit in "${services[@]}"; do sandboxed "$unit" "${required[@]}"; done
mkdir -p "$units/harbex-serve@.service.d"
cp /usr/share/doc/vendoria/examples/low-ports.conf "$units/harbex-serve@.service.d/"
verify
# With the drop-in the server holds the capability to bind low ports
# (ambient, as it runs as vendoria) and no other.
sandboxed harbex-serve@demo.service "${required[@]:0:8}" CapabilityBoundingSet=~CAP_SYS_ADMIN
granted=$(SYSTEMD_UNIT_PATH="$units:" systemd-analyze security --offline=yes \
            harbex-serve@demo.service 2>&1 | grep -E '^✗ (Ambient|Capability)' | cut -d' ' -f2 | sort)
[ "$granted" = "$(printf '%s\n' AmbientCapabilities= \
    'CapabilityBoundingSet=~CAP_NET_(BIND_SERVICE|BROADCAST|RAW)')" ] ||
  fail "the drop-in for low ports grants: $granted"
echo "package: the unit files and the drop-in pass systemd-analyze"
