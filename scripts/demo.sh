#!/usr/bin/env bash
# The main job: builds the program and runs it in the simulator on a demo device folder,
# printing the console and the device log, and writing what was played to a WAV file.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/host -G Ninja >/dev/null
cmake --build build/host -j2 --target updater-sim

out=build/demo
rm -rf "$out"
mkdir -p "$out/device"/{cdrom,dev,kel,message}
for i in 0 1 2 3; do head -c $((4 * 65536)) /dev/zero | tr '\0' '\377' > "$out/device/dev/flh$i"; done
cp demo/kel1 "$out/device/kel/kel1"
chmod +x "$out/device/kel/kel1"

echo "=== console"
status=0
build/host/sim/updater-sim "$out/device" --log "$out/device-log.jsonl" --wav "$out/demo.wav" \
  || status=$?
echo "=== device log ($out/device-log.jsonl)"
cat "$out/device-log.jsonl"
echo "=== simulator ended with status $status; sound in $out/demo.wav"
