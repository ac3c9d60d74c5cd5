#!/usr/bin/env bash
# Builds the linker and the tools that look inside modules and objects
# (krxdump, omfdump, krxrun), assembles the example module's sources and
# links them: build/example/EXAMPLE.KRX and its map file EXAMPLE.MAP.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DDORIDUZ_TESTS=ON -DDORIDUZ_WERROR=ON >/dev/null
cmake --build build --target doriduz tools
out=build/example
rm -rf "$out" && mkdir -p "$out"
for src in examples/*.asm; do
  nasm -f obj -o "$out/$(basename "${src%.asm}").obj" "$src"
done
cp examples/example.def "$out/"
cd "$out"
status=0
../doriduz example.def || status=$?
echo
echo "doriduz exit status: $status"
ls -l
exit $status
