#!/bin/sh
# Runs a command on a private session bus, with its own runtime and cache
# folders, so that tests never reach the desktop's bus or files.
#   with-bus.sh [--no-bus] COMMAND [ARGS...]
# --no-bus: no bus at all; the address points at a socket that does not exist.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
no_bus=0
if [ "${1:-}" = "--no-bus" ]; then no_bus=1; shift; fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/sorvanta-bus-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM
mkdir -p "$scratch/runtime" "$scratch/cache" "$scratch/config" "$scratch/data"
chmod 700 "$scratch/runtime"
export XDG_RUNTIME_DIR="$scratch/runtime" XDG_CACHE_HOME="$scratch/cache"
export XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data"
export NO_AT_BRIDGE=1 GIO_USE_VFS=local GSETTINGS_BACKEND=memory
unset DISPLAY WAYLAND_DISPLAY

status=0
if [ "$no_bus" = 1 ]; then
  DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent "$@" || status=$?
else
  dbus-run-session --config-file="$here/session.conf" -- "$@" || status=$?
fi
exit "$status"
