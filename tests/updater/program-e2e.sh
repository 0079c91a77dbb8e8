#!/usr/bin/env bash
# The unmodified program and its update loop with the real delays: a second
# build whose verification key is made here, against a loopback update server.
#   program-e2e.sh SOURCE_DIR WORK_DIR PRODUCTION_PROGRAM
set -euo pipefail
[ $# = 3 ] || { echo "usage: program-e2e.sh SOURCE_DIR WORK_DIR PRODUCTION_PROGRAM" >&2; exit 2; }
src=$(readlink -f "$1")
work=$2
production=$(readlink -f "$3")
harness=$src/tests/harness
endpoint=https://downloads.sorvanta.example/linux/latest.json

if [ "$(id -u)" != 0 ]; then echo "update_program_e2e: SKIPPED: needs root for a private network namespace"; exit 77; fi
if ! unshare -m -n true 2>/dev/null; then echo "update_program_e2e: SKIPPED: unshare -m -n failed"; exit 77; fi
for tool in minisign xdotool Xvfb openbox dbus-daemon tesseract convert import; do
  command -v "$tool" >/dev/null || { echo "update_program_e2e: FAILED: $tool is not installed" >&2; exit 1; }
done
[ -x "$production" ] || { echo "update_program_e2e: FAILED: no production build at $production" >&2; exit 1; }

# A new key each run, so the second build is configured from scratch every time.
rm -rf "$work"
mkdir -p "$work"
work=$(readlink -f "$work")
keys=$(mktemp -d "$work/keys.XXXXXX")
minisign -G -W -p "$keys/pub" -s "$keys/sec" >/dev/null
pubkey=$(base64 -w0 "$keys/pub")

build=$work/build
echo "update_program_e2e: building the second configuration in $build"
start=$SECONDS
cmake -S "$src" -B "$build" -DSORVANTA_UPDATE_PUBKEY="$pubkey" -DSORVANTA_UPDATE_ENDPOINT="$endpoint" \
  -DSORVANTA_TESTS=OFF >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; exit 1; }
cmake --build "$build" --target sorvanta -j"$(nproc)" >"$work/build.log" 2>&1 || { tail -n 60 "$work/build.log" >&2; exit 1; }
echo "update_program_e2e: built in $((SECONDS - start)) s"

export SORVANTA_UPDATE_PROGRAM=$build/sorvanta SORVANTA_PROGRAM=$production SORVANTA_UPDATE_KEYS=$keys
export SORVANTA_ARTIFACTS=$work/artifacts
cd "$src/tests/updater"
exec "$harness/netns-run" -- "$harness/desktop-run" -- /usr/bin/python3 -m unittest -v program_e2e
