#!/usr/bin/env bash
# Builds the URL parser fuzzer with clang and runs it.
# Usage: run.sh [seconds] [jobs]   (defaults: 600 seconds, 4 jobs)
# Needs clang and libclang-rt-dev; the seed corpus comes from the shared test data.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../../.." && pwd)
out=${URL_FUZZ_OUT:-$root/build-url/fuzz}
testdata=${URL_TESTDATA_FILE:-$root/../shared/testdata/urltestdata.json}
seconds=${1:-600}
jobs=${2:-4}
cxx=${CLANGXX:-clang++}

mkdir -p "$out/corpus" "$out/seeds" "$out/artifacts"
"$cxx" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Wall -Wextra -I"$root/src" \
  "$here/url_fuzzer.cpp" "$root/src/shell/url/url.cpp" "$root/src/shell/url/host.cpp" \
  $(pkg-config --cflags --libs libidn2) -o "$out/url_fuzzer"

if [[ -f $testdata ]] && command -v python3 >/dev/null; then
  python3 - "$testdata" "$out/seeds" <<'PY'
import json, sys
# Lone surrogates become invalid UTF-8 bytes: good seeds for that path too.
for i, case in enumerate(x for x in json.load(open(sys.argv[1], encoding="utf-8")) if isinstance(x, dict)):
    with open(f"{sys.argv[2]}/seed{i:04d}", "wb") as f:
        f.write(case["input"].encode("utf-8", "surrogatepass"))
PY
fi

cd "$out"
"$out/url_fuzzer" -max_total_time="$seconds" -jobs="$jobs" -workers="$jobs" -max_len=4096 \
  -dict="$here/url.dict" -artifact_prefix="$out/artifacts/" "$out/corpus" "$out/seeds"
