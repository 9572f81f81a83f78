#!/usr/bin/env python3
"""Peak memory of a whole firmware update: the demo's spoken update (ADPCM, Layer II and Layer III
prompts, the downgrade question, the serial number, three images flashed), run in updater-sim,
with the memory of the device program's own process sampled from /proc until it hands over.

    peak_memory.py --build BUILD_DIR [--speed N] [--work DIR]

The program process is a fork of the simulator, so it starts with the simulator's pages. What the
device program itself adds is the growth of its anonymous memory (heap, thread stacks, written
data); on the device the rest is the pages of its own static executable, at most its file size.
"""
import argparse
import os
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIELDS = ("VmHWM", "VmRSS", "RssAnon", "RssFile", "Threads")
SAMPLE_SECONDS = 0.002
GOAL_KIB = 4 * 1024


def status_of(pid):
    """The memory fields of /proc/PID/status in KiB (Threads as a count), or None once it is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            lines = f.read().splitlines()
    except OSError:
        return None
    values = {}
    for line in lines:
        name, _, rest = line.partition(":")
        if name in FIELDS:
            values[name] = int(rest.split()[0])
    return values if "VmRSS" in values else None


def children_of(pid):
    found = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                found += [int(c) for c in f.read().split()]
    except OSError:
        pass
    return found


def same_program(pid, exe):
    """False once the process has become the main application (exec) or ended."""
    try:
        return os.readlink(f"/proc/{pid}/exe") == exe
    except OSError:
        return False


def watch(sim, program_exe, timeout):
    """Samples the program process until it ends or becomes kel1: first and peak values."""
    deadline = time.monotonic() + timeout
    pid = None
    while pid is None and sim.poll() is None and time.monotonic() < deadline:
        pid = next(iter(children_of(sim.pid)), None)
        time.sleep(SAMPLE_SECONDS)
    if pid is None:
        sys.exit("peak_memory: the program process never started")
    first, peak, samples = None, {}, 0
    while same_program(pid, program_exe) and time.monotonic() < deadline:
        values = status_of(pid)
        if values is None or not same_program(pid, program_exe):
            break
        first = first or values
        for name, value in values.items():
            peak[name] = max(peak.get(name, 0), value)
        samples += 1
        time.sleep(SAMPLE_SECONDS)
    return first, peak, samples


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="the host build folder")
    parser.add_argument("--speed", default="4", help="the device clock's speed factor")
    parser.add_argument("--work", default=None, help="where the demo device goes")
    parser.add_argument("--timeout", type=float, default=600)
    parser.add_argument("--device-binary", default=None,
                        help="the stripped static device executable, for an estimate of the device")
    args = parser.parse_args()

    work = args.work or os.path.join(args.build, "bench-peak-memory")
    device = os.path.join(work, "device")
    shutil.rmtree(device, ignore_errors=True)
    subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "demo_device.py"), "firmware", device,
                    "--tools", args.build, "--cache", os.path.join(work, "prompt-cache"), "--mp3"],
                   check=True, stdout=subprocess.DEVNULL)
    sim_exe = os.path.realpath(os.path.join(args.build, "sim", "updater-sim"))
    sim = subprocess.Popen([sim_exe, device, "--keys", os.path.join(ROOT, "demo", "firmware.keys"),
                            "--controller", "ready", "--speed", args.speed],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        first, peak, samples = watch(sim, sim_exe, args.timeout)
        status = sim.wait(timeout=args.timeout)
    finally:
        if sim.poll() is None:
            sim.kill()
    if first is None:
        sys.exit("peak_memory: no sample of the program process")

    grown = peak["RssAnon"] - first["RssAnon"]
    print(f"firmware update in updater-sim (clock x{args.speed}), exit status {status}, {samples} samples")
    print(f"  program process at the fork:      VmRSS {first['VmRSS']:6d} KiB (anon {first['RssAnon']} KiB,"
          f" file {first['RssFile']} KiB), inherited from the simulator")
    print(f"  program process peak:             VmHWM {peak['VmHWM']:6d} KiB (anon {peak['RssAnon']} KiB,"
          f" file {peak['RssFile']} KiB: the host's shared libraries), {peak['Threads']} threads")
    print(f"  device program's own anonymous memory at its peak: {grown} KiB"
          f" (heap, thread stacks, written data; sampled every {SAMPLE_SECONDS * 1000:.0f} ms)")
    print(f"  goal for the device: at most {GOAL_KIB} KiB resident, that is this growth plus the"
          f" pages of the static executable")
    if args.device_binary:
        image = os.path.getsize(args.device_binary) // 1024
        print(f"  device estimate: {grown} + {image} KiB ({os.path.basename(args.device_binary)} whole)"
              f" = {grown + image} KiB")
    return 0 if status == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
