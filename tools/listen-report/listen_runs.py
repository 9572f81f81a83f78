"""The runs a disc offers, their key scripts, and one run each in a fresh simulated device."""
import dataclasses
import json
import os
import shutil
import subprocess
from dataclasses import dataclass, field

import listen_device
import listen_disc
import listen_sound
from disctools import device_folder

# What the generated key scripts type: keys by the names the simulator's key scripts take
# (updater-sim --help lists them).
CONFIRM, DECLINE, NEXT_LANGUAGE = "confirm", "key0", "key8"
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
    device: object             # the device before the run (device_folder.Device)
    keys: list = field(default_factory=list)
    installs: str = ""         # the language folder the run installs
    writes: tuple = ()         # the partitions the run should write, when all goes well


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
    before: object = None      # listen_device.State of the device before and after the run
    after: object = None


def language_folders(disc):
    """In the order the device's own listing finds them."""
    return list(disc.facts.get("language_folders", []))


def disc_language(disc):
    """The prompt language the disc's language.dat gives, as the device reads it, or None."""
    return disc.facts.get("disc_language")


def device_language(disc):
    """The installed language of a made-up device: the disc's own, else its first folder."""
    for language in [disc_language(disc) or ""] + language_folders(disc):
        if len(language) == LANGUAGE_FORM and language[2] == "-":
            return language
    return device_folder.Device().language


def version_key(text):
    parts = (text or "").split(".")
    try:
        return tuple(int(p) for p in parts[:3])
    except ValueError:
        return (0, 0, 0)


def base_device(disc, given):
    """The device every run starts from: the given device folder's, or one with the sizes
    disc-check assumes, a serial number, and the disc's prompt language installed."""
    if given is not None:
        return given
    return device_folder.Device(serial=DEVICE_SERIAL, language=device_language(disc))


@dataclass(frozen=True)
class Wait:
    """A line of a key script to come: the wait until the prompts named, each a (prompt
    language, id), have been said, which only the disc and device of the run can tell."""
    prompts: tuple

    def line(self, lengths):
        seconds = sum(lengths.of(language, message_id) for language, message_id in self.prompts)
        return f"wait {int(seconds * 1000) + AFTER_PROMPT_MS}"


def key_script(plan, lengths):
    return "\n".join(k.line(lengths) if isinstance(k, Wait) else k for k in plan.keys) + "\n"


def answer(script, language, message_id, key, note):
    script += [f"# {note}", f"after {message_id}", Wait(((language, message_id),)), f"tap {key}"]


def type_serial(script, language):
    for message_id, digits in zip(("upd998", "upd999"), SERIAL_TYPED):
        script += [f"# serial number, then {digits}", f"after {message_id}",
                   Wait(((language, message_id),))]
        for i, digit in enumerate(digits):
            if i:
                script.append(f"wait {BETWEEN_DIGITS_MS}")
            script.append(f"tap key{digit}")


def has_serial_file(disc):
    return disc.facts.get("serial_file") is not None


def firmware_plans(disc, given):
    root = disc.image_for(2)
    # The prompt language picks the image when there is no update.img: only then is it fixed.
    at = device_folder.layout()
    languages = language_folders(disc) if root and root["path"] == at.disc["root_image"] else []
    writes = tuple(at.partitions[image["partition"]] for image in disc.facts.get("images", []))
    base = base_device(disc, given)
    older = disc.version is not None and version_key(disc.version) < version_key(base.version)
    if given is not None:
        answers = [None] if not older else [CONFIRM, DECLINE]
    else:
        answers = [None] + ([CONFIRM, DECLINE] if disc.version is not None else [])
    plans = []
    for language in languages or [""]:
        said_in = language or disc_language(disc) or base.language
        for downgrade in answers:
            keys = []
            device = base if given is not None else dataclasses.replace(
                base, version=NEWER_DEVICE if downgrade else OLDER_DEVICE)
            if downgrade == CONFIRM:
                answer(keys, said_in, "upd017", CONFIRM, "install the older version")
            elif downgrade == DECLINE:
                answer(keys, said_in, "upd017", DECLINE, "keep the newer version")
            if has_serial_file(disc) and downgrade != DECLINE:
                type_serial(keys, said_in)
            what = {None: "firmware update", CONFIRM: "firmware downgrade, confirmed",
                    DECLINE: "firmware downgrade, declined"}[downgrade]
            plans.append(Plan(f"{what}, prompts in {said_in}", "firmware", language, device, keys,
                              writes=() if downgrade == DECLINE else writes))
    return plans


