#!/usr/bin/env bash
# Builds the linker and runs every test. With --sanitize the build goes to
# build-asan with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=build
flags=(-DDORIDUZ_TESTS=ON -DDORIDUZ_WERROR=ON)
if [ "${1:-}" = "--sanitize" ]; then
  build=build-asan
  flags=(-DDORIDUZ_TESTS=ON -DDORIDUZ_WERROR=ON -DDORIDUZ_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
fi
cmake -S . -B "$build" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j2
