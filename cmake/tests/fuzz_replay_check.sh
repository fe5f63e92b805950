#!/bin/sh
# The replay driver on an input that crashes and one that hangs: each run
# fails, names its seed, and leaves the input behind as a reproducer; under
# the sanitizers, a fault each of them must report; and asked for a target it
# does not hold.
set -u
driver=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for kind in crash hang; do
  printf '%s' "$kind" > "$work/$kind.seed"
  if "$driver" --seconds=1 --timeout=1 --seed=7 --artifacts="$work" "$work/$kind.seed" > "$work/out" 2>&1; then
    echo "the $kind input did not fail the run"; exit 1
  fi
  grep -q "seed 7" "$work/out" || { echo "no seed printed for $kind"; cat "$work/out"; exit 1; }
  saved="$work/$(basename "$driver")-7.input"
  [ "$(cat "$saved" 2>/dev/null)" = "$kind" ] || { echo "the $kind input was not saved"; cat "$work/out"; exit 1; }
  rm -f "$saved"
done
grep -q "a hang" "$work/out" || { echo "the hang was not reported as one"; exit 1; }
# Under the sanitizers (second argument "sanitized") an input that reads past
# a heap block and one that overflows a signed sum fail the run with the
# sanitizer's report, naming the line it happened on: what the fuzz replays
# and the suite rely on, in whatever optimisation the build is made.
if [ "${2:-}" = sanitized ]; then
  for kind in heap:"AddressSanitizer: heap-buffer-overflow" overflow:"runtime error: signed integer overflow"; do
    input=${kind%%:*}
    report=${kind#*:}
    printf '%s' "$input" > "$work/$input.seed"
    if "$driver" --seconds=1 --timeout=5 --seed=7 --artifacts="$work" "$work/$input.seed" > "$work/out" 2>&1; then
      echo "the $input input did not fail the run"; cat "$work/out"; exit 1
    fi
    grep -q "$report" "$work/out" || { echo "no \"$report\" for $input"; cat "$work/out"; exit 1; }
    grep -q "fuzz_replay_check.cpp:[0-9]" "$work/out" || { echo "the $input report names no line"; cat "$work/out"; exit 1; }
  done
fi
# A target the program does not hold fails the run and lists those it does.
if "$driver" --target=missing_fuzz --runs=1 > "$work/out" 2>&1; then
  echo "an unknown target did not fail the run"; exit 1
fi
grep -q "no target named missing_fuzz" "$work/out" && grep -q "^  $(basename "$driver")\$" "$work/out" ||
  { echo "the unknown target was not reported with the program's own"; cat "$work/out"; exit 1; }
echo ok
