#!/usr/bin/env bash
# Installs what building and testing need, only when something is missing.
set -euo pipefail
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v g++ >/dev/null || need+=(g++)
command -v nasm >/dev/null || need+=(nasm)
command -v pkg-config >/dev/null || need+=(pkg-config)
# The linter of the manual pages (scripts/check-man.sh).
command -v mandoc >/dev/null || need+=(mandoc)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/unicorn/unicorn.h ] || need+=(libunicorn-dev)
# krxrun's fault reports and krxdump --disassemble disassemble with capstone
# (optional to the build).
[ -f /usr/include/capstone/capstone.h ] || need+=(libcapstone-dev)
# The 32-bit libgcc.a of the installed gcc: KRXRT.LIB takes the compiler's
# helpers (64-bit division, ...) from it. gcc -m32 compiles module code
# without any 32-bit C library. Without the 32-bit library installed, gcc
# -m32 names the 64-bit one, so the class of its first object (the fifth
# byte of an ELF file: 1 for 32-bit) tells which it is.
if command -v gcc >/dev/null; then
  libgcc=$(gcc -m32 -print-libgcc-file-name 2>/dev/null || true)
  class=""
  case "$libgcc" in
    /*) if [ -f "$libgcc" ]; then
          class=$({ ar p "$libgcc" 2>/dev/null || true; } | head -c 5 | tail -c 1 | od -An -tu1 | tr -d ' ')
        fi ;;
  esac
  [ "$class" = 1 ] || need+=("lib32gcc-$(gcc -dumpversion | cut -d. -f1)-dev")
else
  need+=(lib32gcc-12-dev)
fi
if [ ${#need[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${need[@]}"
fi
