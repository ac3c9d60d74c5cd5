#!/usr/bin/env bash
# Builds the linker and its tools in Release mode and makes the Debian
# package: build-package/doriduz_<version>_<arch>.deb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
command -v dpkg-shlibdeps >/dev/null || { apt-get update -qq && apt-get install -y -qq dpkg-dev; }
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DDORIDUZ_TESTS=OFF >/dev/null
cmake --build build-package
(cd build-package && cpack -G DEB >/dev/null)
ls build-package/doriduz_*.deb
