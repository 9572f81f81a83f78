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

import demo_report  # (same folder; it finds the tools' package)
from disctools import heard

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


def unheard(events, wav, sounds):
    """The prompts the simulator started that are not heard in a recording, in their order.
    The kernel's recording keeps its own time, which the simulator's log does not place: both
    recordings are searched alike, each prompt after the previous one, up to well after the
    simulator's time for it (an unplaced clock), so that one rule judges both."""
    found = heard.find(heard.said(events), demo_report.loudness(wav), heard.Clock(events, placed=False),
                       demo_report.contours_of(sounds))
    return [e["id"] if best is None else f"{e['id']} at {e['t_ms'] / 1000:.2f} s"
            for e, at, best in found if at is None]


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
