#!/usr/bin/env python3
"""updater-vm DEVICE_DIR [--keys FILE | --interactive] [--wav FILE] [--fault SPEC]...
                [--controller MODE] [--pid1 | --under-pid1] [--log FILE] [--icount N]

Runs the device build of the update program, unchanged, on Debian's armhf Linux kernel in
qemu-system-arm, on a simulator device folder: cdrom/ becomes an ISO in a CD drive, dev/flh0..3
virtio disks, the folder's own files an ext2 root file system (read-only at /), kel/kel1 the
main application. The key script is the simulator's; the power controller on ttyS1 is the
simulator's model; the sound is taken from the kernel's loopback card. The program's console
goes to standard output; the exit status is what updater-sim gives.

Faults: eject:MS, eject:copy (when the program first reads a file of a message folder of the
disc other than its version file, which the version check reads before the update), eject:rw (when "/" is first mounted read-write), eject:flhN:BLOCK (when the kernel first
writes that block of the partition out), power-cut:flhN:BLOCK, signal:HUP|INT|QUIT|TERM:MS,
signal:HUP|INT|QUIT|TERM:copy and :rw (as the ejects),
controller-hangup:MS. A signal goes to the program's own process, whatever stands between it
and process 1.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

# The tools' one Python package, disctools: in tools/pylib beside the tool's own folder (the
# source tree and a build), or in share/talking-updater/python once installed (the tool in bin/).
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, next((folder for folder in (os.path.join(HERE, "..", "pylib"),
                                               os.path.join(HERE, "..", "share", "talking-updater", "python"))
                         if os.path.isdir(os.path.join(folder, "disctools"))), os.path.join(HERE, "..", "pylib")))
from disctools import device_layout  # noqa: E402  (the device's layout, as its program has it)
import vm_machine  # noqa: E402
import vm_root  # noqa: E402
import vm_sound  # noqa: E402


def parse_args():
    parser = argparse.ArgumentParser(prog="updater-vm", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("device", metavar="DEVICE_DIR")
    keys = parser.add_mutually_exclusive_group()
    keys.add_argument("--keys", metavar="FILE", help="a key script, as updater-sim's")
    keys.add_argument("--interactive", action="store_true", help="the terminal's keys")
    parser.add_argument("--wav", metavar="FILE", help="what was played, 44.1 kHz stereo")
    parser.add_argument("--log", metavar="FILE", help="the controller model's and the run's events")
    parser.add_argument("--fault", action="append", default=[], metavar="SPEC")
    parser.add_argument("--controller", default="ready",
                        choices=["ready", "silent", "stray", "closed", "absent"])
    parents = parser.add_mutually_exclusive_group()
    parents.add_argument("--pid1", action="store_true", help="the program is process 1")
    parents.add_argument("--under-pid1", action="store_true", help="process 1 is its parent")
    parser.add_argument("--icount", type=int, metavar="SHIFT",
                        help="an emulated core of 10^9 / 2^SHIFT instructions a second")
    parser.add_argument("--timeout", type=float, default=600, help="seconds before giving up")
    parser.add_argument("--updater", help="the device build (default build/armv5/src/updater)")
    parser.add_argument("--host-tools", help="where updater-vm-host is (default build/host/sim)")
    parser.add_argument("--cache", help="the kernel and initramfs cache (default build/vm-cache)")
    parser.add_argument("--kernel-log", metavar="FILE", help="the guest kernel's console")
    return parser.parse_args()


def parse_faults(texts):
    faults = {"eject": None, "power-cut": None, "signal": None, "controller-hangup": None}
    for text in texts:
        parts = text.split(":")
        name = parts[0]
        try:
            if name == "eject" and len(parts) == 2:
                faults[name] = parts[1] if parts[1] in ("copy", "rw") else int(parts[1])
            elif name == "eject" and len(parts) == 3 and parts[1] in device_layout.get().partitions:
                faults[name] = (parts[1], int(parts[2]))
            elif name == "controller-hangup" and len(parts) == 2:
                faults[name] = int(parts[1])
            elif name == "signal" and len(parts) == 3 and parts[1] in ("HUP", "INT", "QUIT", "TERM"):
                faults[name] = (parts[1], parts[2] if parts[2] in ("copy", "rw") else int(parts[2]))
            elif name == "power-cut" and len(parts) == 3 and parts[1] in device_layout.get().partitions:
                faults[name] = (parts[1], int(parts[2]))
            else:
                raise ValueError
        except ValueError:
            sys.exit(f"updater-vm: unknown or mistyped fault {text!r}")
    return faults


def main():
    args = parse_args()
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    updater = args.updater or os.path.join(root, "build", "armv5", "src", "updater")
    host_tools = args.host_tools or os.path.join(root, "build", "host", "sim")
    cache = args.cache or os.path.join(root, "build", "vm-cache")
    device = os.path.abspath(args.device)
    # The layout from the disc-check of the same build as updater-vm-host.
    device_layout.use(os.path.join(host_tools, "..", "tools", "disc-check", "disc-check"))
    try:
        device_layout.get()
    except device_layout.LayoutError as error:
        sys.exit(f"updater-vm: {error}")
    faults = parse_faults(args.fault)
    cdrom = os.path.join(device, device_layout.get().disc_folder)
    for path, what in ((updater, "the ARMv5 device build"), (cdrom, "the disc")):
        if not os.path.exists(path):
            sys.exit(f"updater-vm: {path}: missing ({what})")
    here = os.path.dirname(os.path.abspath(__file__))
    subprocess.run([os.path.join(here, "build-vm-image.sh"), cache], check=True)

    commands = []
    if args.keys:
        parsed = subprocess.run([os.path.join(host_tools, "updater-vm-host"), "keys", args.keys],
                                stdout=subprocess.PIPE, text=True)
        if parsed.returncode != 0:
            return 2
        commands = [line.split() for line in parsed.stdout.splitlines()]

    keymap = None
    if args.interactive:
        listed = subprocess.run([os.path.join(host_tools, "updater-vm-host"), "keymap"],
                                stdout=subprocess.PIPE, text=True, check=True).stdout.splitlines()
        keymap = {int(w[0]): int(w[1]) for w in (line.split() for line in listed)
                  if len(w) == 2 and w[0].isdigit()}
        print("\n".join(line for line in listed if not line[:1].isdigit()), file=sys.stderr)

    work = tempfile.mkdtemp(prefix="updater-vm.")
    try:
        disc = os.path.join(work, "disc.iso")
        subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-r", "-V", "UPDATE", "-o", disc,
                        cdrom], check=True, stderr=subprocess.DEVNULL)
        image = os.path.join(work, "root.img")
        vm_root.make_root_image(device, image, cache, updater, work)
        machine = vm_machine.Machine(work, cache, device, disc, image, args, faults, host_tools)
        status = machine.run(commands, args.timeout, keymap)
        # After a power cut too: the files are as the kernel left them.
        vm_root.copy_back(image, device, work)
        if args.wav:
            vm_sound.write_wav(machine.sound_runs, args.wav)
        return status
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
