#!/usr/bin/env python3
"""The spoken demo's discs (firmware and languages), built as scripts/demo.sh builds them,
pass disc-check against their device without an error or a warning, and make-disc's ISO
image of each holds the disc's tree: the same folders, the same bytes in each file and the
message sets' symbolic links still links to the same names (Rock Ridge).

    demo_disc_test.py SOURCE_DIR BUILD_DIR

The built discs stay in BUILD_DIR/demo-disc-test/KIND/device/cdrom for the tests that
listen to them.
"""
import filecmp
import json
import os
import shutil
import subprocess
import sys
import tempfile

root, build = sys.argv[1], sys.argv[2]
BUILD_SECONDS = 900  # the first run speaks every prompt; later runs take them from the cache
ISO_SECONDS = 120
cache = os.path.join(build, "demo-disc-test-cache")
out = os.path.join(build, "demo-disc-test")
disc_check = os.path.join(build, "tools", "disc-check", "disc-check")
failures = []


def tree(top):
    """Every entry under top by its relative name: ("dir",), ("link", target) or ("file", path)."""
    entries = {}
    for folder, dirs, files in os.walk(top):
        for name in dirs + files:
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, top)
            if os.path.islink(path):
                entries[relative] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                entries[relative] = ("dir",)
            else:
                entries[relative] = ("file", path)
    return entries


def differences(disc, copy):
    """What the copy read back from the ISO image lacks, adds or changes."""
    want, have = tree(disc), tree(copy)
    found = [f"not in the image: {n}" for n in sorted(want.keys() - have.keys())]
    found += [f"only in the image: {n}" for n in sorted(have.keys() - want.keys())]
    for name in sorted(want.keys() & have.keys()):
        a, b = want[name], have[name]
        if a[0] != b[0]:
            found.append(f"{name}: a {a[0]} on the disc, a {b[0]} in the image")
        elif a[0] == "link" and a[1] != b[1]:
            found.append(f"{name}: links to {a[1]} on the disc, to {b[1]} in the image")
        elif a[0] == "file" and not filecmp.cmp(a[1], b[1], shallow=False):
            found.append(f"{name}: other bytes in the image")
    return found


def check_iso(kind, disc, iso):
    """Reads the image back with xorriso (Rock Ridge names and links) and compares the trees."""
    copy = tempfile.mkdtemp(prefix="demo-disc-iso-")
    try:
        read = subprocess.run(["xorriso", "-osirrox", "on", "-indev", iso, "-extract", "/", copy],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=ISO_SECONDS)
        if read.returncode != 0:
            failures.append(f"{kind}: the ISO image cannot be read back:\n{read.stdout}")
            return
        links = sum(1 for entry in tree(copy).values() if entry[0] == "link")
        found = differences(disc, copy)
        print(f"{kind}: ISO image of {os.path.getsize(iso)} bytes, {len(tree(copy))} entries, {links} links, "
              f"{len(found)} differences from the disc")
        if not links:
            found.append("no symbolic link in the image")
        failures.extend(f"{kind}: {what}" for what in found)
    finally:
        shutil.rmtree(copy, ignore_errors=True)


shutil.rmtree(out, ignore_errors=True)
for kind in ("firmware", "languages"):
    device, iso = os.path.join(out, kind, "device"), os.path.join(out, kind, "disc.iso")
    made = subprocess.run([sys.executable, os.path.join(root, "scripts", "demo_device.py"), kind, device,
                           "--tools", build, "--cache", cache, "--mp3", "--iso", iso], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, timeout=BUILD_SECONDS)
    if made.returncode != 0:
        failures.append(f"{kind}: the demo disc was not built:\n{made.stdout}")
        continue
    disc = os.path.join(device, "cdrom")
    checked = subprocess.run([disc_check, disc, "--device", device, "--json"],
                             stdout=subprocess.PIPE, text=True, timeout=BUILD_SECONDS)
    report = json.loads(checked.stdout)
    print(f"{kind}: {report['run']} run, {len(report['prompts'])} prompts, "
          f"{report['errors']} errors, {report['warnings']} warnings")
    if checked.returncode != 0 or report["errors"] or report["warnings"]:
        failures.append(f"{kind}: {json.dumps(report['findings'], indent=1)}")
    if not os.path.exists(iso):
        failures.append(f"{kind}: make-disc wrote no ISO image")
        continue
    check_iso(kind, disc, iso)
    os.remove(iso)  # the tree compared; the image is not needed again
for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
