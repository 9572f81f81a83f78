#!/usr/bin/env python3
"""listen-report on a small firmware disc with two languages and a prompt missing everywhere:
the page holds every run with its timeline and tables, names the missing prompt, and a browser
draws it (a headless Chromium screenshot that is not blank). Small erase and serial-number-only
discs: the report tries each of their runs and hears every prompt and click of it.

    listen_report_test.py SOURCE_DIR BUILD_DIR
"""
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import wave
import zlib

LANGUAGES = ("en-gb", "fr-fr")
# Prompts of a firmware run; spe002 is left out on purpose.
PROMPTS = ("spe001", "upd005", "upd010", "upd015", "upd016", "upd017", "upd018", "upd021", "upd026")
MISSING = "spe002"
SPEED = 2
BROWSER_SECONDS = 120
failures = []


def check(ok, what):
    print(("ok      " if ok else "FAILED  ") + what, flush=True)
    if not ok:
        failures.append(what)


def tone(path, hz, seconds=0.4):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(22050)
        w.writeframes(b"".join(struct.pack("<h", int(9000 * math.sin(2 * math.pi * hz * n / 22050)))
                               for n in range(int(22050 * seconds))))


def make_disc(root, encoder):
    disc = os.path.join(root, "disc")
    os.makedirs(os.path.join(disc, "kel"))
    os.makedirs(os.path.join(disc, "gener"))
    with open(os.path.join(disc, "kel", "update.img"), "wb") as f:
        f.write(b"root image" * 100)
    with open(os.path.join(disc, "kel", "version.dat"), "w") as f:
        f.write("2.3.17\n")
    with open(os.path.join(disc, "language.dat"), "w") as f:
        f.write("en-gb\n")
    source = os.path.join(root, "tone.wav")
    tone(source, 600)
    for language in LANGUAGES:
        os.makedirs(os.path.join(disc, language))
        for prompt in PROMPTS:
            subprocess.run([encoder, source, os.path.join(disc, language, prompt + ".m"), "--beam", "1"],
                           check=True, stdout=subprocess.DEVNULL, timeout=60)
    for number in list(range(0, 100)) + [2210]:
        shutil.copy(os.path.join(disc, "en-gb", "upd010.m"), os.path.join(disc, "gener", f"{number:06d}.m"))
    return disc


DIGITS = {f"{n:06d}" for n in range(10)}
# Discs of one run each, their prompts in gener/ (these runs have no prompt language): the
# control file, and per run its title, the prompts it says and the number of keys typed.
OTHER_DISCS = [
    ("erase.dat", "erase\n", {"erase, confirmed": ({"upd997", "upd026"}, 1),
                              "erase, declined": ({"upd997", "upd019", "upd026"}, 1)}),
    ("serialonly.dat", "42-1000-00000\n",
     {"serial number only": ({"upd998", "upd999", "upd018", "upd037", "upd026", "000002", "000009"}, 10)}),
]
OTHER_PROMPTS = ["upd997", "upd019", "upd026", "upd998", "upd999", "upd009", "upd018", "upd037"]
PROMPT_ROW = re.compile(r'<tr><td>[\d.]+ s</td><td>(\w+)</td><td>[^<]*</td><td>[^<]*</td><td>[^<]*</td>'
                        r'<td><span class="(\w+)">')
CLICK_ROW = re.compile(r"<td>[0-9#]</td><td>-?\d+ ms</td>")


def one_run_disc(root, prompt, control, text):
    disc = os.path.join(root, control.split(".")[0])
    os.makedirs(os.path.join(disc, "gener"))
    with open(os.path.join(disc, control), "w") as f:
        f.write(text)
    for message_id in OTHER_PROMPTS + sorted(DIGITS):
        shutil.copy(prompt, os.path.join(disc, "gener", message_id + ".m"))
    return disc


