#!/usr/bin/env bash
# Runs a command of the project on a machine as new as it gets: a minimal Debian 12 root
# (debootstrap --variant=minbase), with this repository's committed state cloned into it and
# shared/ beside it, as CI lays them out. Everything the command needs must come from the
# project's own install steps, so a package that only this machine has installed by hand shows
# up as a failure here. Not part of CI (it downloads a root and every package, several minutes).
#
#   scripts/check-fresh-machine.sh                 scripts/test-windows.sh in the root
#   scripts/check-fresh-machine.sh .ci/run         the whole CI run
#   scripts/check-fresh-machine.sh 'scripts/test.sh'
#
# FRESH_ROOT chooses the folder (default build/fresh-root; made anew on every run). Needs root
# and debootstrap. The apt sources and settings of this machine are copied into the root, so it
# installs from the same archive a new machine of this kind would.
set -euo pipefail
cd "$(dirname "$0")/.."
command="${1:-scripts/test-windows.sh}"
root=${FRESH_ROOT:-$PWD/build/fresh-root}

if [ "$(id -u)" -ne 0 ]; then
  echo "check-fresh-machine: needs root (debootstrap and chroot)" >&2
  exit 2
fi
command -v debootstrap >/dev/null || {
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null
}

# The archive the machine's own apt uses.
mirror=$(grep -h -m1 -E '^URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '{print $2}' || true)
[ -n "$mirror" ] || mirror=$(awk '/^deb /{print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
[ -n "$mirror" ] || mirror=http://deb.debian.org/debian

mounts=(proc sys dev dev/pts)
unmount_all() {
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    mountpoint -q "$root/${mounts[i]}" && umount -l "$root/${mounts[i]}" || true
  done
}
trap unmount_all EXIT

unmount_all
rm -rf "$root"
mkdir -p "$root"
echo "check-fresh-machine: debootstrap --variant=minbase bookworm $root $mirror" >&2
start=$(date +%s)
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 || {
  tail -n 20 "$root.debootstrap.log" >&2
  exit 1
}
echo "check-fresh-machine: root made in $(($(date +%s) - start)) s" >&2

# This machine's apt sources and settings, and its name resolution.
rm -f "$root/etc/apt/sources.list"
cp -a /etc/apt/sources.list.d/. "$root/etc/apt/sources.list.d/"
cp -a /etc/apt/apt.conf.d/. "$root/etc/apt/apt.conf.d/"
[ -f /etc/apt/sources.list ] && cp /etc/apt/sources.list "$root/etc/apt/sources.list"
cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

# The committed state of this repository, as a fresh clone, and shared/ beside it.
mkdir -p "$root/work"
git clone -q --no-hardlinks "$PWD" "$root/work/main"
[ -d ../shared ] && cp -a ../shared "$root/work/shared"

mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"

echo "check-fresh-machine: running '$command' in the root" >&2
start=$(date +%s)
status=0
chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  LANG=C.UTF-8 CI=true /bin/bash -c "cd /work/main && $command" </dev/null || status=$?
echo "check-fresh-machine: '$command' exited $status after $(($(date +%s) - start)) s" >&2
exit "$status"
