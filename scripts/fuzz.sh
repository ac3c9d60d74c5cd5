#!/usr/bin/env bash
# Coverage-guided fuzzing of every reader of untrusted files.
#
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]
#
# Builds the libFuzzer targets of fuzz/ in build-fuzz/ (clang, AddressSanitizer
# and UndefinedBehaviorSanitizer, no recovery), installing clang and the
# fuzzer runtime from Debian when they are missing. Then, one target after
# the other, each on one core at the lowest priority: the committed seed
# corpus fuzz/corpus/TARGET is replayed, and the target runs for SECONDS
# (default 60). New inputs go to build-fuzz/corpus/TARGET, findings (crash-,
# leak-, timeout-, oom- files, each replayable with build-fuzz/fuzz_TARGET
# FILE) to build-fuzz/findings/TARGET. A table shows executions, coverage
# and findings per target; build-fuzz/totals.tsv keeps the executions of
# every run. Exits 1 when anything was found.
#
# With FUZZ_ASAN=0 the targets are built without AddressSanitizer (in
# build-fuzz-fast/, several times faster) for long campaigns; replay their
# corpus in build-fuzz/ afterwards (SECONDS 0) to run it under both
# sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=60
if [ $# -gt 0 ] && [[ "$1" =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi

# --- tools ---------------------------------------------------------------
fuzzer_links() {
  local dir
  dir=$(mktemp -d)
  printf '#include <cstdint>\n#include <cstddef>\nextern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n' \
    >"$dir/t.cpp"
  clang++ -fsanitize=fuzzer,address,undefined "$dir/t.cpp" -o "$dir/t" >/dev/null 2>&1
  local ok=$?
  rm -rf "$dir"
  return $ok
}
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v clang++ >/dev/null || need+=(clang)
if [ ${#need[@]} -gt 0 ] || ! fuzzer_links; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${need[@]}" clang libclang-rt-dev
  fuzzer_links || { echo "fuzz.sh: clang cannot link -fsanitize=fuzzer" >&2; exit 2; }
fi

# --- build ---------------------------------------------------------------
build=build-fuzz
asan=ON
if [ "${FUZZ_ASAN:-1}" = 0 ]; then
  build=build-fuzz-fast
  asan=OFF
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DDORIDUZ_FUZZ=ON -DDORIDUZ_FUZZ_ASAN=$asan \
  -DDORIDUZ_TESTS=OFF -DDORIDUZ_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
all_targets=()
for source in fuzz/*_fuzz.cpp; do
  name=$(basename "$source" _fuzz.cpp)
  all_targets+=("$name")
done
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")
for t in "${targets[@]}"; do
  [ -f "fuzz/${t}_fuzz.cpp" ] || { echo "fuzz.sh: no target $t (have: ${all_targets[*]})" >&2; exit 2; }
done
nice -n 19 cmake --build "$build" -j2 --target "${targets[@]/#/fuzz_}"

# --- runs ----------------------------------------------------------------
# Inputs up to 64 KB: object files and data files of many 4 KB blocks.
max_len() {
  case $1 in
    deffile) echo 8192 ;;
    *) echo 65536 ;;
  esac
}

# Every link lays its files anew: in memory where there is a tmpfs.
scratch_base=${TMPDIR:-/tmp}
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch_base=/dev/shm
scratch=$(mktemp -d "$scratch_base/doriduz-fuzz-scratch.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

rows=()
found_any=0
passed=0
failed=0
for t in "${targets[@]}"; do
  corpus="$root/$build/corpus/$t"
  findings="$root/$build/findings/$t"
  log="$root/$build/logs/$t.log"
  mkdir -p "$corpus" "$findings" "$(dirname "$log")"
  before=$(find "$findings" -type f | wc -l)
  dict=()
  [ -f "fuzz/dict/$t.dict" ] && dict=(-dict="$root/fuzz/dict/$t.dict")
  seeds=()
  [ -d "fuzz/corpus/$t" ] && seeds=("$root/fuzz/corpus/$t")
  # 0 seconds: replay the corpus only.
  length=(-max_total_time="$seconds")
  [ "$seconds" -gt 0 ] || length=(-runs=0)
  echo "fuzz.sh: $t for ${seconds}s (log $build/logs/$t.log)"
  status=0
  DORIDUZ_FUZZ_SCRATCH="$scratch" nice -n 19 "$root/$build/fuzz_$t" \
    "${length[@]}" -timeout=30 -rss_limit_mb=2048 -max_len="$(max_len "$t")" \
    -print_final_stats=1 -artifact_prefix="$findings/" "${dict[@]}" "$corpus" "${seeds[@]}" \
    >"$log" 2>&1 || status=$?
  after=$(find "$findings" -type f | wc -l)
  new=$((after - before))
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1 | awk '{print $2 "/" $4}')
  units=$(find "$corpus" -type f | wc -l)
  result="none"
  if [ "$status" -ne 0 ] || [ "$new" -gt 0 ]; then
    found_any=1
    result="$new (exit $status)"
    [ "$new" -gt 0 ] || result="exit $status, see the log"
    failed=$((failed + 1))
  else
    passed=$((passed + 1))
  fi
  printf '%s\t%s\t%s\t%s\n' "$(date -u +%FT%TZ)" "$t" "${execs:-0}" "$seconds" >>"$build/totals.tsv"
  rows+=("$(printf '%-10s %12s %14s %8s  %-22s %s' "$t" "${execs:-?}" "${cov:-?}" "$units" "$result" "$build/findings/$t/")")
done

echo
printf '%-10s %12s %14s %8s  %-22s %s\n' target executions "cov/features" corpus findings "findings in"
for row in "${rows[@]}"; do echo "$row"; done
echo "fuzz: $passed passed, $failed failed"
if [ "$found_any" -ne 0 ]; then
  echo "fuzz.sh: findings above; replay one with $build/fuzz_TARGET FILE" >&2
  exit 1
fi
