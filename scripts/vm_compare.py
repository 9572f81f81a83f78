#!/usr/bin/env python3
"""Compares a run of updater-sim with a run of updater-vm on the same device folder:

    vm_compare.py RUN_DIR [--prompt-sounds FILE]

RUN_DIR holds sim/ and vm/, each with device/ (the folder after the run), console.txt,
device-log.jsonl, demo.wav and status. Checks: the same exit status; flash partitions, message
set and language file byte-equal; the same console lines, as a multiset (threads print in
either order), numbers of threads and descriptors aside; every prompt the simulator started is
heard in both recordings (the simulator's log gives the prompts and their times: the kernel's
run shows only when files are opened, not when held prompts start)."""
import argparse
import collections
import filecmp
import json
import os
import re
import sys

import demo_report  # (same folder)

# Process, thread and descriptor numbers differ from run to run.
VARYING_NUMBER = re.compile(r"((?:thread|Thread|Child|Parent)=|SetKeyboard \()-?\d+")
COMPARED = ["dev/flh0", "dev/flh1", "dev/flh2", "dev/flh3", "language.dat", "message"]


def console_lines(path):
    with open(path, errors="replace") as f:
        return collections.Counter(VARYING_NUMBER.sub(r"\1N", line.rstrip("\n")) for line in f)


def same_tree(a, b):
    if os.path.isdir(a) != os.path.isdir(b) or os.path.exists(a) != os.path.exists(b):
        return False
    if not os.path.isdir(a):
        return not os.path.exists(a) or filecmp.cmp(a, b, shallow=False)
    compared = filecmp.dircmp(a, b)
    if compared.left_only or compared.right_only or compared.funny_files:
        return False
    return all(filecmp.cmp(os.path.join(a, n), os.path.join(b, n), shallow=False)
               for n in compared.common_files) and all(
        same_tree(os.path.join(a, n), os.path.join(b, n)) for n in compared.common_dirs)


MATCH = 0.75          # correlation of loudness contours that counts as heard
LATE = 8.0            # seconds a prompt may sound after the simulator's time for it


def unheard(events, wav, sounds):
    """The prompts the simulator started that are not heard in a recording, in their order:
    each is looked for by the loudness contour of its source (demo_report's measure), after
    the previous one and up to LATE s after the simulator's time for it: the kernel's run keeps
    its own time, so a fixed window around the simulator's times would not do."""
    levels = demo_report.loudness(wav)
    frame = demo_report.FRAME
    opened = next((e["t_ms"] for e in events if e["event"] == "dsp_open"), 0)
    missing, previous, contours = [], 0, {}
    for e in (e for e in events if e["event"] == "message" and e["file"] != "missing"):
        key = f"{demo_report.folder_of(e['file'])}/{e['id']}"
        if key not in sounds:
            missing.append(e["id"])
            continue
        if key not in contours:
            contours[key] = demo_report.loudness(sounds[key]["sound"])[5:int(2.5 / frame)]
        contour = contours[key]
        last = int(((e["t_ms"] - opened) / 1000 + LATE) / frame)
        found = None
        for at in range(previous, max(previous, last)):
            if demo_report.correlation(contour, levels[at + 5:at + 5 + len(contour)]) >= MATCH:
                found = at
                break
        if found is None:
            missing.append(f"{e['id']} at {e['t_ms'] / 1000:.2f} s")
        else:
            previous = found + 1
    return missing


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("run")
    parser.add_argument("--prompt-sounds", help="demo_device's prompt-sounds.json")
    args = parser.parse_args()
    sim, vm = os.path.join(args.run, "sim"), os.path.join(args.run, "vm")
    failures = []

    def read(side, name):
        with open(os.path.join(side, name)) as f:
            return f.read().strip()

    if read(sim, "status") != read(vm, "status"):
        failures.append(f"exit status: simulator {read(sim, 'status')}, kernel {read(vm, 'status')}")
    for name in COMPARED:
        if not same_tree(os.path.join(sim, "device", name), os.path.join(vm, "device", name)):
            failures.append(f"{name} differs")
    only_sim = console_lines(os.path.join(sim, "console.txt")) - console_lines(os.path.join(vm, "console.txt"))
    only_vm = console_lines(os.path.join(vm, "console.txt")) - console_lines(os.path.join(sim, "console.txt"))
    for line in only_sim.elements():
        failures.append(f"console, simulator only: {line!r}")
    for line in only_vm.elements():
        failures.append(f"console, kernel only: {line!r}")
    if args.prompt_sounds:
        with open(args.prompt_sounds) as f:
            sounds = json.load(f)
        events = demo_report.load_log(os.path.join(sim, "device-log.jsonl"))
        for side, name in ((sim, "simulator"), (vm, "kernel")):
            for prompt in unheard(events, os.path.join(side, "demo.wav"), sounds):
                failures.append(f"not heard in the {name}'s recording: {prompt}")
    for failure in failures:
        print("  FAILED  " + failure)
    print(f"  {'ok' if not failures else 'FAILED'}  {args.run}: simulator and kernel "
          + ("agree" if not failures else "differ"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
