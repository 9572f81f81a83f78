#!/usr/bin/env bash
# What a device that holds keys spends to check a signed disc, counted in instructions of the
# ARMv5 build under qemu-arm -cpu arm926: SHA-256 per MiB of image or prompt (the only work added
# to the reads that were there before), and one Ed25519 check of a 100 kB manifest's signature.
#   cmake -S . -B build/armv5 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabi-armv5te.cmake
#   cmake --build build/armv5 --target bench-disc-hash
#   bench/disc_hash.sh build/armv5/bench/bench-disc-hash
set -euo pipefail
bench=${1:?usage: bench/disc_hash.sh BENCH_DISC_HASH_ARM_BINARY}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -shared -fPIC -O2 "$(dirname "$0")/qemu_insn_count.c" -o "$work/insn.so"
count() {
  qemu-arm -cpu arm926 -plugin "$work/insn.so" "$bench" "$@" 2>&1 >/dev/null |
    sed -n 's/^guest instructions: //p'
}
none=$(count 0)
hashed=$(count 16)
signed=$(count 0 sign)
verified=$(count 0 verify)
blocks=$(count 16 blocks)
echo "SHA-256: $(((hashed - none) / 16)) instructions per MiB"
echo "Ed25519 check of a 100 kB manifest: $((verified - signed)) instructions"
echo "an image checked block by block (pre-flight and write): $(((blocks - none) / 16)) instructions per MiB"
