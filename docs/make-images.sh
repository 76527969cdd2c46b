#!/usr/bin/env bash
# Renders the README's screenshots with the headless runner into docs/images/ (960x540):
# the SingleHouse with each shadow method, and the City with ray-cast shadows and its mask.
#   docs/make-images.sh [BUILD_DIR]    (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
run="${1:-build/release}/penumbrix-run"
out=docs/images
mkdir -p "$out"
common=(--size 960x540 --frames 10)
for method in Off:off ShadowmapPCF:shadowmap-pcf ShadowmapArea:shadowmap-area BHV:raycast; do
  "$run" "${common[@]}" --scene SingleHouse --set "g_ShadowMethod=${method%%:*}" \
    --screenshot "$out/house-${method##*:}.png" 2>/dev/null | grep -E '^(screenshot|frames):'
done
"$run" "${common[@]}" --scene City --screenshot "$out/city-raycast.png" --mask "$out/city-raycast-mask.png" \
  2>/dev/null | grep -E '^(screenshot|shadow mask|frames):'
