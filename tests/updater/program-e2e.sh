#!/usr/bin/env bash
# The unmodified program and its update loop with the real delays: the copy of the program that
# the build links with a key of its own (tests/updater/CMakeLists.txt), against a loopback update
# server; the released program beside it must never check.
#   program-e2e.sh SOURCE_DIR ARTIFACTS UPDATE_PROGRAM PRODUCTION_PROGRAM KEYS_DIR ENDPOINT
set -euo pipefail
[ $# = 6 ] || { echo "usage: program-e2e.sh SOURCE_DIR ARTIFACTS UPDATE_PROGRAM PRODUCTION_PROGRAM KEYS_DIR ENDPOINT" >&2; exit 2; }
src=$(readlink -f "$1")
artifacts=$2
update_program=$3
production=$4
keys=$5
endpoint=$6
harness=$src/tests/harness

if [ "$(id -u)" != 0 ]; then echo "update_program_e2e: SKIPPED: needs root for a private network namespace"; exit 77; fi
if ! unshare -m -n true 2>/dev/null; then echo "update_program_e2e: SKIPPED: unshare -m -n failed"; exit 77; fi
for tool in minisign xdotool Xvfb openbox dbus-daemon tesseract convert import; do
  command -v "$tool" >/dev/null || { echo "update_program_e2e: FAILED: $tool is not installed" >&2; exit 1; }
done
for program in "$production" "$update_program"; do
  [ -x "$program" ] || { echo "update_program_e2e: FAILED: no program at $program" >&2; exit 1; }
done
[ -r "$keys/pub" ] && [ -r "$keys/sec" ] || { echo "update_program_e2e: FAILED: no key pair in $keys" >&2; exit 1; }

rm -rf "$artifacts"
mkdir -p "$artifacts"
export SORVANTA_UPDATE_PROGRAM=$(readlink -f "$update_program") SORVANTA_PROGRAM=$(readlink -f "$production")
export SORVANTA_UPDATE_KEYS=$(readlink -f "$keys") SORVANTA_UPDATE_ENDPOINT=$endpoint
export SORVANTA_ARTIFACTS=$(readlink -f "$artifacts")
cd "$src/tests/updater"
exec "$harness/netns-run" -- "$harness/desktop-run" -- /usr/bin/python3 -m unittest -v program_e2e
