#!/usr/bin/env bash
# Installs what building, testing and the demo need, from Debian's packages, when missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ python3
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  g++-arm-linux-gnueabihf qemu-user
  g++-arm-linux-gnueabi
  clang libclang-rt-14-dev
  espeak-ng sox lame twolame mpg123 madplay ccache
  xorriso
  # what a listener hears of the simulator: the recording's resampler, live sound (tested
  # against a null sink of a server of its own), and the listening report seen in a browser
  pkg-config libsoxr-dev libpulse-dev pulseaudio pulseaudio-utils chromium
  valgrind
  # updater-vm: the device build on Debian's armhf kernel in an emulated ARM machine; its root
  # file system image (e2fsprogs), the initramfs (cpio, and kmod's depmod for its modules)
  qemu-system-arm linux-image-armmp:armhf e2fsprogs cpio kmod
)

# The armhf kernel is a package of another architecture.
dpkg --print-foreign-architectures | grep -qx armhf || {
  sudo_arch=()
  [ "$(id -u)" -ne 0 ] && sudo_arch=(sudo)
  "${sudo_arch[@]}" dpkg --add-architecture armhf
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  # INITRD=No: the armhf kernel is booted with an initramfs of updater-vm's own, not the
  # host's generated one (which takes minutes).
  DEBIAN_FRONTEND=noninteractive INITRD=No "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi
