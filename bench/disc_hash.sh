#!/usr/bin/env bash
# Instructions the device spends per MiB of firmware image to check it against a signed disc's
# manifest (SHA-256, the only work added to the pre-flight read), counted with the ARMv5 build
# under qemu-arm -cpu arm926:
#   cmake -S . -B build/armv5 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabi-armv5te.cmake
#   cmake --build build/armv5 --target bench-disc-hash
#   bench/disc_hash.sh build/armv5/bench/bench-disc-hash
set -euo pipefail
bench=${1:?usage: bench/disc_hash.sh BENCH_DISC_HASH_ARM_BINARY}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -shared -fPIC -O2 "$(dirname "$0")/qemu_insn_count.c" -o "$work/insn.so"
count() {
  qemu-arm -cpu arm926 -plugin "$work/insn.so" "$bench" "$1" 2>&1 >/dev/null |
    sed -n 's/^guest instructions: //p'
}
small=$(count 0)
large=$(count 16)
echo "SHA-256 on the ARMv5 build: $(((large - small) / 16)) instructions per MiB" \
  "($small for the program with no data, $large with 16 MiB)"
