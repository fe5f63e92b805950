#!/bin/sh
# Runs the given test program's keyring tests inside a private session bus
# with a freshly unlocked keyring in a throw-away home, so nothing touches the
# user's own keyring. Exits 77 (skipped) when the tools are missing.
set -eu
command -v dbus-run-session >/dev/null 2>&1 || exit 77
command -v gnome-keyring-daemon >/dev/null 2>&1 || exit 77
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run" XDG_CONFIG_HOME="$home/config"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
dbus-run-session -- sh -c '
  # An empty password would want a prompt, which a headless run cannot show.
  printf "vexmora-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || exit 77
  VEXMORA_TEST_KEYRING=1 exec "$0" --gtest_filter="Keyring*"
' "$1"
