#!/usr/bin/env bash
# Which folder of src/ includes which, found from the #include "..." lines, against what the build
# and the documents say: each library's list of what it uses in src/CMakeLists.txt and the table in
# docs/ARCHITECTURE.md must both name exactly the folders that the folder's files include.
set -u
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root/src" || exit 1

declare -A found # "FROM TO" for each include that crosses folders
while IFS= read -r hit; do
  file=${hit%%:*}
  file=${file#./}
  inc=${hit#*:}
  inc=${inc#*\"}
  inc=${inc%%\"*}
  from=${file%%/*}
  # An include is looked for beside the file first, then from src/ (the include directory).
  if [ -e "${file%/*}/$inc" ]; then
    case "$inc" in
      *..*) to=$(realpath -m --relative-to=. "${file%/*}/$inc") ;;
      *) to=$file ;;
    esac
  elif [ -e "$inc" ]; then
    to=$inc
  else
    continue # not a file of src/
  fi
  to=${to%%/*}
  if [ "$from" != "$to" ]; then found["$from $to"]=1; fi
done < <(grep -rE --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' .)

folders=()
for d in */; do folders+=("${d%/}"); done
# The folders FROM includes, sorted, one line.
includes_of() {
  local to
  for to in "${folders[@]}"; do
    if [ -n "${found["$1 $to"]:-}" ]; then echo "$to"; fi
  done | sort | tr '\n' ' '
}
sorted() { tr ' ,`' '\n\n\n' | sed '/^$/d' | sort | tr '\n' ' '; }

failed=0
for from in "${folders[@]}"; do
  want=$(includes_of "$from")
  uses=$(sed -nE "s/^set\(QUORLAN_USES_$from( (.*))?\)\$/\2/p" CMakeLists.txt | sorted)
  if [ "$uses" != "$want" ]; then
    echo "FAILED: QUORLAN_USES_$from names [ $uses] where the includes reach [ $want]"
    failed=1
  fi
  # A row of the table: | `FROM` | `TO`, `TO` | why |
  doc=$(sed -nE "s/^\| \`$from\` \| ([^|]*) \|.*/\1/p" "$root/docs/ARCHITECTURE.md" | sorted)
  if [ "$doc" != "$want" ]; then
    echo "FAILED: docs/ARCHITECTURE.md gives $from [ $doc] where the includes reach [ $want]"
    failed=1
  fi
done
if [ "$failed" = 0 ]; then echo "every folder's includes are listed and documented"; fi
exit "$failed"
