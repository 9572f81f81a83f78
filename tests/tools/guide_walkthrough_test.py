#!/usr/bin/env python3
"""The disc makers' guide walks a newcomer through make-device, make-disc, disc-check,
updater-sim, listen-report and the ISO image: its commands, run as they stand (in a home folder
of their own, with this build's tools), succeed one after the other and leave what the guide
says they leave.

    guide_walkthrough_test.py SOURCE_DIR BUILD_DIR
"""
import os
import re
import subprocess
import sys
import tempfile

SECTION = "## Your first disc"
WALK_SECONDS = 900
failures = []


def check(ok, what):
    print(("ok      " if ok else "FAILED  ") + what, flush=True)
    if not ok:
        failures.append(what)


def read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def walkthrough(guide, build):
    """The section's shell blocks as one script, the tools taken from this build."""
    text = open(guide, encoding="utf-8").read()
    start = text.index(SECTION)
    end = text.index("\n## ", start + len(SECTION))
    script = "".join(re.findall(r"```sh\n(.*?)```", text[start:end], re.S))
    setting = "B=$PWD/build/host"
    if setting not in script:
        sys.exit(f"the guide no longer sets {setting}: update this test with it")
    # pipefail: a run whose console the guide tees into a file still fails the walk.
    return "set -eo pipefail\n" + script.replace(setting, "B=" + build, 1)


def main():
    source, build = sys.argv[1], os.path.abspath(sys.argv[2])
    script = walkthrough(os.path.join(source, "docs", "disc-making.md"), build)
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, HOME=home)
        try:
            done = subprocess.run(["bash", "-c", script], cwd=source, env=env, text=True,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, timeout=WALK_SECONDS)
            out, status = done.stdout, done.returncode
        except subprocess.TimeoutExpired as error:
            out, status = str(error.output or ""), "timed out"
        print(out[-6000:])
        check(status == 0, f"every command of the walkthrough succeeds (status {status})")
        work = os.path.join(home, "first-disc")
        check("0 error(s), 0 warning(s)" in out, "make-disc's and disc-check's reports are clean")
        check("device firmware version: 2.4.0: newer" in out, "the check tells of the downgrade")
        check("root image written whole" in out, "the simulated player got the root image")
        started = re.findall(r"^kel1 started:.*$", read(os.path.join(work, "console.txt")), re.M)
        check(len(started) == 1 and "-noautorun" in started[0], f"the player was handed back: {started!r}")
        heard = os.path.join(work, "heard.wav")
        check(os.path.isfile(heard) and os.path.getsize(heard) > 44 + 8 * 44100,
              "the run's recording holds over a second of sound")
        page = os.path.join(work, "report.html")
        check(os.path.isfile(page) and os.path.isdir(os.path.join(work, "report-files")),
              "the listening report and its folder are there")
        check(re.search(r"^'update\.img'$", out, re.M) is not None, "the ISO image holds the root image")
    if failures:
        sys.exit(f"{len(failures)} check(s) failed")


if __name__ == "__main__":
    main()
