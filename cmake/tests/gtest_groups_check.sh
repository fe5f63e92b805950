#!/bin/sh
# A suite runs as one CTest test whose skip pattern is the line the test
# programs print when every case skipped: printed for a suite of skips only,
# never beside a failure, which fails the run and is named.
set -u
program=$1
marker="vexmora: every case of this run skipped"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$program" --gtest_filter='GroupsAllSkipped.*' > "$work/skipped" 2>&1 || { echo "a suite of skips failed"; cat "$work/skipped"; exit 1; }
grep -qF "$marker" "$work/skipped" || { echo "no skip line for a suite of skips"; cat "$work/skipped"; exit 1; }
if "$program" --gtest_filter='GroupsSkipBesideFailure.*' > "$work/mixed" 2>&1; then
  echo "a failing case beside a skipped one passed"; cat "$work/mixed"; exit 1
fi
if grep -qF "$marker" "$work/mixed"; then
  echo "a failing case beside a skipped one was reported skipped"; cat "$work/mixed"; exit 1
fi
grep -q 'FAILED  \] GroupsSkipBesideFailure.Fails' "$work/mixed" || { echo "the failing case is not named"; cat "$work/mixed"; exit 1; }
echo ok
