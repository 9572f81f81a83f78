#!/usr/bin/env bash
# The listening report of the demo disc: builds the disc, then tries every run it offers by ear.
#
#   scripts/listen_demo.sh [firmware|languages]     report in build/demo/listen/KIND/report.html
#
# LISTEN_SPEED=N runs the device's clock N times faster (default 4).
set -euo pipefail
cd "$(dirname "$0")/.."

kind=${1:-firmware}
case "$kind" in
  firmware|languages) ;;
  *) echo "usage: scripts/listen_demo.sh [firmware|languages]" >&2; exit 2 ;;
esac

scripts/setup.sh
source scripts/demo_tools.sh
build_demo_tools

# The one place that knows how the demo disc is made: DEVICE_DIR gets the disc in cdrom/.
make_demo_disc() {  # kind, device folder
  python3 scripts/demo_device.py "$1" "$2" --tools build/host --cache build/demo/prompt-cache --mp3
}

out=build/demo/listen/$kind
mkdir -p "$out"
make_demo_disc "$kind" "$out/device"
status=0
tools/listen-report/listen-report "$out/device/cdrom" "$out/report.html" --build build/host \
  --sources "$out/prompt-sounds.json" \
  --speed "${LISTEN_SPEED:-4}" --keep "$out/runs" || status=$?
echo "report: $out/report.html"
exit "$status"
