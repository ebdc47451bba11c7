# Sourced by the layer checks: reads the layer list (src/layers.txt, lowest first) into
# `layers` (the names) and `layer_dirs` (their folders under src/).
#   read_layers FILE
read_layers() {
  layers=()
  layer_dirs=()
  local name dir
  [[ -f $1 ]] || { echo "$1: no layer list" >&2; return 1; }
  while read -r name dir _; do
    [[ -z $name || $name == \#* ]] && continue
    layers+=("$name")
    layer_dirs+=("$dir")
  done <"$1"
}
