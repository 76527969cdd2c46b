#!/usr/bin/env bash
# Renders the README's screenshots with the headless runner into docs/images/ (960x540):
# the SingleHouse with each shadow method, and the City with ray-cast shadows and its mask;
# then headless Chromium's view of the accuracy report's page (the report of REPORT_DIR when it
# holds one, else a new default report there: several minutes).
#   docs/make-images.sh [BUILD_DIR] [REPORT_DIR]    (default build/release, artifacts/report)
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

report="${2:-artifacts/report}"
[ -f "$report/index.html" ] || "$run" --report "$report" 2>/dev/null | tail -n 1
profile=$(mktemp -d)
sandbox=()
[ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox)
chromium --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking \
  --disable-component-update --disable-sync "${sandbox[@]}" --user-data-dir="$profile" \
  --hide-scrollbars --window-size=1280,1000 --screenshot="$out/report-page.png" \
  "file://$(realpath "$report")/index.html" 2>/dev/null
rm -rf "$profile"
echo "report page: $out/report-page.png"
