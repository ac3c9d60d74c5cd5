#!/usr/bin/env bash
# The folders of src/ in the order data flows, lowest first. A folder may
# include only itself and the folders before it; the last two (thin mains of
# the tools, and the run order of the linker) are included by nobody else.
# Folders not made yet are simply skipped; a folder of src/ missing from the
# list fails, so every include edge points down and no circle can form.
LAYERS="common omflib deffile objread modwrite fixup mapfile omfview krxfile disasm elfconv loader tools driver"
TOP_ONLY="tools driver"

set -euo pipefail
cd "$(dirname "$0")/.."

fail=0
for dir in src/*/; do
  name=$(basename "$dir")
  case " $LAYERS " in
    *" $name "*) ;;
    *) echo "check-layout: src/$name is not in the folder list of scripts/check-layout.sh"; fail=1 ;;
  esac
done

# Every quoted include of src/, as "file:line:text"; awk checks each one and
# then looks for a circle among the folder edges it saw.
files=$(find src -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
[ -n "$files" ] || exit "$fail"
# shellcheck disable=SC2086
grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' $files | awk -v layers="$LAYERS" -v toponly="$TOP_ONLY" '
BEGIN {
  n = split(layers, list, " ")
  for (i = 1; i <= n; ++i) rank[list[i]] = i
  m = split(toponly, tops, " ")
  for (i = 1; i <= m; ++i) top[tops[i]] = 1
  bad = 0
}
{
  split($0, parts, ":")
  file = parts[1]; line = parts[2]
  text = substr($0, length(file) + length(line) + 3)
  split(file, fp, "/"); from = fp[2]
  inc = text; sub(/^[^"]*"/, "", inc); sub(/".*$/, "", inc)
  if (index(inc, "/") == 0) next  # a file of the same folder
  split(inc, ip, "/"); to = ip[1]
  if (to == from) next
  where = file ":" line ": " text
  if (!(to in rank)) { print "check-layout: " where "\n  \"" to "\" is not a folder of the list"; bad = 1; next }
  if (to in top) { print "check-layout: " where "\n  nobody includes " to "/"; bad = 1 }
  else if (rank[to] > rank[from]) { print "check-layout: " where "\n  " from "/ may not include " to "/, which lies above it"; bad = 1 }
  edge[from, to] = where
  out[from] = out[from] " " to
}
function visit(f,    k, c, t, succ) {
  state[f] = 1
  c = split(out[f], succ, " ")
  for (k = 1; k <= c; ++k) {
    t = succ[k]
    if (state[t] == 1 && !((f, t) in told)) { told[f, t] = 1; print "check-layout: circle through " f "/ and " t "/: " edge[f, t]; bad = 1 }
    else if (state[t] == 0) visit(t)
  }
  state[f] = 2
}
END {
  for (f in out) if (state[f] == 0) visit(f)
  exit bad
}' || fail=1

if [ "$fail" -eq 0 ]; then echo "check-layout: the include graph of src/ follows the folder order"; fi
exit "$fail"
