#!/usr/bin/env python3
"""The disc makers' guide walks a newcomer through make-device, make-disc, disc-check,
updater-sim, listen-report and the ISO image with the installed tools: this build's Debian
package (made by CPack) is unpacked into a scratch root, and the guide's commands, run as they
stand from there (in a home folder of their own, the root's bin folder first on the PATH and
no build folder in reach), succeed one after the other and leave what the guide says they
leave. Every tool of the package is in the root's bin folder with its man page, and answers
--help from there.

    guide_walkthrough_test.py SOURCE_DIR BUILD_DIR
"""
import os
import re
import subprocess
import sys
import glob
import tempfile

SECTION = "## Your first disc"
WALK_SECONDS = 900
PACKAGE_SECONDS = 300
TOOLS = ["updater-sim", "disc-check", "disc-key", "make-disc", "make-device", "listen-report",
         "mpeg-decode", "adpcm-encode"]
EXAMPLES = "/usr/share/doc/talking-updater/examples"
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


def walkthrough(guide, root):
    """The section's shell blocks as one script, the examples taken from the scratch root."""
    text = open(guide, encoding="utf-8").read()
    start = text.index(SECTION)
    end = text.index("\n## ", start + len(SECTION))
    script = "".join(re.findall(r"```sh\n(.*?)```", text[start:end], re.S))
    setting = "EX=" + EXAMPLES
    if setting not in script:
        sys.exit(f"the guide no longer sets {setting}: update this test with it")
    # pipefail: a run whose console the guide tees into a file still fails the walk.
    return "set -eo pipefail\n" + script.replace(setting, "EX=" + root + EXAMPLES, 1)


def install(build, scratch):
    """The package CPack makes of this build, unpacked as dpkg would install it under `root`."""
    packages = os.path.join(scratch, "packages")
    done = subprocess.run(["cpack", "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"),
                           "-B", packages], cwd=build, capture_output=True, text=True,
                          timeout=PACKAGE_SECONDS)
    debs = glob.glob(os.path.join(packages, "*.deb"))
    check(done.returncode == 0 and len(debs) == 1, f"CPack builds one Debian package: {debs}\n" +
          done.stdout[-2000:] + done.stderr[-2000:])
    root = os.path.join(scratch, "root")
    if debs:
        subprocess.run(["dpkg-deb", "-x", debs[0], root], check=True)
        control = subprocess.run(["dpkg-deb", "-f", debs[0], "Depends"], capture_output=True,
                                 text=True).stdout
        check("python3-scipy" in control and "libebur128" in control,
              f"the package depends on what its tools run: {control.strip()}")
    return root


def installed_tools(root, env):
    """Each tool in the root's bin folder, its man page, and its --help from there."""
    for tool in TOOLS:
        path = os.path.join(root, "usr", "bin", tool)
        page = os.path.join(root, "usr", "share", "man", "man1", tool + ".1.gz")
        check(os.access(path, os.X_OK) and os.path.isfile(page), f"{tool} and its man page are installed")
        if os.access(path, os.X_OK):
            done = subprocess.run([path, "--help"], env=env, capture_output=True, text=True, timeout=60)
            check(done.returncode == 0 and "usage" in done.stdout.lower(), f"installed {tool} answers --help")
    # Called by their paths with a PATH of the system's own programs only, make-device and
    # make-disc find their modules and disc-check, adpcm-encode beside them.
    bare = dict(env, PATH="/usr/bin:/bin")
    work = os.path.join(env["HOME"], "bare")
    os.makedirs(work)
    with open(os.path.join(work, "erase.toml"), "w") as f:
        f.write('run = "erase"\n[gener]\nvoice = "en-gb"\n[gener.prompts]\n' + "".join(
            f'{p} = "Erase the settings."\n' for p in ("upd029", "upd997", "upd019", "upd026", "101160", "101165")))
    for command in (["make-device", "player"], ["make-disc", "erase.toml", "disc", "--device", "player"]):
        done = subprocess.run([os.path.join(root, "usr", "bin", command[0])] + command[1:], cwd=work, env=bare,
                              capture_output=True, text=True, timeout=300)
        check(done.returncode == 0, f"installed {command[0]} runs by its path alone" +
              ("" if done.returncode == 0 else ":\n" + done.stdout[-1500:] + done.stderr[-1500:]))
    found = subprocess.run(["bash", "-c", "command -v " + " ".join(TOOLS)], env=env,
                           capture_output=True, text=True).stdout.split()
    bin_folder = os.path.join(root, "usr", "bin")
    check(found == [os.path.join(bin_folder, t) for t in TOOLS], f"the PATH finds the installed tools: {found}")


def main():
    source, build = sys.argv[1], os.path.abspath(sys.argv[2])
    with tempfile.TemporaryDirectory() as scratch:
        root = install(build, scratch)
        if failures:
            sys.exit(f"{len(failures)} check(s) failed")
        walk(source, root, scratch)
    if failures:
        sys.exit(f"{len(failures)} check(s) failed")


def walk(source, root, scratch):
    script = walkthrough(os.path.join(source, "docs", "disc-making.md"), root)
    # The guide's commands run from a folder of their own, with neither the source tree nor the
    # build to fall back on.
    home = os.path.join(scratch, "home")
    os.makedirs(home)
    env = dict(os.environ, HOME=home,
               PATH=os.path.join(root, "usr", "bin") + os.pathsep + os.environ["PATH"])
    env.pop("DISC_CHECK", None)
    installed_tools(root, env)
    try:
        done = subprocess.run(["bash", "-c", script], cwd=home, env=env, text=True,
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
    text = read(page)
    check("Intelligibility and loudness per language" in text and "(below 0.7)" not in text
          and re.search(r"<td>/cdrom/en-gb/upd005\.m</td><td>0\.9\d\d</td>", text) is not None,
          "the report tells each prompt's intelligibility, none below the threshold")
    check(re.search(r"^'update\.img'$", out, re.M) is not None, "the ISO image holds the root image")


if __name__ == "__main__":
    main()
