#!/usr/bin/env bash
# The spoken demo: builds an update disc whose prompts are real speech, runs the update program
# on it in the simulator with a key script, prints the console, then a transcript of what was
# said, checks the recording and the device, and says where the WAV file is.
#
#   scripts/demo.sh              firmware update: downgrade question, serial number, flashing
#   scripts/demo.sh languages    language menu and message-file update
#
# DEMO_SPEED=N runs the device's clock N times faster (default 1: real time).
# DEMO_MP3=0 leaves the MPEG Layer III prompts off the disc (all ADPCM and Layer II).
set -euo pipefail
cd "$(dirname "$0")/.."

kind=${1:-firmware}
case "$kind" in
  firmware|languages) ;;
  *) echo "usage: scripts/demo.sh [languages]" >&2; exit 2 ;;
esac
speed=${DEMO_SPEED:-1}
mp3=()
[ "${DEMO_MP3:-1}" = 1 ] && mp3=(--mp3)

scripts/setup.sh
cmake -S . -B build/host -G Ninja >/dev/null
cmake --build build/host -j2 --target updater-sim adpcm-encode mpeg-decode disc-check

out=build/demo
[ "$kind" = languages ] && out=build/demo/languages
mkdir -p "$out"
rm -f "$out"/{device-log.jsonl,console.txt,transcript.txt,demo.wav}

echo "=== building the demo disc (spoken prompts are cached in build/demo/prompt-cache)"
python3 scripts/demo_device.py "$kind" "$out/device" --tools build/host \
  --cache build/demo/prompt-cache "${mp3[@]}"

echo "=== console (device clock at ${speed}x)"
status=0
build/host/sim/updater-sim "$out/device" --keys "demo/$kind.keys" --controller ready \
  --speed "$speed" --log "$out/device-log.jsonl" --wav "$out/demo.wav" 2>&1 \
  | tee "$out/console.txt" || status=$?
echo "=== the simulator ended with status $status"

report=(python3 scripts/demo_report.py "$kind" "$out")
# The serial number demo/firmware.keys types after the disc's first number 42.
[ "$kind" = firmware ] && report+=(--serial 42,2026,314159)
checked=0
"${report[@]}" || checked=$?

echo "=== files"
echo "  sound:      $out/demo.wav"
echo "  transcript: $out/transcript.txt"
echo "  console:    $out/console.txt"
echo "  device log: $out/device-log.jsonl"
echo "  device:     $out/device (cdrom/ is the disc)"
[ "$status" -eq 0 ] && [ "$checked" -eq 0 ]
