#!/usr/bin/env bash
# CI check of the installation: installs a Release build into a temporary
# DESTDIR, checks that every installed program has its manual page, links
# the example module with the installed linker, builds the CMake example
# against the installed package (and checks what a touched file rebuilds),
# then builds the Debian package and checks that the executables, their
# pages and the package configuration are in it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/package.sh >/dev/null 2>&1 || bash scripts/package.sh
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage/root" cmake --install build-package --prefix /usr >/dev/null
bin="$stage/root/usr/bin"
[ -x "$bin/doriduz" ] || { echo "check-install: doriduz was not installed"; exit 1; }
[ -f "$stage/root/usr/share/doc/doriduz/README.md" ] || { echo "check-install: README not installed"; exit 1; }
# Every installed program has its manual page, and so has the definition file.
man="$stage/root/usr/share/man"
for program in "$bin"/*; do
  [ -f "$man/man1/$(basename "$program").1" ] || { echo "check-install: no manual page for $(basename "$program")"; exit 1; }
done
[ -f "$man/man5/doriduz-def.5" ] || { echo "check-install: doriduz-def.5 not installed"; exit 1; }
MANPATH="$man" man -w doriduz >/dev/null 2>&1 || ! command -v man >/dev/null ||
  { echo "check-install: man does not find the installed doriduz page"; exit 1; }
work="$stage/example"
mkdir -p "$work"
for src in examples/*.asm; do
  nasm -f obj -o "$work/$(basename "${src%.asm}").obj" "$src"
done
cp examples/example.def "$work/"
(cd "$work" && "$bin/doriduz" example.def </dev/null >console.txt) || {
  cat "$work/console.txt"; echo "check-install: the installed linker failed on the example"; exit 1; }
ls "$work"/*.KRX >/dev/null
# The runtime of C modules beside the programs, found by the installed krxcc.
rt="$stage/root/usr/lib/doriduz"
[ -f "$rt/KRXRT.LIB" ] || { echo "check-install: KRXRT.LIB was not installed"; exit 1; }
[ -f "$rt/include/string.h" ] || { echo "check-install: the module headers were not installed"; exit 1; }
(cd "$work" && "$bin/krxcc" -c "$root"/examples/c/*.c && ls MAIN.OBJ OPS.OBJ >/dev/null) || {
  echo "check-install: the installed krxcc failed on the C example"; exit 1; }
# The CMake package: the example of examples/cmake/ (on a copy, whose files
# are touched) configured in a clean folder against the staged installation,
# built, its test script run under CTest (skipped when krxrun was not
# installed); then each source, the header, the definition file and its
# list file touched in turn must rebuild what depends on it and relink, after
# which nothing is left to do.
project="$stage/cmake-example"
build="$stage/cmake-build"
cp -r examples/cmake "$project"
cmake_failed() {
  cat "$stage/cmake.log"; echo "check-install: the CMake example $1"; exit 1
}
cmake -S "$project" -B "$build" -G Ninja -DCMAKE_PREFIX_PATH="$stage/root/usr" >"$stage/cmake.log" 2>&1 ||
  cmake_failed "does not configure against the installed package"
ninja -C "$build" >"$stage/cmake.log" 2>&1 || cmake_failed "does not build"
[ -f "$build/counter.module/COUNTER.KRX" ] || cmake_failed "made no counter.module/COUNTER.KRX"
ctest --test-dir "$build" --output-on-failure >"$stage/cmake.log" 2>&1 || cmake_failed "fails its test script"
tested="its test script passed"
[ -x "$bin/krxrun" ] || tested="its test script skipped (no krxrun)"
ninja -C "$build" -n >"$stage/cmake.log" 2>&1
grep -q "no work to do" "$stage/cmake.log" || cmake_failed "has work left after a build"
# Each touched file and the steps its build must show.
while read -r file steps; do
  touch "$project/$file"
  ninja -C "$build" >"$stage/cmake.log" 2>&1 || cmake_failed "does not rebuild after $file was touched"
  IFS=';' read -ra wanted <<<"$steps"
  for step in "${wanted[@]}" "Linking module"; do
    grep -q "$step" "$stage/cmake.log" || cmake_failed "did not show '$step' after $file was touched"
  done
  ninja -C "$build" -n >"$stage/cmake.log" 2>&1
  grep -q "no work to do" "$stage/cmake.log" || cmake_failed "has work left after $file was touched and rebuilt"
done <<'EOF'
main.c Compiling main.c
ops.c Compiling ops.c
util.asm Assembling util.asm
counter.h Compiling main.c;Compiling ops.c
counter.def Linking module
exports.lst Linking module
EOF
# Without krxrun (a build without the CPU emulator) the project still
# configures, with a warning, and its test reports itself skipped.
if [ -x "$bin/krxrun" ]; then
  mv "$bin/krxrun" "$stage/krxrun"
  cmake -S "$project" -B "$stage/cmake-noemu" -G Ninja -DCMAKE_PREFIX_PATH="$stage/root/usr" \
    >"$stage/cmake.log" 2>&1 || cmake_failed "does not configure without krxrun"
  grep -q "krxrun is not installed" "$stage/cmake.log" || cmake_failed "gave no warning without krxrun"
  ctest --test-dir "$stage/cmake-noemu" >"$stage/cmake.log" 2>&1 || cmake_failed "fails its ctest without krxrun"
  grep -q "counter_tests (Skipped)" "$stage/cmake.log" || cmake_failed "did not skip its test without krxrun"
  mv "$stage/krxrun" "$bin/krxrun"
fi
echo "check-install: the CMake example built against the installed package, $tested, relinks as it should"
deb=$(ls build-package/doriduz_*.deb)
contents=$(dpkg-deb -c "$deb")
for program in doriduz krxdump omfdump elf2omf krxlib krxcc; do
  if [ -x "build-package/$program" ]; then
    grep -q "/usr/bin/$program\$" <<<"$contents" || { echo "check-install: $program missing from $deb"; exit 1; }
    grep -q "/usr/share/man/man1/$program.1\$" <<<"$contents" || { echo "check-install: $program.1 missing from $deb"; exit 1; }
  fi
done
grep -q "/usr/share/man/man5/doriduz-def.5\$" <<<"$contents" || { echo "check-install: doriduz-def.5 missing from $deb"; exit 1; }
grep -q "/usr/lib/doriduz/KRXRT.LIB\$" <<<"$contents" || { echo "check-install: KRXRT.LIB missing from $deb"; exit 1; }
for file in DoriduzConfig.cmake DoriduzConfigVersion.cmake DoriduzModules.cmake DoriduzLink.cmake; do
  grep -q "/usr/lib/cmake/Doriduz/$file\$" <<<"$contents" || { echo "check-install: $file missing from $deb"; exit 1; }
done
echo "check-install: installed example linked; $deb holds $(grep -cE '/usr/bin/[^/]+$' <<<"$contents") executables"
