#!/usr/bin/env bash
# Every test: the host build, the same suite under ASan+UBSan and under TSan, the device
# build (static, ARMv5TE soft-float) with the same suite under qemu-arm on an ARM926 core, and
# that build on a Linux kernel in qemu-system-arm beside the simulator. A suite that fails does
# not stop the others: every suite runs, the failed ones are named at the end, and the run
# then fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=2
# Line tables are all the debug information a failure report needs, at a third less compile
# time; the sanitizer suites compile at -O1, as the sanitizers advise, in half the time.
release_flags="-O2 -g1 -DNDEBUG"
sanitizer_flags="-O1 -g1 -DNDEBUG"
run_suite() {  # name, flags, extra cmake options...
  local name=$1 flags=$2
  shift 2
  echo "=== $name: build"
  cmake -S . -B "build/$name" -G Ninja -DUPDATER_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" "$@" >/dev/null \
    || return 1
  cmake --build "build/$name" -j"$jobs" || return 1
  echo "=== $name: tests"
  local log="build/$name/ctest.log"
  (cd "build/$name" && ctest -j"$jobs" --timeout 900 --output-on-failure ${CTEST_ARGS:-}) | tee "$log" \
    || return 1
  # The decoder tests read the test vectors in tests/: a skip means they did not run.
  if grep -q "vectors missing" "$log" || grep -q "\*\*\*Skipped" "$log"; then
    echo "=== $name: tests were skipped (test vectors missing?)" >&2
    return 1
  fi
}

failed=()
# Runs a suite; a failure is noted and the next suite still runs.
suite() {  # name, command...
  local name=$1
  shift
  "$@" || { echo "=== $name: FAILED" >&2; failed+=("$name"); }
}

suite host run_suite host "$release_flags"
suite asan run_suite asan "$sanitizer_flags" -DUPDATER_SANITIZE=address
# The live-sound run against a PulseAudio of its own does not end in time under the thread
# sanitizer; it runs in the host and ASan suites.
# Where a run is many times slower the soak leaves out its 2000-block root image and takes
# half the seeds.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" CTEST_ARGS="-E ^sim\.live_sound$" \
  suite tsan run_suite tsan "$sanitizer_flags" -DUPDATER_SANITIZE=thread -DUPDATER_SOAK_LARGE=OFF \
  -DUPDATER_SOAK_RUNS=28
# One test of the simulator's own sound model holds its lock for a set real time and counts on
# the emulated writer being blocked by then: emulation is too slow for that timing.
CTEST_ARGS="-E BlockedWriteThatWakesLateAfterTheBufferRanDry" \
  suite armv5 run_suite armv5 "$release_flags" -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabi-armv5te.cmake \
  -DUPDATER_SOAK_LARGE=OFF -DUPDATER_SOAK_RUNS=28
# The ARMv7 hard-float build of the device program alone, so that it keeps building.
build_armhf() {
  echo "=== armhf: build"
  cmake -S . -B build/armhf -G Ninja -DUPDATER_WERROR=ON -DUPDATER_TESTS=OFF -DUPDATER_SIM=OFF \
    -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake >/dev/null || return 1
  cmake --build build/armhf -j"$jobs" --target updater
}
suite armhf build_armhf
# The ARMv5 build on Debian's armhf kernel in qemu-system-arm, beside the simulator: the demo's
# discs, ejects and a signal compared in both, power cuts (each kernel run about a minute).
echo "=== device: the ARMv5 build on a real kernel"
suite device scripts/device_stage.sh
# Every fuzz target for a bounded time (about two minutes in all); a finding fails.
suite fuzz scripts/fuzz.sh 15
if ((${#failed[@]})); then
  echo "=== failed suites: ${failed[*]}" >&2
  exit 1
fi
echo "=== all suites passed"
