#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# With --windows also what the Windows cross-build and its tests under Wine need
# (scripts/test-windows.sh; about 2 GB, the 32-bit Wine needs the i386 architecture).
# Idempotent and quiet when everything is there; prints the command when not root.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev debootstrap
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
windows=0
if [ "${1:-}" = "--windows" ]; then
  windows=1
  # Wine's 32-bit OpenGL is only a recommendation of libwine:i386, so it is named here: without
  # it every Direct3D 11 device fails with 0x887A0004.
  packages+=(g++-mingw-w64-i686 mingw-w64-i686-dev googletest wine wine64 wine32:i386
    libgl1:i386 libgl1-mesa-dri:i386)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  [ "$windows" -eq 1 ] && echo "Run: sudo dpkg --add-architecture i386" >&2
  echo "Run: sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
if [ "$windows" -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
