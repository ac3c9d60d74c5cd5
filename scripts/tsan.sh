#!/usr/bin/env bash
# The reader thread under ThreadSanitizer: builds build-tsan/ with
# -DDORIDUZ_TSAN=ON, runs the tests of the object reader (the reader thread,
# the block cache, pass 1) and links a generated program of 500 modules
# (bench/genprog.py, assembled with NASM) twice, once with a map. Any data
# race ends the run with status 66.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/install-deps.sh
command -v python3 >/dev/null || { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq python3; }
build=$root/build-tsan
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDORIDUZ_TESTS=ON -DDORIDUZ_WERROR=ON \
  -DDORIDUZ_TSAN=ON >/dev/null
cmake --build "$build" --target doriduz test_objread
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1"
"$build/tests/test_objread" --gtest_brief=1
# A program of the benchmark's medium scale.
program=$build/medium
if [ ! -f "$program/.done" ]; then
  rm -rf "$program"
  python3 bench/genprog.py "$program" --modules 500 --functions 40 --imports 200 >/dev/null
  (cd "$program" && printf '%s\n' asm/M*.asm | xargs -P "$(nproc)" -n 16 sh -c '
    for s; do b=${s##*/}; b=${b%.asm}; nasm -f obj -DOMF -o "omf/$b.OBJ" "$s" || exit 255; done' sh)
  touch "$program/.done"
fi
cd "$program/omf"
for def in BENCH.DEF BENCHMAP.DEF; do
  [ -f "$def" ] || continue
  status=0
  "$build/doriduz" "$def" </dev/null >"$build/tsan-link.log" 2>&1 || status=$?
  if [ "$status" -gt 1 ]; then
    cat "$build/tsan-link.log"
    echo "tsan: the link of $def ended with status $status" >&2
    exit 1
  fi
done
echo "tsan: the reader tests and the medium program link without a data race"
