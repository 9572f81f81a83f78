#!/usr/bin/env python3
"""listen-report on a small firmware disc with two languages and a prompt missing everywhere:
the page holds every run with its timelines and tables, names the missing prompt, and a browser
draws it (a headless Chromium screenshot that is not blank). Small erase and serial-number-only
discs: the report tries each of their runs and hears every prompt and click of it. A good
firmware disc, given as its ISO image: the page is titled with its volume label, and each run
says what it wrote to each partition, the serial number before and after and how kel1 was
started, with its recording playable from each prompt and key. Hostile discs (a FIFO prompt, a
sparse 4 GiB image, images larger than the device's partitions, a prompt missing that no run
says): status 1, a page that says
what is wrong, no traceback.

    listen_report_test.py SOURCE_DIR BUILD_DIR
"""
import json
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
HOSTILE_SPEED = 8   # nothing timed is checked on these discs
REPORT_SECONDS = 600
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
CLICK_ROW = re.compile(r"<td>(?:key[0-9]|confirm)</td><td>-?\d+ ms</td>")


def complete(disc, prompt, build):
    """Every prompt disc-check says the disc's run lacks, put in gener/: a disc without errors."""
    checked = subprocess.run([os.path.join(build, "tools", "disc-check", "disc-check"), disc, "--json"],
                             stdout=subprocess.PIPE, text=True, timeout=120)
    for files in json.loads(checked.stdout)["prompt_files"].values():
        for message_id, file in files.items():
            if file is None:
                shutil.copy(prompt, os.path.join(disc, "gener", message_id + ".m"))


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
        complete(disc, prompt, build)
        page = disc + ".html"
        result = subprocess.run([tool, disc, page, "--build", build, "--speed", str(SPEED)],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=REPORT_SECONDS)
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


def firmware_disc(root, name, prompt, build, root_image_bytes=b"root image" * 100):
    """One language, boot loader, kernel and root image, a version and a serial number to
    complete; every prompt of its run there."""
    disc = os.path.join(root, name)
    os.makedirs(os.path.join(disc, "kel"))
    os.makedirs(os.path.join(disc, "gener"))
    os.makedirs(os.path.join(disc, "en-gb"))
    for image, data in (("flh0", b"boot loader " * 3000), ("flh1", b"kernel " * 20000), ("update.img", root_image_bytes)):
        with open(os.path.join(disc, "kel", image), "wb") as f:
            f.write(data)
    for control, text in (("kel/version.dat", "2.3.17\n"), ("language.dat", "en-gb\n"), ("serial.dat", "42-1000-00000\n")):
        with open(os.path.join(disc, control), "w") as f:
            f.write(text)
    complete(disc, prompt, build)
    return disc


def sections_of(text):
    return {section.split("</h2>")[0]: section for section in re.split(r'<h2 id="run\d+">Run \d+: ', text)[1:]}


# Per run of the good disc: the verdict for flh0..flh3 and whether the serial number typed
# (2026 / 314159 after the disc's 42) replaces the device's.
GOOD_RUNS = {"firmware update, prompts in en-gb": (("new", "new", "new", "old"), True),
             "firmware downgrade, confirmed, prompts in en-gb": (("new", "new", "new", "old"), True),
             "firmware downgrade, declined, prompts in en-gb": (("old", "old", "old", "old"), False)}
LABEL = "GOOD_DISC_2_3_17"


