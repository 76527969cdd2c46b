#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent and quiet when everything is there; prints the command when not root.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsdl2-dev libegl-dev libgl-dev libgl1-mesa-dri libegl1-mesa libgles-dev mesa-utils
  glslang-dev glslang-tools spirv-cross libspirv-cross-c-shared-dev spirv-tools
  libstb-dev
  libembree-dev libtinyobjloader-dev libmeshoptimizer-dev libassimp-dev
  xvfb xdotool x11-apps x11-utils imagemagick
  gnuplot-nox python3-matplotlib
  libx11-dev python3-numpy python3-pil
  chromium
  libopengl-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Run: sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
