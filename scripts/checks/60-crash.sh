#!/usr/bin/env bash
# A purchase through each way in, recorded with strace and judged in every
# state a crash or a power cut can leave after any of its calls, and killed
# for real at its calls (tests/crash/run; `tests/crash/run --scenario NAME`
# runs one, `--list` names them). The bad states are described in
# build/default/crash-report.txt. As root the harness takes a mount
# namespace of its own, for the full disk of the spool's scenario.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" --target harbex harbex-node vndra ordmend >/dev/null
jobs=$(nproc); [ "$jobs" -gt 4 ] && jobs=4
python3 tests/crash/run --jobs "$jobs" --report build/default/crash-report.txt