def language_plans(disc, given):
    folders = language_folders(disc)
    base = base_device(disc, given)
    said_in = disc_language(disc) or base.language
    sets = disc.facts.get("message_sets", {})
    plans = []
    for index, folder in enumerate(folders):
        keys = ["# let the menu's instructions be heard", "after upd008", Wait(((said_in, "upd008"),))]
        for step in range(index):
            heard = folders[step + 1]  # the menu says upd011 in it, then its name from gener/
            keys += [f"tap {NEXT_LANGUAGE}", "after upd011", Wait(((heard, "upd011"), ("gener", heard)))]
        keys += [f"# install {folder}", f"tap {CONFIRM}"]
        # A made-up device holds a set of the same version, so that it takes the disc's.
        device = base if given is not None else dataclasses.replace(base, messages_version=sets.get(folder, 0))
        plans.append(Plan(f"language menu, {folder} installed", "language", "", device, keys, folder))
    if not plans:
        keys = []
        answer(keys, said_in, "upd008", DECLINE, "leave the empty menu")
        plans.append(Plan("language menu without languages, left", "language", "", base, keys))
    return plans


def plan_runs(disc, language=None, given=None):
    """Every run the disc offers (on the given device, or on made-up ones that lead to every
    question); with a language, only the runs said in it or installing it (erase and
    serial-number-only runs have no prompt language: they are always tried)."""
    plans = every_plan(disc, given)
    if language is None:
        return plans
    return [p for p in plans if p.kind in ("erase", "serial") or language_of(p, disc) == language]


def language_of(plan, disc):
    """The folder a language run installs, or the one a firmware run's prompts are said in."""
    if plan.kind == "language":
        return plan.installs
    return plan.prompt_language or disc_language(disc) or plan.device.language


def every_plan(disc, given):
    run_kind = disc.facts.get("run")
    base = base_device(disc, given)
    if run_kind == "erase":
        plans = []
        for code, what in ((CONFIRM, "confirmed"), (DECLINE, "declined")):
            keys = []
            answer(keys, "", "upd997", code, f"erase {what}")
            plans.append(Plan(f"erase, {what}", "erase", "", base, keys,
                              writes=(device_folder.layout().partitions[-1],) if code == CONFIRM else ()))
        return plans
    if run_kind == "serial-only":
        keys = []
        type_serial(keys, "")
        return [Plan("serial number only", "serial", "", base, keys,
                     writes=(device_folder.layout().serial_partition,))]
    if run_kind == "firmware":
        return firmware_plans(disc, given)
    if run_kind == "language":
        return language_plans(disc, given)
    return []


def make_device(plan, disc, device):
    """The plan's device with the disc copied in (links kept), the plan's prompt language on
    the disc copy, and settings in flh3 so that an erase shows."""
    device_folder.make(device, plan.device, disc.folder)
    if plan.prompt_language:
        at = device_folder.layout()
        language = os.path.join(device, at.disc_folder, at.disc["language_file"])
        if os.path.lexists(language):
            os.remove(language)  # the disc's own file, linked: replaced, not written into
        with open(language, "w") as f:
            f.write(plan.prompt_language + "\n")
    listen_device.store_settings(device)


def prompt_lengths(checker, device):
    """How long each prompt of the run's disc plays on the run's device, as disc-check says."""
    copy = listen_disc.Disc(os.path.join(device, device_folder.layout().disc_folder), "")
    listen_disc.check(copy, checker, device)
    if copy.broken:
        raise listen_disc.DiscError("; ".join(copy.broken))
    return listen_sound.PromptLengths(copy.facts, device_folder.layout())


def run(plan, disc, sim, checker, folder, speed):
    if os.path.exists(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    device = os.path.join(folder, "device")
    make_device(plan, disc, device)
    before = listen_device.State.of(device)
    lengths = prompt_lengths(checker, device)
    keys = os.path.join(folder, "run.keys")
    with open(keys, "w") as f:
        f.write(f"# {plan.title} (generated)\n" + key_script(plan, lengths))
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
        with open(log, encoding="utf-8", errors="replace") as f:
            for line in f:
                if line.strip():
                    try:
                        event = json.loads(line)
                    except ValueError:
                        continue  # a line cut by the end of the process
                    if isinstance(event, dict) and "t_ms" in event and "event" in event:
                        events.append(event)
    events.sort(key=lambda e: e["t_ms"])
    return Run(plan, folder, status, timed_out, console, events, wav, lengths, speed,
               before, listen_device.State.of(device))
