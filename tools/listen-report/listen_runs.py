"""The runs a disc offers, their key scripts, and one run each in a fresh simulated device."""
import json
import os
import shutil
import subprocess
from dataclasses import dataclass, field

BLOCK = 65536
# What the generated key scripts type: the keypad's scan codes of the digit keys.
DIGIT_CODES = {"0": 3, "1": 4, "2": 6, "3": 7, "4": 10, "5": 11, "6": 12, "7": 15, "8": 16, "9": 17}
CONFIRM, DECLINE, NEXT_LANGUAGE = 22, 3, 16
SERIAL_TYPED = ("2026", "314159")
OLDER_DEVICE, NEWER_DEVICE = "0.0.0", "999.999.999"
DEVICE_SERIAL = (42, 1999, 123456)
AFTER_PROMPT_MS = 400      # the user answers this long after the question has been said
BETWEEN_DIGITS_MS = 600
RUN_DEVICE_SECONDS = 900   # a run still going after this much device time is stopped
LANGUAGE_FORM = 5          # a language folder: five characters, '-' third


@dataclass
class Plan:
    title: str
    kind: str                  # erase, serial, firmware, language
    prompt_language: str       # the language.dat the run's disc copy holds ("" to keep the disc's)
    device_version: str
    keys: list = field(default_factory=list)
    installs: str = ""         # the language folder the run installs


@dataclass
class Run:
    plan: Plan
    folder: str
    status: int
    timed_out: bool
    console: str
    events: list
    wav: str
    lengths: object
    speed: float


def language_folders(disc):
    """In the order the device's own listing finds them."""
    return [n for n in os.listdir(disc)
            if len(n) == LANGUAGE_FORM and n[2] == "-" and os.path.isdir(os.path.join(disc, n))]


def disc_language(disc):
    try:
        with open(os.path.join(disc, "language.dat"), "rb") as f:
            return f.read(LANGUAGE_FORM).decode("latin-1")
    except OSError:
        return "gener"


def answer(script, lengths, disc, language, message_id, code, note):
    wait = int(lengths.of(disc, language, message_id) * 1000) + AFTER_PROMPT_MS
    script += [f"# {note}", f"after {message_id}", f"wait {wait}", f"tap {code}"]


def type_serial(script, lengths, disc, language):
    for message_id, digits in zip(("upd998", "upd999"), SERIAL_TYPED):
        wait = int(lengths.of(disc, language, message_id) * 1000) + AFTER_PROMPT_MS
        script += [f"# serial number, then {digits}", f"after {message_id}", f"wait {wait}"]
        for i, digit in enumerate(digits):
            if i:
                script.append(f"wait {BETWEEN_DIGITS_MS}")
            script.append(f"tap {DIGIT_CODES[digit]}")


def has_serial_file(disc):
    return any(os.path.exists(os.path.join(disc, n)) for n in ("serial.dat", "serialonly.dat"))


def firmware_plans(disc, lengths):
    # The prompt language picks the image when there is no update.img: only then is it fixed.
    languages = language_folders(disc) if os.path.exists(os.path.join(disc, "kel", "update.img")) else []
    plans = []
    for language in languages or [""]:
        said_in = language or disc_language(disc)
        for downgrade in (False, True):
            if downgrade and not os.path.exists(os.path.join(disc, "kel", "version.dat")):
                continue
            keys = []
            if downgrade:
                answer(keys, lengths, disc, said_in, "upd017", CONFIRM, "install the older version")
            if has_serial_file(disc):
                type_serial(keys, lengths, disc, said_in)
            what = "firmware downgrade, confirmed" if downgrade else "firmware update"
            plans.append(Plan(f"{what}, prompts in {said_in}", "firmware", language,
                              NEWER_DEVICE if downgrade else OLDER_DEVICE, keys))
    return plans


def language_plans(disc, lengths):
    said_in = disc_language(disc)
    folders = language_folders(disc)
    plans = []
    for index, folder in enumerate(folders):
        keys = ["# let the menu's instructions be heard", "after upd008",
                f"wait {int(lengths.of(disc, said_in, 'upd008') * 1000) + AFTER_PROMPT_MS}"]
        for step in range(index):
            heard = folders[step + 1]
            wait = (lengths.of(disc, heard, "upd011") + lengths.of(disc, "gener", heard)) * 1000
            keys += [f"tap {NEXT_LANGUAGE}", "after upd011", f"wait {int(wait) + AFTER_PROMPT_MS}"]
        keys += [f"# install {folder}", f"tap {CONFIRM}"]
        plans.append(Plan(f"language menu, {folder} installed", "language", "", OLDER_DEVICE, keys, folder))
    if not plans:
        keys = []
        answer(keys, lengths, disc, said_in, "upd008", DECLINE, "leave the empty menu")
        plans.append(Plan("language menu without languages, left", "language", "", OLDER_DEVICE, keys))
    return plans


def plan_runs(disc, lengths, language=None):
    """Every run the disc offers; with a language, only the runs said in it or installing it
    (erase and serial-number-only runs have no prompt language: they are always tried)."""
    plans = every_plan(disc, lengths)
    if language is None:
        return plans
    return [p for p in plans if p.kind in ("erase", "serial") or language_of(p, disc) == language]


