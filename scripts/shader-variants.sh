# shellcheck shell=bash
# Sourced by the shader checks (check-shaders.sh, check-shaders-dxbc.sh): the list of shader
# variants they compile, one line per variant on stdout:
#
#   file|entry|stage|define text with \n escapes      (stage: vert, frag or comp)
#
#   shader_variants 0   the full set: every fixed entry, every define text the renderer builds for
#                       the permutation sets (every stack mode, thread mode and stack size, every
#                       group extent pair, every tile extent)
#   shader_variants 1   fixed shaders and a few ray-cast variants
#
# The ray-cast define text is the renderer's, byte for byte (no newline after the last define).

shader_variants() {
  local quick="$1"
  local e n m s t z x y k
  add() { printf '%s|%s|%s|%s\n' "$1" "$2" "$3" "$4"; }

  for e in WorldViewVS ShadowVS PassThroughVS; do add Shaders/Shaders.hlsl "$e" vert ""; done
  for e in MainShadowMaskPS BBoxColorPS SingleColorPS VisualizeGeneralPS PausePS; do
    add Shaders/Shaders.hlsl "$e" frag ""
  done
  for n in 0 1; do add Shaders/Shaders.hlsl EarlyZPassPS frag "#define VERTEX_INTERPOLATED_NORMAL $n\n"; done
  for m in 0 1 2 3; do add Shaders/Shaders.hlsl MainForwardShadowsPS frag "#define FORWARD_SHADOW_METHOD $m\n"; done
  for m in 1 2; do add Shaders/Shaders.hlsl ShadowMaskPS frag "#define SHADOW_MASK_METHOD $m\n"; done
  add Shaders/Raytrace.hlsl VisualizeRaytracePS frag ""
  add Shaders/Raytrace.hlsl PopulateInstanceGridPS frag ""
  add Shaders/Raytrace.hlsl ConservativeRasterAABBVS vert ""
  add Shaders/ComputeShaders.hlsl PauseCS comp ""

  raycast() {  # x y tile stackMode threadMode stackSize
    add Shaders/ComputeShaders.hlsl RaycastShadowCS comp \
      "#define COMPUTE_EXTENTX $1\n#define COMPUTE_EXTENTY $2\n#define TILE_EXTENT $3\n#define STACK_MODE $4\n#define THREAD_MODE $5\n#define BVH_STACK_SIZE $6"
  }
  local extents=(2 4 8 16 32 64 128)
  if ((quick)); then
    for s in 0 1 2 3; do for t in 0 1; do raycast 8 16 32 "$s" "$t" 16; done; done
    raycast 128 128 128 1 1 23
  else
    for s in 0 1 2 3; do for t in 0 1; do for z in $(seq 1 23); do raycast 8 16 32 "$s" "$t" "$z"; done; done; done
    for x in "${extents[@]}"; do for y in "${extents[@]}"; do for s in 0 1 2 3; do for t in 0 1; do
      raycast "$x" "$y" 32 "$s" "$t" 23
    done; done; done; done
    for k in "${extents[@]}"; do for s in 0 1 2 3; do raycast 8 16 "$k" "$s" 1 20; done; done
  fi
}
