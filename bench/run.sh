#!/usr/bin/env bash
# Link benchmark: doriduz against ld.lld and mold on the same synthetic
# program (genprog.py), assembled as 386 OMF for doriduz and as ELF32 for
# the two ELF linkers, and against the floor: floor.c reads every OMF
# object once and writes a file of the module's size, the least any linker
# must do with the same files.
#
#   bash bench/run.sh [small|medium|large|huge ...]   (default: the first three)
#
# huge is ten times large (20,000 modules, about 270 MB of objects).
# Prints per scale doriduz's fastest and median time, its peak RSS, the
# floor's median time and the median over the rounds of doriduz's time
# divided by the floor's in the same round, and the ratios of doriduz's
# fastest run to the fastest runs of ld.lld and mold (below 1: doriduz is
# faster). The commands run in interleaved rounds (hyperfine, order rotated
# each round), so that a busy machine slows all of them alike; the fastest
# runs and the paired ratios are the most repeatable figures on a shared
# machine.
#
# Environment: BENCH_DIR (generated programs; default ~/.cache/doriduz-bench),
# ROUNDS (rounds of one run per command, default 10), DORIDUZ (a linker
# binary to measure instead of a fresh Release build in build-release/).
# Missing tools (nasm, lld, mold, hyperfine, time, cmake, ninja, g++) are
# installed from Debian when running as root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
scales=("$@")
[ ${#scales[@]} -gt 0 ] || scales=(small medium large)
bench_dir=${BENCH_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/doriduz-bench}
rounds=${ROUNDS:-10}

need=()
for tool in nasm:nasm ld.lld:lld mold:mold hyperfine:hyperfine /usr/bin/time:time python3:python3 \
            cmake:cmake ninja:ninja-build g++:g++ gcc:gcc; do
  command -v "${tool%%:*}" > /dev/null || need+=("${tool#*:}")
done
if [ ${#need[@]} -gt 0 ]; then
  [ "$(id -u)" = 0 ] || { echo "missing: ${need[*]} (install them, or run as root)" >&2; exit 2; }
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" > /dev/null
fi

bin=${DORIDUZ:-}
if [ -z "$bin" ]; then
  cmake -S "$root" -B "$root/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDORIDUZ_TESTS=OFF > /dev/null
  cmake --build "$root/build-release" --target doriduz > /dev/null
  bin=$root/build-release/doriduz
fi
bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")
mkdir -p "$bench_dir"
floor_bin=$bench_dir/floor
gcc -O2 -o "$floor_bin" "$here/floor.c"

# Generates and assembles one scale unless it is there already, made by the
# same generator with the same options.
prepare() {
  local dir=$1; shift
  local stamp
  stamp="$* $(cksum < "$here/genprog.py")"
  if [ -f "$dir/.done" ] && [ "$(cat "$dir/.done")" = "$stamp" ]; then return; fi
  echo "generating $dir ($*)" >&2
  rm -rf "$dir"
  mkdir -p "$dir/elf"
  python3 "$here/genprog.py" "$dir" "$@"
  (cd "$dir" && printf '%s\n' asm/M*.asm | xargs -P "$(nproc)" -n 16 sh -c '
    for s; do b=${s##*/}; b=${b%.asm}
      nasm -f obj -DOMF -o "omf/$b.OBJ" "$s" && nasm -f elf32 -o "elf/$b.o" "$s" || exit 255
    done' sh)
  nasm -f elf32 -o "$dir/elf/IMPORTS.o" "$dir/asm/IMPORTS.asm"
  ls "$dir"/elf/*.o > "$dir/elf/objects.rsp"
  echo "$stamp" > "$dir/.done"
}

printf '%-7s %9s %11s %11s %9s %9s %9s %9s %9s  %s\n' scale "input MB" "doriduz ms" "median ms" "RSS MB" \
  "floor ms" "vs floor" "vs lld" "vs mold" "(peers fastest ms, RSS MB)"
for scale in "${scales[@]}"; do
  case $scale in
    small)  opts=(--modules 50 --functions 20 --imports 50) ;;
    medium) opts=(--modules 500 --functions 40 --imports 200) ;;
    large)  opts=(--modules 2000 --functions 50 --imports 500) ;;
    huge)   opts=(--modules 20000 --functions 50 --imports 500) ;;
    *) echo "unknown scale '$scale' (small, medium, large or huge)" >&2; exit 2 ;;
  esac
  dir=$bench_dir/$scale
  prepare "$dir" "${opts[@]}"
  out=$dir/out
  rm -rf "$out" && mkdir -p "$out"
  cd "$dir/omf"
  ldopts="-m elf_i386 -static -e _Prelude"
  new="$bin BENCH.DEF"
  lld="ld.lld $ldopts -o $out/lld.elf @../elf/objects.rsp"
  mold="mold $ldopts --no-fork -o $out/mold.elf @../elf/objects.rsp"
  # One checked run each, with the peak RSS.
  for c in new lld mold; do
    rc=0
    /usr/bin/time -f %M -o "$out/$c.rss" ${!c} < /dev/null > "$out/$c.log" 2>&1 || rc=$?
    if [ "$rc" -gt 1 ] || { [ $c = new ] && [ ! -s BENCH.KRX ]; }; then
      echo "$c failed on $scale (status $rc):" >&2; tail -n 20 "$out/$c.log" >&2; exit 1
    fi
  done
  # The floor reads the same objects and writes a file of the module's size.
  ls ./*.OBJ > "$out/objects.lst"
  floor="$floor_bin $out/floor.bin $(stat -c %s BENCH.KRX) @$out/objects.lst"
  # Interleaved rounds, the order rotated each round.
  order=(new floor lld mold)
  for ((r = 0; r < rounds; ++r)); do
    args=()
    for c in "${order[@]}"; do args+=(-n "$c" "${!c}"); done
    warm=0; [ $r = 0 ] && warm=2
    hyperfine -N -i --style none --warmup $warm --runs 1 --export-json "$out/round$r.json" "${args[@]}" > /dev/null
    order=("${order[@]:1}" "${order[0]}")
  done
  python3 - "$scale" "$out" "$rounds" "$(du -cb "$dir"/omf/*.OBJ | tail -n 1 | cut -f 1)" <<'EOF'
import json, statistics, sys
scale, out, rounds, input_bytes = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
times = {}
for r in range(rounds):
    for res in json.load(open("%s/round%d.json" % (out, r)))["results"]:
        times.setdefault(res["command"], []).extend(res["times"])
fast = {c: min(t) * 1000 for c, t in times.items()}
median = {c: statistics.median(t) * 1000 for c, t in times.items()}
# One run of each command per round: the ratio to the floor is taken within
# each round, where both saw the same machine, and its median reported.
paired = statistics.median(n / f for n, f in zip(times["new"], times["floor"]))
rss = {c: int(open("%s/%s.rss" % (out, c)).read().split()[-1]) / 1024 for c in ("new", "lld", "mold")}
print("%-7s %9.1f %11.1f %11.1f %9.1f %9.1f %9.2f %9.2f %9.2f  (lld %.1f, %.0f; mold %.1f, %.0f)" % (
    scale, input_bytes / 1e6, fast["new"], median["new"], rss["new"], median["floor"], paired,
    fast["new"] / fast["lld"],
    fast["new"] / fast["mold"], fast["lld"], rss["lld"], fast["mold"], rss["mold"]))
open("%s/median.txt" % out, "w").write("%f\n" % median["new"])
EOF
done
# Growth from large to huge (ten times the modules): 10 is linear.
if [ -f "$bench_dir/large/out/median.txt" ] && [ -f "$bench_dir/huge/out/median.txt" ] &&
   [[ " ${scales[*]} " == *" huge "* ]]; then
  python3 -c 'import sys; a, b = (float(open(f).read()) for f in sys.argv[1:]); print("huge / large median time: %.1f (10 is linear)" % (b / a))' \
    "$bench_dir/large/out/median.txt" "$bench_dir/huge/out/median.txt"
fi
