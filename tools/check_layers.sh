#!/usr/bin/env bash
# Fails when a file of src/ includes a header of a higher layer (the README's "How the
# code is laid out"). A file's layer is its folder under src/; src/platform/zmodem is a
# layer of its own, on top of platform.
#
#   tools/check_layers.sh [SRC_DIR]
set -euo pipefail
src=${1:-"$(dirname "$0")/../src"}

# Lowest first; a layer may include its own headers and those of the layers before it.
layers=(base platform zmodem console session output sysop failure stats program)

declare -A rank
for i in "${!layers[@]}"; do rank[${layers[$i]}]=$i; done

# The layer of a path under src/: its folder; platform/zmodem is a layer of its own.
layer_of() {
  case $1 in
    platform/zmodem/*) layer=zmodem ;;
    */*) layer=${1%%/*} ;;
    *) layer=none ;;
  esac
}

failed=0
while IFS= read -r file; do
  rel=${file#"$src"/}
  layer_of "$rel"
  own=${rank[$layer]:--1}
  if ((own < 0)); then
    echo "check_layers: $rel is in no layer (add its folder to tools/check_layers.sh)"
    failed=1
    continue
  fi
  while IFS= read -r inc; do
    [[ -n $inc ]] || continue
    [[ $inc == */* ]] || continue  # a header of the same folder, or a system one
    layer_of "$inc"
    theirs=${rank[$layer]:--1}
    if ((theirs < 0)); then
      echo "check_layers: $rel includes $inc, which is in no layer"
      failed=1
    elif ((theirs > own)); then
      echo "check_layers: $rel includes $inc: ${layers[$own]} is below ${layers[$theirs]}"
      failed=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find "$src" -name '*.h' -o -name '*.cc' | sort)

if ((failed)); then
  echo "check_layers: includes must run down the layers: ${layers[*]}"
  exit 1
fi
echo "check_layers: every include runs down the layers"
