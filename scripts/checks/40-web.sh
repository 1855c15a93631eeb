#!/usr/bin/env bash
# The web storefront's and the sysop's console's tests (tests/web): Node's
# own test runner, with playwright-core driving Debian's chromium, against
# harbex web and harbex console of the default build; each test file starts and stops its own servers on free
# loopback ports (harbex web, over HTTP and HTTPS, and nginx in front of it). The screenshots are kept in build/web-artifacts/.
set -euo pipefail
cd "$(dirname "$0")/../.."

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends nodejs npm
fi
for tool in chromium /usr/sbin/nginx openssl; do
  command -v "$tool" >/dev/null || { echo "40-web: $tool is missing (scripts/install-deps)" >&2; exit 1; }
done

cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" --target harbex vndra

artifacts="$PWD/build/web-artifacts"
rm -rf "$artifacts"
mkdir -p "$artifacts"
cd tests/web
npm ci --no-audit --no-fund --loglevel=error
root="$OLDPWD"
VENDORIA_BUILD_DIR="$root/build/default" WEB_ARTIFACTS="$artifacts" npm test
# The server's HTTP tests once more under the sanitizers, when scripts/test
# has made that build: 50 concurrent orders, the console, and a clean exit
# without leaks.
if [ -x "$root/build/asan/harbex/harbex" ]; then
  ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    VENDORIA_BUILD_DIR="$root/build/asan" node --test api.test.js tls.test.js proxy.test.js console.test.js
fi
for shot in catalogue form receipt console-login console-orders console-order \
            console-export console-export-file console-callers console-messages \
            console-now console-sales \
            console-{orders,order,export,callers,messages,now,sales}-{1280x800,390x844} \
            plain-{login,catalogue,draft,authorize,confirm,receipt}-{1280x800,390x844}; do
  [ -s "$artifacts/$shot.png" ] || { echo "40-web: no $shot.png" >&2; exit 1; }
done
echo "40-web: screenshots in $artifacts"
