#!/usr/bin/env bash
# Builds the linker, the converter, the librarian (krxlib) and the tools that
# look inside modules and objects (krxdump, omfdump, krxrun), then links the
# two example modules:
# the NASM one (build/example/EXAMPLE.KRX and its map EXAMPLE.MAP) and the C
# one, compiled with krxcc (gcc, then elf2omf; build/example-c/CALC.KRX and
# CALC.MAP).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DDORIDUZ_TESTS=ON -DDORIDUZ_WERROR=ON >/dev/null
cmake --build build --target doriduz tools krxcc krxrt
status=0

out=build/example
rm -rf "$out" && mkdir -p "$out"
for src in examples/*.asm; do
  nasm -f obj -o "$out/$(basename "${src%.asm}").obj" "$src"
done
cp examples/example.def "$out/"
(cd "$out" && ../doriduz example.def) || status=$?
echo
echo "doriduz exit status (NASM example): $status"
ls -l "$out"

out=build/example-c
rm -rf "$out" && mkdir -p "$out"
(cd "$out" && ../krxcc -c ../../examples/c/*.c)   # main.c -> MAIN.OBJ
cp examples/c/calc.def "$out/"
c_status=0
(cd "$out" && ../doriduz calc.def) || c_status=$?
echo
echo "doriduz exit status (C example): $c_status"
ls -l "$out"
[ $status -ne 0 ] && exit $status
exit $c_status
