#!/bin/sh
# Runs the given test program's keyring tests inside a private session bus
# with a freshly unlocked keyring in a throw-away home, so nothing touches the
# user's own keyring. Exits 77 (skipped) when the tools are missing.
#
# Nothing started on the private bus writes to this script's own output: a
# daemon the bus starts (or one that outlives it) would otherwise hold the
# test runner's pipe open and the run would look hung long after the tests
# ended. The program's output goes to a file that is printed at the end.
set -eu
command -v dbus-run-session >/dev/null 2>&1 || exit 77
command -v gnome-keyring-daemon >/dev/null 2>&1 || exit 77
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run" XDG_CONFIG_HOME="$home/config"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
rc=0
dbus-run-session -- sh -c '
  # An empty password would want a prompt, which a headless run cannot show.
  printf "vexmora-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || exit 77
  # The daemon may claim its name on the bus after the command returns; a
  # request sent before then would have the bus start a second daemon, one
  # whose keyring is locked.
  for _ in $(seq 1 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true" && break
    sleep 0.1
  done
  # A keyring that asks for a prompt nobody can answer fails the run with
  # what it printed instead of holding it until the runner gives up.
  VEXMORA_TEST_KEYRING=1 exec timeout -k 5 300 "$0" --gtest_filter="Keyring*"
' "$1" >"$home/out.txt" 2>&1 </dev/null || rc=$?
cat "$home/out.txt"
exit "$rc"