def check_other_runs(root, tool, build, prompt):
    for control, text, want in OTHER_DISCS:
        disc = one_run_disc(root, prompt, control, text)
        page = disc + ".html"
        result = subprocess.run([tool, disc, page, "--build", build, "--speed", str(SPEED)],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=600)
        check(result.returncode == 0, f"{control}: nothing wrong heard (status {result.returncode})"
              + ("" if result.returncode == 0 else "\n" + result.stdout))
        with open(page, encoding="utf-8") as f:
            sections = re.split(r'<h2 id="run\d+">Run \d+: ', f.read())[1:]
        runs = {section.split("</h2>")[0]: section for section in sections}
        check(set(runs) == set(want) and len(sections) == len(want), f"{control}: its runs {list(runs)}")
        for title, section in runs.items():
            prompts, keys = want.get(title, (set(), 0))
            rows = PROMPT_ROW.findall(section)
            check(prompts <= {i for i, _ in rows} and all(state == "good" for _, state in rows),
                  f"{title}: {len(rows)} prompts said and heard, among them {' '.join(sorted(prompts))}")
            check(len(CLICK_ROW.findall(section)) == keys, f"{title}: the {keys} keys typed are timed to their clicks")


def png_colours(path):
    """Distinct pixel values of an 8-bit RGB(A) PNG (as Chromium writes them)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return set()
    at, idat, width, height, channels = 8, b"", 0, 0, 0
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            channels = {2: 3, 6: 4}.get(colour, 0) if depth == 8 else 0
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    if not channels:
        return set()
    raw, stride = zlib.decompress(idat), width * channels
    colours, previous = set(), bytearray(stride)
    for row in range(height):
        start = row * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):  # undo the row filter
            left = line[i - channels] if i >= channels else 0
            up, corner = previous[i], previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        if row % 4 == 0:
            colours.update(bytes(line[i:i + 3]) for i in range(0, stride, channels * 4))
        previous = line
    return colours


def screenshot(page, root):
    shot = os.path.join(root, "report.png")
    profile = tempfile.mkdtemp(prefix="chromium-", dir=root)
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    check(browser is not None, "a headless Chromium is installed")
    if browser is None:
        return None
    result = subprocess.run([browser, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                             "--no-first-run", "--disable-background-networking", "--disable-component-update",
                             "--disable-sync", f"--user-data-dir={profile}", "--window-size=1400,1000",
                             f"--screenshot={shot}", "file://" + os.path.abspath(page)],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True, errors="replace", timeout=BROWSER_SECONDS)
    check(result.returncode == 0 and os.path.exists(shot), "Chromium drew the page: " + result.stdout[-300:].strip())
    return shot if os.path.exists(shot) else None


def main():
    source, build = sys.argv[1], sys.argv[2]
    tool = os.path.join(source, "tools", "listen-report", "listen-report")
    encoder = os.path.join(build, "tools", "adpcm-encode", "adpcm-encode")
    root = tempfile.mkdtemp(prefix="listen-report-test-")
    keep = os.environ.get("LISTEN_REPORT_KEEP")  # to look at the page and the picture by hand
    try:
        disc = make_disc(root, encoder)
        page = os.path.join(keep or root, "report.html")
        result = subprocess.run([tool, disc, page, "--build", build, "--speed", str(SPEED)],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=600)
        print(result.stdout)
        check(result.returncode == 1, f"a missing prompt makes the status 1 (it is {result.returncode})")
        with open(page, encoding="utf-8") as f:
            text = f.read()
        runs = re.findall(r'<h2 id="run\d+">Run \d+: ([^<]*)</h2>', text)
        want = {f"firmware {what}, prompts in {language}" for language in LANGUAGES
                for what in ("update", "downgrade, confirmed")}
        check(set(runs) == want, f"one run per kind and language: {runs}")
        check(text.count("<svg") == len(runs) and text.count("<svg") == text.count("</svg>"),
              "each run has its timeline picture")
        check(all(f"<td>{prompt}</td>" in text for prompt in ("spe001", "upd017", "upd026")),
              "the prompts said are in the tables")
        check(text.count(f"{MISSING} in ") == len(runs), f"{MISSING} is listed missing in every run")
        check(text.count('fill="#8e44ad"') >= len(runs), "flash block writes are drawn in every run")
        check(len(re.findall(r"<td>#</td><td>-?\d+ ms</td>", text)) >= 2,
              "the downgrade answer's click is found and timed in the recording")
        shot = screenshot(page, keep or root)
        if shot:
            colours = png_colours(shot)
            check(len(colours) >= 8, f"the screenshot is not blank ({len(colours)} colours sampled) : {shot}")
        check_other_runs(root, tool, build, os.path.join(disc, "en-gb", "upd010.m"))
    finally:
        shutil.rmtree(root, ignore_errors=True)
    if failures:
        sys.exit(f"{len(failures)} checks failed")


if __name__ == "__main__":
    main()