def check_good_disc(root, tool, build, prompt):
    disc = firmware_disc(root, "good", prompt, build)
    iso = os.path.join(root, "good.iso")
    subprocess.run(["xorriso", "-as", "mkisofs", "-r", "-V", LABEL, "-o", iso, disc], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    page, keep = os.path.join(root, "good", "..", "good-report.html"), os.path.join(root, "good-runs")
    result = subprocess.run([tool, iso, page, "--build", build, "--speed", str(SPEED), "--keep", keep],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=REPORT_SECONDS)
    check(result.returncode == 0, f"good disc: nothing wrong (status {result.returncode})"
          + ("" if result.returncode == 0 else "\n" + result.stdout))
    with open(page, encoding="utf-8") as f:
        text = f.read()
    check(f"<title>Listening report: {LABEL}</title>" in text, "good disc: the page is titled with the volume label")
    check('<div class="disc-errors">' not in text, "good disc: disc-check found nothing wrong")
    runs = sections_of(text)
    check(set(runs) == set(GOOD_RUNS), f"good disc: its runs {list(runs)}")
    for number, (title, section) in enumerate(runs.items(), 1):
        verdicts, typed = GOOD_RUNS.get(title, ((), False))
        rows = re.findall(r'<tr><td>(flh\d)</td><td><span class="\w+">(\w+)</span></td><td>([^<]*)</td>', section)
        check(tuple(v for _, v, _ in rows) == verdicts and all("the disc&#x27;s" in d for _, v, d in rows if v == "new"),
              f"{title}: partitions {rows}")
        serial = re.search(r"Serial number: ([\w-]+) before, ([\w-]+) after", section)
        want = ("42-1999-123456", "42-2026-314159" if typed else "42-1999-123456")
        check(serial is not None and serial.groups() == want, f"{title}: serial number {serial and serial.groups()}")
        with open(os.path.join(keep, f"run{number}", "device-log.jsonl")) as f:
            execs = [json.loads(line) for line in f if '"event":"exec"' in line]
        started = " ".join(execs[0]["argv"][1:]) if execs else None
        check(f"Handed over: kel1 started with arguments “{started}”" in section,
              f"{title}: kel1 started as the program handed over: {started}")
        audio = re.search(r'<audio[^>]* src="([^"]+)"', section)
        wav = os.path.join(os.path.dirname(page), audio.group(1)) if audio else ""
        with open(wav, "rb") if os.path.isfile(wav) else open(os.devnull, "rb") as f:
            check(f.read(4) == b"RIFF", f"{title}: its recording beside the page: {wav}")
        overview = re.search(r'<svg class="overview".*?</svg>', section, re.S)
        check(overview is not None and ('fill="#8e44ad"' in overview.group(0)) == typed,
              f"{title}: the overview shows the flash writes when there are")
        check(len(re.findall(r'data-at="[\d.]+"', section)) >= 2 * len(re.findall(r"<td>upd\d+</td>", section)),
              f"{title}: each prompt can be clicked to be heard")
    check("audio.currentTime = parseFloat" in text, "good disc: a click on a prompt or key plays from there")


def hostile_fifo(root, prompt, build):
    disc = firmware_disc(root, "fifo", prompt, build)
    os.remove(os.path.join(disc, "gener", "upd998.m"))
    os.mkfifo(os.path.join(disc, "gener", "upd998.m"))
    return disc, []


def hostile_sparse(root, prompt, build):
    disc = firmware_disc(root, "sparse", prompt, build)
    with open(os.path.join(disc, "kel", "update.img"), "r+b") as f:
        f.truncate(4 << 30)
    return disc, []


def hostile_small_device(root, prompt, build):
    """The device's own root partition is too small for the root image: nothing is written. Its
    version is newer than the disc's: only the downgrade's runs are tried."""
    disc = firmware_disc(root, "small", prompt, build, root_image_bytes=b"root image" * 10000)
    device = os.path.join(root, "small-device")
    subprocess.run([os.path.join(build, "tools", "make-device", "make-device"), device, "--partitions", "1,32,1,2",
                    "--version", "9.0.0", "--serial", "42-1-1"], check=True, timeout=60)
    return disc, ["--device", device]


def hostile_unsaid_prompt(root, prompt, build):
    """A prompt no tried run says (a stop request while writing) is missing: the runs go well,
    the disc is still wrong."""
    disc = firmware_disc(root, "unsaid", prompt, build)
    os.remove(os.path.join(disc, "gener", "upd027.m"))
    return disc, []


# The disc, what the page says about it first, and the partitions each run is refused.
HOSTILE = [
    (hostile_fifo, "gener/upd998.m: not a regular file", ()),
    (hostile_unsaid_prompt, "prompt upd027: missing in en-gb/ and in gener/", ()),
    (hostile_sparse, "kel/update.img: larger than its partition: 4294967296 bytes", ("flh0", "flh1", "flh2")),
    (hostile_small_device, "kel/update.img: larger than its partition: 100000 bytes, 2 blocks of 64 KiB; "
     "partition 2 holds 65536 bytes", ("flh0", "flh1", "flh2")),
]


def check_hostile_discs(root, tool, build, prompt):
    for make, said, refused in HOSTILE:
        disc, options = make(root, prompt, build)
        name = os.path.basename(disc)
        page = disc + ".html"
        result = subprocess.run([tool, disc, page, "--build", build, "--speed", str(HOSTILE_SPEED)] + options,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=REPORT_SECONDS)
        check(result.returncode == 1 and "Traceback" not in result.stdout,
              f"{name}: status 1 without a traceback (status {result.returncode})"
              + ("" if result.returncode == 1 else "\n" + result.stdout[-2000:]))
        if not os.path.exists(page):
            check(False, f"{name}: a page is written")
            continue
        with open(page, encoding="utf-8") as f:
            text = f.read()
        errors = re.search(r'<div class="disc-errors">.*?</div>', text, re.S)
        check(errors is not None and said in errors.group(0), f"{name}: the page begins with “{said}”")
        check("could not finish" not in text and sections_of(text), f"{name}: every run went through the simulator")
        if options:
            check(all("downgrade" in title for title in sections_of(text)), f"{name}: the device's version decides the runs")
        writing = [section for title, section in sections_of(text).items() if "declined" not in title]
        for partition in refused:
            check(all(f'<tr><td>{partition}</td><td><span class="refused">' in section for section in writing),
                  f"{name}: {partition} refused in every run but the declined downgrade")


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
                for what in ("update", "downgrade, confirmed", "downgrade, declined")}
        check(set(runs) == want, f"one run per kind and language: {runs}")
        check(text.count('<svg class="overview"') == len(runs) and text.count("<svg") == 2 * len(runs)
              and text.count("<svg") == text.count("</svg>"), "each run has its overview and its timeline")
        check(all(f"<td>{prompt}</td>" in text for prompt in ("spe001", "upd017", "upd026")),
              "the prompts said are in the tables")
        check(text.count(f"{MISSING} in ") == len(runs), f"{MISSING} is listed missing in every run")
        detailed = [re.search(r'<div class="timeline">.*?</svg>', section, re.S)
                    for title, section in sections_of(text).items() if "declined" not in title]
        check(all(d is not None and 'fill="#8e44ad"' in d.group(0) for d in detailed),
              "flash block writes are drawn in every run that writes")
        check(len(re.findall(r"<td>confirm</td><td>-?\d+ ms</td>", text)) >= 2,
              "the downgrade answer's click is found and timed in the recording")
        shot = screenshot(page, keep or root)
        if shot:
            colours = png_colours(shot)
            check(len(colours) >= 8, f"the screenshot is not blank ({len(colours)} colours sampled) : {shot}")
        prompt = os.path.join(disc, "en-gb", "upd010.m")
        check_other_runs(root, tool, build, prompt)
        check_good_disc(root, tool, build, prompt)
        check_hostile_discs(root, tool, build, prompt)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    if failures:
        sys.exit(f"{len(failures)} checks failed")


if __name__ == "__main__":
    main()
