#!/usr/bin/env bash
# The spoken demo: builds an update disc whose prompts are real speech, runs the update program
# on it in the simulator with a key script, prints the console, then a transcript of what was
# said, checks the recording and the device, and says where the WAV file is.
#
#   scripts/demo.sh              firmware update: downgrade question, serial number, flashing
#   scripts/demo.sh languages    language menu and message-file update
#   scripts/demo.sh signed       the firmware update from a signed disc on a device that holds
#                                the demo's key (made here, in build/demo/signed/keys), then the
#                                same disc with one byte of its root image altered: refused
#
# DEMO_SPEED=N runs the device's clock N times faster (default 1: real time).
# DEMO_MP3=0 leaves the MPEG Layer III prompts off the disc (all ADPCM and Layer II).
set -euo pipefail
cd "$(dirname "$0")/.."

kind=${1:-firmware}
case "$kind" in
  firmware|languages|signed) ;;
  *) echo "usage: scripts/demo.sh [languages|signed]" >&2; exit 2 ;;
esac
speed=${DEMO_SPEED:-1}
mp3=()
[ "${DEMO_MP3:-1}" = 1 ] && mp3=(--mp3)

scripts/setup.sh
source scripts/demo_tools.sh
build_demo_tools

out=build/demo
[ "$kind" = languages ] && out=build/demo/languages
[ "$kind" = signed ] && out=build/demo/signed
mkdir -p "$out"
rm -f "$out"/{device-log.jsonl,console.txt,transcript.txt,demo.wav}

disc=firmware
[ "$kind" = languages ] && disc=languages
signing=()
if [ "$kind" = signed ]; then
  # A test key of this demo only, made afresh: never in the tree, never on the disc.
  rm -rf "$out/keys" "$out/altered"
  mkdir -p "$out/keys"
  build/host/tools/disc-key/disc-key new "$out/keys/demo"
  signing=(--sign "$out/keys/demo.key")
fi
echo "=== building the demo disc (spoken prompts are cached in build/demo/prompt-cache)"
python3 scripts/demo_device.py "$disc" "$out/device" --tools build/host \
  --cache build/demo/prompt-cache "${mp3[@]}" "${signing[@]}"
if [ "$kind" = signed ]; then
  # The same device and disc, the disc with one byte of its root image changed (a new file:
  # the first device's disc stays as signed).
  mkdir -p "$out/altered"
  cp -a "$out/device" "$out/altered/device"
  cp "$out/prompt-sounds.json" "$out/altered/"
  python3 - "$out/altered/device/cdrom/kel/update.img" <<'ALTER'
import os, sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
data[len(data) // 2] ^= 0x01
os.unlink(path)
open(path, "wb").write(data)
ALTER
fi

simulate() {  # output folder
  echo "=== console (device clock at ${speed}x)"
  local status=0
  build/host/sim/updater-sim "$1/device" --keys "demo/$disc.keys" --controller ready \
    --speed "$speed" --log "$1/device-log.jsonl" --wav "$1/demo.wav" 2>&1 \
    | tee "$1/console.txt" || status=$?
  echo "=== the simulator ended with status $status"
  return "$status"
}

status=0
simulate "$out" || status=$?
report=(python3 scripts/demo_report.py "$disc" "$out")
# The serial number demo/firmware.keys types after the disc's first number 42.
[ "$disc" = firmware ] && report+=(--serial 42,2026,314159)
checked=0
"${report[@]}" || checked=$?
if [ "$kind" = signed ]; then
  echo "=== the same signed disc, one byte of its root image altered"
  simulate "$out/altered" || status=$?
  python3 scripts/demo_report.py refused "$out/altered" || checked=$?
  echo "  altered run: $out/altered (demo.wav, transcript.txt, console.txt)"
fi

echo "=== files"
echo "  sound:      $out/demo.wav"
echo "  transcript: $out/transcript.txt"
echo "  console:    $out/console.txt"
echo "  device log: $out/device-log.jsonl"
echo "  device:     $out/device (cdrom/ is the disc)"
[ "$status" -eq 0 ] && [ "$checked" -eq 0 ]
