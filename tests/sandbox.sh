#!/bin/sh
# Runs one test with a fresh home, temporary folder, XDG folders and desktop
# folder inside a private temporary folder, removed afterwards.
set -u
SANDBOX_ROOT=$(mktemp -d "${TMPDIR:-/tmp}/quorant-test.XXXXXX") || exit 1
trap 'chmod -R u+rwx "$SANDBOX_ROOT" 2>/dev/null; rm -rf "$SANDBOX_ROOT"' EXIT INT TERM
export HOME="$SANDBOX_ROOT/home"
export TMPDIR="$SANDBOX_ROOT/tmp"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$SANDBOX_ROOT/runtime"
export XDG_DESKTOP_DIR="$HOME/Desktop"
export QUORANT_TEST_SANDBOX="$SANDBOX_ROOT"
mkdir -p "$HOME/Desktop" "$TMPDIR" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
"$@"
status=$?
exit $status
