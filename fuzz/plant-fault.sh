#!/usr/bin/env bash
# Shows that the frame target finds a planted fault: in a scratch copy of
# the working tree, the address frame writes the state one byte past its
# field (into the first byte of the zip code), which stays inside the order
# record, so only the target's own checks can see it. The copy is built
# with the fuzz preset and the frame target gets the same short run as in
# the test command; the script fails unless the target reports the fault.
# Slow (a build of its own), so the test command does not run it.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${FUZZ_RUNS:-2000}
seed=${FUZZ_SEED:-1}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vendoria-plant-XXXXXX")
[ -n "${KEEP_SCRATCH:-}" ] || trap 'rm -rf "$scratch"' EXIT

tar --exclude=./build --exclude=./.git -cf - . | tar -C "$scratch" -xf -
frames="$scratch/gui/gui_frames.cc"
line='store::SetText(order, store::order::kState, fields.Next());'
planted='store::SetText(order, store::Field{store::order::kState.offset, store::order::kState.width + 1}, fields.Next());'
grep -qF "$line" "$frames" || { echo "plant-fault: the line to change is gone from gui/gui_frames.cc" >&2; exit 2; }
sed -i "s|$(printf '%s' "$line" | sed 's/[][\.*^$|]/\\&/g')|$planted|" "$frames"
grep -qF "$planted" "$frames"

cd "$scratch"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)" >/dev/null
mkdir -p "$scratch/work"
export TMPDIR="$scratch"
set +e
build/fuzz/fuzz/frame_fuzz -runs="$runs" -seed="$seed" -artifact_prefix="$scratch/work/" \
  "$scratch/work" fuzz/corpus/frame >"$scratch/log" 2>&1
status=$?
set -e
if [ "$status" -ne 0 ] && grep -q "broken promise" "$scratch/log"; then
  grep -A1 "broken promise" "$scratch/log" | head -2
  grep -E "^#[0-9]+|Test unit written" "$scratch/log" | tail -2 || true
  echo "plant-fault: found, frame_fuzz exited with $status"
  exit 0
fi
tail -20 "$scratch/log"
echo "plant-fault: the frame target did NOT find the planted fault in $runs runs" >&2
exit 1
