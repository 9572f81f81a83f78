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
)
# Packages of another architecture: apt may refuse one alone when the host's C library carries
# a newer update than that architecture offers, so each goes with its C library.
foreign_packages=(libsodium-dev:armel libc6:armel)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
dpkg --print-foreign-architectures | grep -qx armel || add_armel=1
missing=()
for p in "${packages[@]}" "${foreign_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  if [ -n "${add_armel:-}" ]; then "${sudo_cmd[@]}" dpkg --add-architecture armel; fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi
# The ARMv7 hard-float build check links libsodium too. Its C library must be of the host's
# version, which the mirror does not always offer for every architecture at once: without it
# that one stage fails at configure time, saying so.
if ! dpkg-query -W -f='${Status}' libsodium-dev:armhf 2>/dev/null | grep -q "install ok installed"; then
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    libsodium-dev:armhf libc6:armhf >/dev/null 2>&1 ||
    echo "setup: libsodium-dev:armhf not installable now (C library versions differ)" >&2
fi
