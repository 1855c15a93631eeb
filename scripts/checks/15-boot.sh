#!/usr/bin/env bash
# The Debian package on a minimal Debian booted with systemd as PID 1, as
# a new sysop meets it: a root made by debootstrap from the mirror apt uses
# here (cached in /var/cache/vendoria-check, made again when the package's
# dependencies change), booted with systemd-nspawn in a network of its own
# (loopback only), the package installed with apt. Then:
# - the three services start on the demo store as vendoria, the journal has
#   the board's start line, and their sandbox scores at most 1.5 in
#   systemd-analyze security;
# - a telnet caller buys and takes the receipt, an SSH caller buys, the
#   storefront and the console serve a page;
# - an upgrade restarts the running services;
# - systemctl stop with a caller on is a clean stop, the caller told;
# - port 23 without the drop-in for low ports fails with a line that names
#   the drop-in; with it a caller buys on port 23, and the server holds
#   that one capability;
# - apt remove stops the services, apt purge leaves no file, link or unit
#   of the package (the stores and the user stay, as the README says).
# Needs root (to boot the machine), or sudo without a password; where it
# cannot boot one, it says so in one line and what it did not prove.
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD
unproven="the package's services under a booted systemd are not proven"
cannot() {
  echo "boot: $*: $unproven"
  exit 0
}
fail() {
  echo "boot: $*" >&2
  exit 1
}

if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null && sudo -n true 2>/dev/null || cannot "not root and no sudo without a password"
  exec sudo -n bash "$0"
fi
for tool in debootstrap systemd-nspawn nsenter unshare; do
  command -v "$tool" >/dev/null || cannot "no $tool"
done
[ -d /sys/fs/cgroup ] || cannot "no cgroup file system"

# The package 10-package.sh made, unless a source file changed since.
deb=$(ls "$repo"/build/package/vendoria_*.deb 2>/dev/null | head -n 1 || true)
if [ -z "$deb" ] || [ -n "$(find . \( -path ./build -o -path ./.git -o -name node_modules \) -prune -o \
                              -type f -newer "$deb" -print -quit)" ]; then
  deb=$(scripts/package)
fi

# The root: debootstrap's minimal Debian of this machine's release, with
# systemd and what the package depends on and recommends, so that apt in
# the machine (which has no network) installs it from the file alone.
. /etc/os-release
suite=$VERSION_CODENAME
arch=$(dpkg --print-architecture)
mirror=$(apt-get indextargets --format '$(SITE) $(RELEASE)' 'Identifier: Packages' |
           awk -v s="$suite" '$2 == s {print $1; exit}')
[ -n "$mirror" ] || cannot "apt has no mirror for $suite"
needs=$( (dpkg-deb -f "$deb" Depends; echo ,; dpkg-deb -f "$deb" Recommends) |
          tr ',' '\n' | sed 's/|.*//; s/(.*//; s/[[:space:]]//g' | grep . | sort -u |
          tr '\n' ',')
include="systemd,systemd-sysv,${needs%,}"
cache=/var/cache/vendoria-check/$suite-$arch
if [ "$(cat "$cache/include" 2>/dev/null)" != "$include" ]; then
  echo "boot: making the root of $suite from $mirror (once; kept in $cache)"
  rm -rf "$cache"
  mkdir -p "$cache"
  debootstrap --variant=minbase --include="$include" "$suite" "$cache/root" "$mirror" \
      >"$cache/debootstrap.log" 2>&1 ||
    cannot "debootstrap failed (see $cache/debootstrap.log)"
  echo "$include" >"$cache/include"
fi

work=$repo/build/boot
machine=vendoria-check
nspawn_pid=
leader=
stop_machine() {
  if [ -n "$leader" ] && kill -0 "$leader" 2>/dev/null; then
    kill -RTMIN+4 "$leader" 2>/dev/null || true   # systemd: power off
    for _ in $(seq 60); do kill -0 "$nspawn_pid" 2>/dev/null || break; sleep 0.5; done
  fi
  if [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null; then
    kill "$nspawn_pid" 2>/dev/null || true
    wait "$nspawn_pid" 2>/dev/null || true
  fi
}
trap stop_machine EXIT
rm -rf "$work"
mkdir -p "$work"
cp -a "$cache/root" "$work/root"
cp "$deb" "$work/root/root/vendoria.deb"
cp scripts/lib/board_caller.py "$work/"

# systemd-nspawn keeps what it propagates into the machine under
# /run/systemd/nspawn, which it wants on a tmpfs: a mount namespace of the
# check's own gives it one without touching the machine's /run. Without a
# system bus, the machine is neither registered nor put in a scope of its
# own.
unshare --mount --propagation private sh -c '
  mkdir -p /run/systemd/nspawn && mount -t tmpfs tmpfs /run/systemd/nspawn &&
  exec systemd-nspawn --quiet --boot --directory="$1" --machine="$2" \
      --private-network --register=no --keep-unit --console=read-only' \
  _ "$work/root" "$machine" >"$work/console.log" 2>&1 </dev/null &
nspawn_pid=$!

# `ct COMMAND...`: runs a command in the machine, as root, with a plain
# environment. `on COMMAND...`: runs one of this machine's programs in the
# other's network (its loopback is where the services listen).
ct() {
  nsenter --target "$leader" --all -- \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}
on() { nsenter --target "$leader" --net -- "$@"; }

for _ in $(seq 120); do
  leader=$(pgrep -P "$nspawn_pid" -x systemd || true)
  [ -n "$leader" ] && break
  kill -0 "$nspawn_pid" 2>/dev/null || break
  sleep 0.5
done
[ -n "$leader" ] || cannot "systemd-nspawn did not boot (see $work/console.log)"
state=$(timeout 120 nsenter --target "$leader" --all -- systemctl is-system-running --wait 2>/dev/null || true)
case "$state" in
  running) ;;
  degraded) echo "boot: the machine runs degraded: $(ct systemctl --failed --no-legend --plain | cut -d' ' -f1 | tr '\n' ' ')" ;;
  *) cannot "the booted machine did not come up (state '$state', see $work/console.log)" ;;
esac
echo "boot: $suite booted with systemd $(ct systemctl --version | sed -n '1s/^systemd \([0-9]*\).*/\1/p') as PID 1"

# What the package's files leave: every path under /etc and /usr, and the
# units systemd knows.
paths() { ct find /etc /usr -xdev | LC_ALL=C sort; }
paths >"$work/before"

ct apt-get install -y -qq /root/vendoria.deb >"$work/apt.log" 2>&1 ||
  fail "apt-get install failed: $(tail -n 5 "$work/apt.log")"
as_vendoria() { ct runuser -u vendoria -- "$@"; }
as_vendoria harbex store install /var/lib/vendoria/demo \
    --from /usr/share/vendoria/demo/store.txt --display /usr/share/vendoria/demo/display >/dev/null
units=(harbex-serve@demo harbex-web@demo harbex-console@demo)
ct systemctl enable --now --quiet "${units[@]}"

# `$1` answers on port `$2` (20 tries): a telnet prompt, or an HTTP page
# with status 200 and `$3` in it.
serving() {
  local got
  for _ in $(seq 20); do
    if [ "$2" = 2323 ] || [ "$2" = 23 ]; then
      got=$(on timeout 3 bash -c 'exec 3<>/dev/tcp/127.0.0.1/'"$2"' && timeout 2 cat <&3' 2>/dev/null |
              tr -d '\0' || true)
      grep -aqF "Your name: " <<<"$got" && return 0
    else
      got=$(on curl -sL -m 3 -w '\n%{http_code}' "http://127.0.0.1:$2/" 2>/dev/null || true)
      [ "$(tail -n 1 <<<"$got")" = 200 ] && grep -qF "$3" <<<"$got" && return 0
    fi
    sleep 0.5
  done
  fail "$1 does not serve on port $2: $(ct journalctl -q -b -u "$1" --no-pager | tail -n 5)"
}
serving harbex-serve@demo 2323
serving harbex-web@demo 8080 "<title>"
serving harbex-console@demo 8081 "<title>Log in"
uid=$(ct id -u vendoria)
for unit in "${units[@]}"; do
  pid=$(ct systemctl show -p MainPID --value "$unit")
  [ "$(ct awk '/^Uid:/ {print $2}' "/proc/$pid/status")" = "$uid" ] ||
    fail "$unit does not run as vendoria"
done
ct journalctl -q -b -u harbex-serve@demo --no-pager | grep -q "harbex serve: /var/lib/vendoria/demo" ||
  fail "the journal lacks the board's start line"
echo "boot: the services run as vendoria, the storefront and the console serve, the journal has the start"

# A purchase over telnet with its receipt (sent by lrzsz's sx) and one
# over SSH (whose node loads the SSH module), through the sandbox: the
# orders, the upgrades and the sysop's messages stored.
# `buy WAY PORT NAME [buy-receipt]`
buy() {
  on /usr/bin/python3 "$work/board_caller.py" "$1" "$2" "${4:-buy}" "$3" pa55word ||
    fail "the purchase of $3 over $1 on port $2 failed: $(ct journalctl -q -b -u harbex-serve@demo --no-pager | tail -n 5)"
  as_vendoria harbex users /var/lib/vendoria/demo | grep -qi "$3.*50" ||
    fail "$3 was not upgraded"
}
buy telnet 2323 "Tel Caller" buy-receipt
buy ssh 2222 "Ssh Caller"
[ "$(as_vendoria harbex orders /var/lib/vendoria/demo | grep -c 'JOHN SMITH')" = 2 ] ||
  fail "the purchases left no two orders"
[ "$(as_vendoria harbex messages /var/lib/vendoria/demo | grep -c PURCHASE)" = 2 ] ||
  fail "the purchases left no two messages"
for unit in "${units[@]}"; do
  score=$(ct systemd-analyze security "$unit.service" 2>/dev/null |
            sed -n 's/.*Overall exposure level for .*: \([0-9.]*\) .*/\1/p')
  [ -n "$score" ] || fail "systemd-analyze security gave no score for $unit"
  awk -v s="$score" 'BEGIN {exit !(s <= 1.5)}' || fail "$unit scores $score in systemd-analyze security"
  echo "boot: $unit: systemd-analyze security $score"
