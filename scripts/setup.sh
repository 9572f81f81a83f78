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
  # Ed25519 and SHA-256 of signed discs: the host's library and, linked statically into the
  # device build, the ARMv5 soft-float one (armel)
  libsodium-dev
  # the disc makers' tools: loudness per prompt (libebur128), intelligibility (numpy, scipy),
  # the tools' man pages (help2man) and their Debian package's library dependencies (dpkg-dev)
  libebur128-dev python3-numpy python3-scipy help2man dpkg-dev
  # updater-vm: the device build on Debian's armhf kernel in an emulated ARM machine; its root
  # file system image (e2fsprogs), the initramfs (cpio, and kmod's depmod for its modules)
  qemu-system-arm linux-image-armmp:armhf e2fsprogs cpio kmod
)
# Libraries of the ARM builds: libsodium for the static ARMv5 soft-float device build (armel)
# and the ARMv7 hard-float build check (armhf). A foreign C library must be of the host's very
# version, which apt does not choose by itself when the mirror's newest differs between
# architectures: it is named with that version.
foreign_architectures=(armel armhf)
foreign_packages=(libsodium-dev:armel libc6:armel libsodium-dev:armhf libc6:armhf)
host_libc=$(dpkg-query -W -f='${Version}' "libc6:$(dpkg --print-architecture)")

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
missing_architectures=()
for a in "${foreign_architectures[@]}"; do
  dpkg --print-foreign-architectures | grep -qx "$a" || missing_architectures+=("$a")
done
missing=()
for p in "${packages[@]}" "${foreign_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    case $p in libc6:*) missing+=("$p=$host_libc") ;; *) missing+=("$p") ;; esac
  fi
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  for a in "${missing_architectures[@]}"; do "${sudo_cmd[@]}" dpkg --add-architecture "$a"; done
  "${sudo_cmd[@]}" apt-get update -qq
  # INITRD=No: the armhf kernel is booted with an initramfs of updater-vm's own, not the
  # host's generated one (which takes minutes).
  DEBIAN_FRONTEND=noninteractive INITRD=No "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi
