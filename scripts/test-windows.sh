#!/usr/bin/env bash
# Cross-builds the 32-bit Windows program, the cache tool and the tests (preset windows,
# mingw-w64) and runs them under Wine: every CPU unit test, the Direct3D 11 backend test and
# the program's smoke test (both on an X display of their own, Xvfb). Installs what it needs
# first (scripts/install-deps.sh --windows). The scene files come from the Linux generator.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --windows
jobs=$(nproc)

if [ ! -f Data/OBJ/Quad/Quad.obj ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$jobs" --target scene_assets
fi
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"

# An X display for Wine from the start (a prefix booted without one keeps a desktop of a
# default size); the D3D11 backend and window tests run on it, the smoke test starts its own.
display_pipe=$(mktemp -u)
mkfifo "$display_pipe"
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp -noreset 3>"$display_pipe" >/dev/null 2>&1 &
xvfb=$!
read -r display_number <"$display_pipe"
rm -f "$display_pipe"
cleanup() {
  WINEPREFIX="$PWD/build/windows/wine" wineserver -k 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
export DISPLAY=":$display_number"

# A 32-bit Wine prefix of the build's own (the test preset names the same one), no crash
# dialogs, and one Wine server kept running for all the test processes.
export WINEARCH=win32 WINEPREFIX="$PWD/build/windows/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -f "$WINEPREFIX/system.reg" ] || wineboot -i
# Xvfb has no window manager: Wine places and sizes its windows itself (a "managed" window
# would wait for one and get a default size).
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null

# One persistent server for every test process. The server left by the registry edits is a
# short-lived one that exits a few seconds after its last client: a test started just then loses
# its connection ("recvmsg: Connection reset by peer"). Stop it (it saves the registry), wait
# until it is gone, then start the persistent one.
wineserver -k 2>/dev/null || true
wineserver -w
wineserver -p
# Start the prefix's own processes (services, the desktop) now, with no output to hold: started
# by the first test they would inherit its output pipe, and ctest would wait for them.
wineboot </dev/null >/dev/null 2>&1

ctest --preset windows -j "$jobs"
