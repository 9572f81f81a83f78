#!/usr/bin/env bash
# The device stage: the demo's firmware disc, its language disc and an erase disc run in
# updater-sim and in updater-vm (the ARMv5 build on Debian's armhf kernel), which must agree
# (vm_compare.py); then in both, compared the same way: the disc ejected during the root image
# and during the message copy, a stop signal during the copy, and power cuts (during the
# erase, and inside the root image with a rerun on the kernel that restores it). Needs build/host (updater-sim, updater-vm-host, the disc tools) and
# build/armv5/src/updater.
#
#   scripts/device_stage.sh [OUT_DIR]      (default build/device-stage)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/device-stage}
sim=build/host/sim/updater-sim
vm=build/host/tools/updater-vm/updater-vm
rm -rf "$out"
mkdir -p "$out"
failed=0

stage_start=$(date +%s)
tools/updater-vm/build-vm-image.sh build/vm-cache
# Each device folder beside the prompt sounds its disc was made from. The host suite's demo
# test has rendered the same prompts already, where it ran.
cache=build/demo/prompt-cache
[ -d build/host/demo-disc-test-cache ] && cache=build/host/demo-disc-test-cache
for kind in firmware languages; do
  python3 scripts/demo_device.py "$kind" "$out/$kind-disc/device" --tools build/host \
    --cache "$cache" --mp3 >/dev/null
done
# The erase disc: the language disc that asks to erase the settings partition instead; its
# question has no prompt on this disc, so the answer comes after a while.
cp -a "$out/languages-disc" "$out/erase-disc"
echo erase > "$out/erase-disc/device/cdrom/erase.dat"
printf '# the erase question: yes\nwait 4000\ntap confirm\n' > "$out/erase.keys"

# One run: side (sim|vm), run folder, disc folder, key script, extra options...
run() {
  local side=$1 dir=$2 disc=$3 keys=$4
  shift 4
  mkdir -p "$dir/$side"
  cp -a "$disc" "$dir/$side/device"
  local program=("$sim" --speed 4)
  [ "$side" = vm ] && program=("$vm")
  local status=0
  "${program[@]}" "$dir/$side/device" --keys "$keys" --under-pid1 --log "$dir/$side/device-log.jsonl" \
    --wav "$dir/$side/demo.wav" "$@" >"$dir/$side/console.txt" 2>&1 || status=$?
  echo "$status" >"$dir/$side/status"
  echo "  $side $(basename "$dir"): status $status"
}

for kind in firmware languages erase; do
  keys=demo/$kind.keys
  [ "$kind" = erase ] && keys=$out/erase.keys
  echo "=== device: $kind disc, simulator and kernel"
  # The simulator's run takes little of a core: beside the kernel's.
  run sim "$out/$kind" "$out/$kind-disc/device" "$keys" &
  start=$(date +%s)
  run vm "$out/$kind" "$out/$kind-disc/device" "$keys"
  # Without -icount the emulated core is many times the program's need: an underrun then means
  # the PC did not give the emulator its core, and the run says nothing of the program.
  if grep -q '"dsp_underrun"' "$out/$kind/vm/device-log.jsonl"; then
    echo "  the kernel's sound ran dry (the PC was busy): once more"
    rm -rf "$out/$kind/vm"
    run vm "$out/$kind" "$out/$kind-disc/device" "$keys"
  fi
  echo "  kernel run: $(($(date +%s) - start)) s"
  wait
  compare=(python3 scripts/vm_compare.py "$out/$kind" --prompt-sounds "$out/$kind-disc/prompt-sounds.json")
  if ! "${compare[@]}"; then
    # A busy PC can also starve the emulator's sound without an underrun the guest sees (the
    # prompts are there, distorted): one fresh kernel run more. A real difference of the
    # flash, the console or the sound fails twice.
    echo "  the two runs differ: the kernel's run once more"
    mv "$out/$kind/vm" "$out/$kind/vm-first"
    run vm "$out/$kind" "$out/$kind-disc/device" "$keys"
    "${compare[@]}" || failed=1
  fi
done

# A fault struck in both at the same moment of a write: run folder, disc folder, key script,
# the simulator's fault, the kernel's. Compared as above: the flash, the message folder,
# /language.dat, the console and every prompt heard in both recordings.
fault_in_both() {
  local dir=$1 disc=$2 keys=$3 sim_fault=$4 vm_fault=$5
  run sim "$dir" "$disc/device" "$keys" --fault "$sim_fault" &
  run vm "$dir" "$disc/device" "$keys" --fault "$vm_fault"
  wait
  python3 scripts/vm_compare.py "$dir" --prompt-sounds "$disc/prompt-sounds.json" || failed=1
}

# The kernel ejects when it writes the block out (at the program's sync after the block's
# write), the simulator right after the write: the program reads no more of the image between.
echo "=== device: the disc ejected during the root image (simulator and kernel)"
fault_in_both "$out/eject-root" "$out/firmware-disc" demo/firmware.keys disc-removed:flh2:3 eject:flh2:3
# The message update: the disc ejected and the stop signal sent at the read-write remount of
# "/", inside the write step (the simulator strikes from inside the remount; the kernel's guest
# sees it within 20 ms, while the program waits there 2 s before it looks at the disc again).
# After the eject the copy's first read of the disc fails in both.
echo "=== device: the disc ejected as the message update begins (simulator and kernel)"
fault_in_both "$out/eject-copy" "$out/languages-disc" demo/languages.keys disc-removed:rw eject:rw
echo "=== device: a stop signal during the message update (simulator and kernel)"
fault_in_both "$out/signal-copy" "$out/languages-disc" demo/languages.keys signal:TERM:rw signal:TERM:rw

# A power cut in both: run folder, disc folder, key script, the cut's place. Right after it both
# agree: the flash byte for byte (every block before the cut one on the flash, the cut one as
# it was), the console up to the sync or close where the power failed. The recordings are not
# compared: a prompt started just before the cut is in the simulator's, not in the kernel's,
# whose power went before that sound reached the card.
power_cut() {
  local dir=$1 disc=$2 keys=$3 place=$4
  run sim "$dir" "$disc" "$keys" --fault "power-cut:$place" &
  run vm "$dir" "$disc" "$keys" --fault "power-cut:$place"
  wait
  for side in sim vm; do
    [ "$(cat "$dir/$side/status")" = 99 ] || {
      echo "  FAILED  the power cut did not stop the $side device"; failed=1; }
  done
  python3 scripts/vm_compare.py "$dir" || failed=1
}

echo "=== device: the power cut during the erase, at the partition's close (simulator and kernel)"
power_cut "$out/erase-cut" "$out/erase-disc/device" "$out/erase.keys" flh3:0

echo "=== device: the power cut inside the root image (simulator and kernel), the rerun (kernel)"
power_cut "$out/power-cut" "$out/firmware-disc/device" demo/firmware.keys flh2:3
run vm "$out/rerun" "$out/power-cut/vm/device" demo/firmware.keys
for partition in flh0 flh1 flh2 flh3; do
  cmp -s "$out/rerun/vm/device/dev/$partition" "$out/firmware/sim/device/dev/$partition" || {
    echo "  FAILED  $partition after the rerun differs from the simulator's run"; failed=1; }
done
echo "=== device stage: $(($(date +%s) - stage_start)) s"
exit "$failed"
