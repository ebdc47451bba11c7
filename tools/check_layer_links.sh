#!/usr/bin/env bash
# Fails when a layer's library calls into a higher layer: every symbol a layer's
# objects need must come from that layer, a lower one or the system. The order is the
# one of the layer list (src/layers.txt of this checkout unless LAYER_LIST is given);
# the libraries are those of a build directory.
#
#   tools/check_layer_links.sh [BUILD_DIR [LAYER_LIST]]
set -euo pipefail
build=${1:-"$(dirname "$0")/../build"}
source "$(dirname "$0")/layers.sh"
read_layers "${2:-"$(dirname "$0")/../src/layers.txt"}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for layer in "${layers[@]}"; do
  lib="$build/libtallyon_$layer.a"
  if [[ ! -f $lib ]]; then
    echo "check_layer_links: $lib is missing (build first)"
    exit 1
  fi
  nm --defined-only --extern-only "$lib" 2>/dev/null | awk 'NF == 3 {print $3}' | sort -u \
    >"$work/$layer.defined"
  nm --undefined-only "$lib" 2>/dev/null | awk 'NF == 2 {print $2}' | sort -u >"$work/$layer.needed"
done

failed=0
: >"$work/below"
for i in "${!layers[@]}"; do
  layer=${layers[$i]}
  # What this layer and the ones below it define (inline functions are in several).
  sort -u "$work/below" "$work/$layer.defined" -o "$work/below"
  comm -23 "$work/$layer.needed" "$work/below" >"$work/open"
  for ((j = i + 1; j < ${#layers[@]}; ++j)); do
    higher=${layers[$j]}
    while IFS= read -r symbol; do
      echo "check_layer_links: $layer needs $(c++filt "$symbol") from $higher"
      failed=1
    done < <(comm -12 "$work/open" "$work/$higher.defined")
  done
done

if ((failed)); then
  echo "check_layer_links: calls must run down the layers: ${layers[*]}"
  exit 1
fi
echo "check_layer_links: every layer's library calls only the layers below it"
