#!/usr/bin/env bash
# CI check of the manual pages in man/: each page passes mandoc's linter
# without a warning, every program (the linker and each tool of src/tools/)
# has its page in section 1, every page that a SEE ALSO names exists, and
# each page's header names the version of CMakeLists.txt's project().
# That every installed program has its page installed is checked by
# scripts/check-install.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v mandoc >/dev/null || { echo "check-man: mandoc is missing (scripts/install-deps.sh installs it)"; exit 1; }
fail=0
pages=(man/*.[1-8])
for page in "${pages[@]}"; do
  # mandoc exits 2 on a warning, 3 or more on an error; any output fails too.
  if ! out=$(mandoc -Tlint -Wwarning "$page" 2>&1) || [ -n "$out" ]; then
    echo "$out"
    echo "check-man: $page does not pass mandoc -Tlint -Wwarning"
    fail=1
  fi
done
# The header line of each page names the project's version.
version=$(sed -n 's/^project(doriduz VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
for page in "${pages[@]}"; do
  grep -q "^\.TH .* \"doriduz $version\" " "$page" ||
    { echo "check-man: $page does not name doriduz $version in its .TH line"; fail=1; }
done
programs=(doriduz)
for source in src/tools/*.cpp; do programs+=("$(basename "$source" .cpp)"); done
for program in "${programs[@]}"; do
  [ -f "man/$program.1" ] || { echo "check-man: $program has no page man/$program.1"; fail=1; }
done
for page in "${pages[@]}"; do
  # Every reference NAME(N) of the SEE ALSO section to a page of this project.
  refs=$(sed -n '/^\.SH SEE ALSO/,/^\.SH/p' "$page" | sed -n 's/^\.BR \([a-z0-9\\-]*\) (\([1-8]\)).*/\1.\2/p' | sed 's/\\-/-/g')
  for ref in $refs; do
    case "$ref" in
      doriduz*|krx*|omfdump.*|elf2omf.*)
        [ -f "man/$ref" ] || { echo "check-man: $page refers to man/$ref, which does not exist"; fail=1; } ;;
    esac
  done
done
[ "$fail" = 0 ] || exit 1
echo "check-man: ${#pages[@]} pages lint clean, ${#programs[@]} programs each have a page"