done
echo "boot: a telnet caller (with the receipt) and an SSH caller bought through the sandbox"

# An upgrade (the same package again) restarts what runs.
before=$(ct systemctl show -p MainPID --value harbex-serve@demo)
ct apt-get install -y -qq --reinstall /root/vendoria.deb >>"$work/apt.log" 2>&1 ||
  fail "the reinstall failed: $(tail -n 5 "$work/apt.log")"
after=$(ct systemctl show -p MainPID --value harbex-serve@demo)
[ "$after" != 0 ] && [ "$after" != "$before" ] || fail "the upgrade did not restart harbex-serve@demo"
serving harbex-serve@demo 2323

# systemctl stop with a caller on: the caller is told, the stop is clean.
on /usr/bin/python3 "$work/board_caller.py" telnet 2323 hold "Hal Caller" pa55word >"$work/hold.out" 2>&1 &
holder=$!
for _ in $(seq 40); do grep -q '^on$' "$work/hold.out" && break; sleep 0.5; done
grep -q '^on$' "$work/hold.out" || fail "the caller who stays on did not get in: $(cat "$work/hold.out")"
ct systemctl stop harbex-serve@demo
wait "$holder" || fail "the caller on at the stop was not told: $(cat "$work/hold.out")"
[ "$(ct systemctl show -p Result --value harbex-serve@demo)" = success ] ||
  fail "harbex-serve@demo did not stop cleanly"
echo "boot: an upgrade restarted the board; systemctl stop told the caller on and stopped cleanly"

# Port 23: refused without the drop-in, with a line that names it; with it,
# a caller buys there and the server holds CAP_NET_BIND_SERVICE alone.
ct sh -c 'echo SERVE_OPTIONS=\"--telnet 127.0.0.1:23 --no-ssh\" >>/etc/vendoria/demo.conf'
ct systemctl start harbex-serve@demo || true
for _ in $(seq 20); do
  ct journalctl -q -b -u harbex-serve@demo --no-pager | grep -q "cannot listen on 127.0.0.1:23: .*low-ports.conf" && break
  sleep 0.5
done
ct journalctl -q -b -u harbex-serve@demo --no-pager | grep -q "cannot listen on 127.0.0.1:23: .*low-ports.conf" ||
  fail "port 23 without the drop-in: $(ct journalctl -q -b -u harbex-serve@demo --no-pager | tail -n 3)"
ct systemctl stop harbex-serve@demo
dropin=/etc/systemd/system/harbex-serve@demo.service.d
ct mkdir -p "$dropin"
ct cp /usr/share/doc/vendoria/examples/low-ports.conf "$dropin/"
ct systemctl daemon-reload
ct systemctl reset-failed harbex-serve@demo 2>/dev/null || true
ct systemctl start harbex-serve@demo
serving harbex-serve@demo 23
buy telnet 23 "Low Caller"
pid=$(ct systemctl show -p MainPID --value harbex-serve@demo)
caps=$(ct awk '/^CapEff:/ {print $2}' "/proc/$pid/status")
[ "$caps" = 0000000000000400 ] || fail "with the drop-in the server holds the capabilities $caps"
echo "boot: port 23 without the drop-in names it; with it a caller bought there, the server holding CAP_NET_BIND_SERVICE alone"

# Removing the package stops every service it runs; purging it leaves
# nothing of it but the stores, the user and the sysop's own drop-in.
ct systemctl start harbex-web@demo harbex-console@demo
ct apt-get remove -y -qq vendoria >>"$work/apt.log" 2>&1 || fail "apt-get remove failed"
for unit in "${units[@]}"; do
  state=$(ct systemctl is-active "$unit" || true)
  [ "$state" = inactive ] || [ "$state" = failed ] || fail "$unit is $state after apt remove"
done
left=$(ct find /proc -mindepth 1 -maxdepth 1 -user vendoria -regex '/proc/[0-9]+')
[ -z "$left" ] || fail "processes of vendoria run after apt remove: $left"
ct apt-get purge -y -qq vendoria >>"$work/apt.log" 2>&1 || fail "apt-get purge failed"
paths >"$work/after"
left=$(LC_ALL=C comm -13 "$work/before" "$work/after" | grep -vxF -e "$dropin" -e "$dropin/low-ports.conf" || true)
[ -z "$left" ] || fail "apt purge left: $left"
known=$(ct systemctl list-units --all --no-legend --plain 'harbex-*' || true
        ct systemctl list-unit-files --no-legend 'harbex-*' || true)
[ -z "$known" ] || fail "after apt purge systemd still knows: $known"
ct id vendoria >/dev/null || fail "apt purge removed the user vendoria"
ct test -f /var/lib/vendoria/demo/VNDRAU.DAT || fail "apt purge removed the store's orders"
echo "boot: apt remove stopped the services; apt purge left no file, link or unit of the package"

# The machine's root goes with a pass (after a fault it stays, with its
# journal, for a look: journalctl -D build/boot/root/var/log/journal).
stop_machine
leader=
nspawn_pid=
rm -rf "$work/root"
