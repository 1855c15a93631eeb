#!/usr/bin/env bash
# Builds the libFuzzer targets (the `fuzz` preset: clang, AddressSanitizer,
# UndefinedBehaviorSanitizer) and gives each a short run of a fixed number
# of inputs, starting from its seeds in fuzz/corpus/<name>/. Fails on the
# first finding. FUZZ_RUNS sets the number of inputs (default 2000; the
# data files target, which runs two visits an input, gets a quarter).
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${FUZZ_RUNS:-2000}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vendoria-fuzz-run-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export TMPDIR="$scratch"
export ASAN_OPTIONS="detect_leaks=1:verify_asan_link_order=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

targets=(build/fuzz/fuzz/*_fuzz)
[ -x "${targets[0]}" ] || { echo "no fuzz targets were built" >&2; exit 1; }
for target in "${targets[@]}"; do
  name=$(basename "$target" _fuzz)
  seeds="fuzz/corpus/$name"
  [ -d "$seeds" ] || { echo "$name: no seeds in $seeds" >&2; exit 1; }
  # New inputs go to a scratch corpus, never into the repository's seeds.
  mkdir -p "$scratch/$name"
  target_runs=$runs
  [ "$name" = data_files ] && target_runs=$((runs / 4))
  if ! "$target" -runs="$target_runs" -timeout=20 -artifact_prefix="$scratch/" \
       "$scratch/$name" "$seeds" >"$scratch/$name.log" 2>&1; then
    tail -40 "$scratch/$name.log"
    for crash in "$scratch"/crash-* "$scratch"/leak-* "$scratch"/timeout-* \
                 "$scratch"/oom-*; do
      [ -e "$crash" ] || continue
      mkdir -p build/fuzz/findings
      cp "$crash" build/fuzz/findings/
      echo "$name: finding kept in build/fuzz/findings/$(basename "$crash")"
    done
    echo "$name: FAILED" >&2
    exit 1
  fi
  echo "$name: $(grep -E '^Done [0-9]+ runs' "$scratch/$name.log")"
done
