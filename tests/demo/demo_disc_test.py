#!/usr/bin/env python3
"""The spoken demo's discs (firmware and languages), built as scripts/demo.sh builds them,
pass disc-check against their device without an error or a warning.

    demo_disc_test.py SOURCE_DIR BUILD_DIR
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

root, build = sys.argv[1], sys.argv[2]
BUILD_SECONDS = 900  # the first run speaks every prompt; later runs take them from the cache
cache = os.path.join(build, "demo-disc-test-cache")
disc_check = os.path.join(build, "tools", "disc-check", "disc-check")
failures = []
tmp = tempfile.mkdtemp(prefix="demo-disc-test-")
try:
    for kind in ("firmware", "languages"):
        device = os.path.join(tmp, kind, "device")
        made = subprocess.run([sys.executable, os.path.join(root, "scripts", "demo_device.py"), kind, device,
                               "--tools", build, "--cache", cache, "--mp3"], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, timeout=BUILD_SECONDS)
        if made.returncode != 0:
            failures.append(f"{kind}: the demo disc was not built:\n{made.stdout}")
            continue
        checked = subprocess.run([disc_check, os.path.join(device, "cdrom"), "--device", device, "--json"],
                                 stdout=subprocess.PIPE, text=True, timeout=BUILD_SECONDS)
        report = json.loads(checked.stdout)
        print(f"{kind}: {report['run']} run, {len(report['prompts'])} prompts, "
              f"{report['errors']} errors, {report['warnings']} warnings")
        if checked.returncode != 0 or report["errors"] or report["warnings"]:
            failures.append(f"{kind}: {json.dumps(report['findings'], indent=1)}")
finally:
    shutil.rmtree(tmp, ignore_errors=True)
for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
