#!/usr/bin/env bash
# Fails when a file of src/ includes a header of a higher layer (the README's "How the
# code is laid out"). The layers are those of SRC_DIR/layers.txt, lowest first; a
# file's layer is the one of the longest folder there that holds it (platform/zmodem
# is a layer of its own, on top of platform). A layer may include its own headers and
# those of the layers before it.
#
#   tools/check_layers.sh [SRC_DIR]
set -euo pipefail
src=${1:-"$(dirname "$0")/../src"}
source "$(dirname "$0")/layers.sh"
read_layers "$src/layers.txt"

# The rank in the list of the layer of a path under src/, in `rank`: -1 for none.
layer_of() {
  local i longest=0
  rank=-1
  for i in "${!layer_dirs[@]}"; do
    if [[ $1 == "${layer_dirs[$i]}"/* ]] && ((${#layer_dirs[$i]} > longest)); then
      rank=$i
      longest=${#layer_dirs[$i]}
    fi
  done
}

failed=0
while IFS= read -r file; do
  rel=${file#"$src"/}
  layer_of "$rel"
  own=$rank
  if ((own < 0)); then
    echo "check_layers: $rel is in no layer (add its folder to src/layers.txt)"
    failed=1
    continue
  fi
  while IFS= read -r inc; do
    [[ -n $inc ]] || continue
    [[ $inc == */* ]] || continue  # a header of the same folder, or a system one
    layer_of "$inc"
    theirs=$rank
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