def language_of(plan, disc):
    """The folder a language run installs, or the one a firmware run's prompts are said in."""
    if plan.kind == "language":
        return plan.installs
    return plan.prompt_language or disc_language(disc)


def every_plan(disc, lengths):
    if os.path.exists(os.path.join(disc, "erase.dat")):
        plans = []
        for code, what in ((CONFIRM, "confirmed"), (DECLINE, "declined")):
            keys = []
            answer(keys, lengths, disc, "", "upd997", code, f"erase {what}")
            plans.append(Plan(f"erase, {what}", "erase", "", OLDER_DEVICE, keys))
        return plans
    if os.path.exists(os.path.join(disc, "serialonly.dat")):
        keys = []
        type_serial(keys, lengths, disc, "")
        return [Plan("serial number only", "serial", "", OLDER_DEVICE, keys)]
    language = disc_language(disc)
    kel = os.path.join(disc, "kel")
    if os.path.exists(os.path.join(kel, "update.img")) or os.path.exists(os.path.join(kel, language + ".img")):
        return firmware_plans(disc, lengths)
    return language_plans(disc, lengths)


def partition_bytes(disc, image, least_blocks):
    path = os.path.join(disc, "kel", image)
    size = os.path.getsize(path) if os.path.isfile(path) else 0
    return max(least_blocks, -(-size // BLOCK)) * BLOCK


def message_set_version(disc):
    """The disc's message-set version, so that the device takes its message files."""
    for folder in language_folders(disc):
        try:
            with open(os.path.join(disc, folder, "message", "version.dat"), "rb") as f:
                return f.read(4).decode("latin-1")
        except OSError:
            continue
    return "0000"


def make_device(plan, disc, device):
    """A device that takes whatever the disc offers: partitions large enough for its images, the
    plan's installed version, an installed message set, and the disc copied in (links kept)."""
    dev = os.path.join(device, "dev")
    os.makedirs(dev)
    sizes = {"flh0": partition_bytes(disc, "flh0", 2), "flh1": partition_bytes(disc, "flh1", 2),
             "flh2": max(partition_bytes(disc, "update.img", 2),
                         *(partition_bytes(disc, n, 2) for n in os.listdir(os.path.join(disc, "kel"))
                           if n.endswith(".img")) if os.path.isdir(os.path.join(disc, "kel")) else [0]),
             "flh3": 2 * BLOCK}
    for name, size in sizes.items():
        data = bytearray(b"\xff" * size)
        if name == "flh0":
            data[16:28] = b"".join(n.to_bytes(4, "little") for n in DEVICE_SERIAL)
        with open(os.path.join(dev, name), "wb") as f:
            f.write(bytes(data))
    kel = os.path.join(device, "kel")
    os.makedirs(kel)
    with open(os.path.join(kel, "kel1"), "w") as f:
        f.write('#!/bin/sh\necho "kel1 started: $*"\n')
    os.chmod(os.path.join(kel, "kel1"), 0o755)
    with open(os.path.join(kel, "version.dat"), "w") as f:
        f.write(plan.device_version + "\n")
    message = os.path.join(device, "message")
    os.makedirs(message)
    with open(os.path.join(message, "version.dat"), "w") as f:
        f.write(message_set_version(disc) + "\n")
    with open(os.path.join(device, "language.dat"), "w") as f:
        f.write(disc_language(disc) + "\n")
    cdrom = os.path.join(device, "cdrom")
    shutil.copytree(disc, cdrom, symlinks=True)
    if plan.prompt_language:
        with open(os.path.join(cdrom, "language.dat"), "w") as f:
            f.write(plan.prompt_language + "\n")


def run(plan, disc, sim, folder, speed, lengths):
    if os.path.exists(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    device = os.path.join(folder, "device")
    make_device(plan, disc, device)
    keys = os.path.join(folder, "run.keys")
    with open(keys, "w") as f:
        f.write(f"# {plan.title} (generated)\n" + "\n".join(plan.keys) + "\n")
    log, wav = os.path.join(folder, "device-log.jsonl"), os.path.join(folder, "heard.wav")
    command = [sim, device, "--keys", keys, "--controller", "ready", "--speed", str(speed),
               "--log", log, "--wav", wav]
    timed_out = False
    try:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, errors="replace",
                              timeout=RUN_DEVICE_SECONDS / speed + 30)
        status, console = done.returncode, done.stdout
    except subprocess.TimeoutExpired as stopped:
        timed_out, status = True, -1
        console = stopped.stdout.decode(errors="replace") if isinstance(stopped.stdout, bytes) else (stopped.stdout or "")
    events = []
    if os.path.exists(log):
        with open(log) as f:
            for line in f:
                if line.strip():
                    try:
                        events.append(json.loads(line))
                    except ValueError:
                        pass  # a line cut by the end of the process
    events.sort(key=lambda e: e["t_ms"])
    return Run(plan, folder, status, timed_out, console, events, wav, lengths, speed)
