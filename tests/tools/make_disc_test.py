#!/usr/bin/env python3
"""make-disc round trips: the example manifest becomes a disc that passes disc-check and an
ISO image, and a simulated firmware update on that disc says every prompt of its path from a
file of the disc; erase and serial-number-only manifests become discs that disc-check takes
for their run and whose simulated runs say every prompt of it; a language disc of recordings
keeps its message-set link in the ISO image; a manifest that lacks a prompt gives a disc that
fails disc-check and no image; one whose message set holds no message file is refused before
anything is written, and so is one whose values lead out of the manifest's folder or the disc
folder, a value of the wrong type (told by its key, without a traceback), an unknown voice, a
name the device passes over as a language folder, or a prompt given twice; texts beginning with
'-' are spoken; prompts of the same words are spoken once; an image whose writing fails or is
stopped is not left under its name.

    make_disc_test.py SOURCE_DIR BUILD_DIR
"""
import array
import contextlib
import json
import math
import os
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import wave

ROOT, BUILD = sys.argv[1], sys.argv[2]
MAKE_DISC = os.path.join(BUILD, "tools", "make-disc", "make-disc")
DISC_CHECK = os.path.join(BUILD, "tools", "disc-check", "disc-check")
DISC_KEY = os.path.join(BUILD, "tools", "disc-key", "disc-key")
MPEG_DECODE = os.path.join(BUILD, "tools", "mpeg-decode", "mpeg-decode")
SIM = os.path.join(BUILD, "sim", "updater-sim")
CACHE = os.path.join(BUILD, "make-disc-test-cache")  # spoken prompts kept between runs
STEP_SECONDS = 240
PARTITION_BYTES = 16 * 65536

# The example disc's firmware run with a downgrade question answered yes and the serial
# number typed as 0123 / 456789, so that every digit is said.
DIGIT_KEYS = {0: 3, 1: 4, 2: 6, 3: 7, 4: 10, 5: 11, 6: 12, 7: 26, 8: 16, 9: 17}
CONFIRM_KEY = 22


# The keypad forbids writing from the start until its prompt has been said: a window of device
# time could end before a slow (sanitizer) build reaches its check, and the prompt be skipped.
KEYPAD_BUSY_UNTIL_SAID = ["busy 3600000"]
KEYPAD_FREE_ONCE_SAID = ["after upd009", "busy 0"]


def key_script():
    lines = KEYPAD_BUSY_UNTIL_SAID + KEYPAD_FREE_ONCE_SAID
    lines += ["after upd017", "wait 3000", f"tap {CONFIRM_KEY}", "after upd998", "wait 4000"]
    for after, digits in (("upd998", "0123"), ("upd999", "456789")):
        if after == "upd999":
            lines += ["after upd999", "wait 4000"]
        for digit in digits:
            lines += [f"tap {DIGIT_KEYS[int(digit)]}", "wait 1200"]
    return "\n".join(lines) + "\n"


SAID_ON_THE_WAY = {"spe001", "upd005", "upd009", "upd010", "002210", "upd015", "upd016", "upd017",
                   "upd998", "upd999", "upd018", "upd037", "upd021", "spe002", "upd026", "000017"} | {
                      f"{n:06d}" for n in range(10)}


def typed_serial(four, six):
    """The serial-number entry: each number typed once its question has been said."""
    lines = []
    for question, digits in (("upd998", four), ("upd999", six)):
        lines += [f"after {question}", "wait 2000"]
        for digit in digits:
            lines += ["wait 800", f"tap {DIGIT_KEYS[int(digit)]}"]
    return lines


NUMBER_WORDS = {f"{n:06d}" for n in range(10)}
ERASED_BYTES = 128  # the erase overwrites the start of the settings partition
SERIAL_OFFSET, SERIAL_BYTES = 16, 12  # three 32-bit numbers in the boot loader's partition

# Runs other than firmware and language: what the manifest says, the keys a user presses,
# and every prompt that run says (pauses apart). Every prompt of the run is on the disc, in
# gener/, where the device looks for them: these runs have no prompt language.
OTHER_RUNS = [
    {"name": "erase confirmed", "run": "erase", "manifest": [],
     "keys": ["after upd997", "wait 1000", f"tap {CONFIRM_KEY}", "wait 2000"],
     "said": {"upd997", "upd026"}, "erased": True},
    {"name": "erase declined", "run": "erase", "manifest": [],
     "keys": ["after upd997", "wait 1000", f"tap {DIGIT_KEYS[0]}", "wait 2000"],
     "said": {"upd997", "upd019", "upd026"}, "erased": False},
    # The keypad forbids writing until its prompt has been said (its one check is before the write).
    {"name": "serial number only", "run": "serial-only", "manifest": ["[firmware]", 'serial = "42-1000-00000"'],
     "keys": KEYPAD_BUSY_UNTIL_SAID + typed_serial("0123", "456789") + KEYPAD_FREE_ONCE_SAID + ["wait 4000"],
     "said": {"upd998", "upd999", "upd009", "upd018", "upd037", "upd026"} | NUMBER_WORDS,
     "serial": (42, 123, 456789)},
]
ERASE_PROMPTS = ["upd997", "upd019", "upd029", "upd026", "101160", "101165"]
SERIAL_ONLY_PROMPTS = ["upd998", "upd999", "upd009", "upd018", "upd037", "upd029", "upd027", "upd026",
                       "101160", "101165"]

LANGUAGE_RUN_PROMPTS = ["spe001", "upd005", "upd009", "upd007", "upd008", "upd011", "upd013", "upd014",
                        "upd018", "upd037", "upd019", "upd022", "upd023", "upd026", "upd027", "101160",
                        "101165"]

GOOD_MESSAGE_SET = ['version = "0007"', 'links = { "msg000.m" = "msg001.m" }', "[language.message_set.prompts]",
                    'msg001 = { wav = "tone.wav" }']
# Message sets that hold no message file (a file is one by its name alone): installed, they
# would leave the device without a voice.
SETS_WITHOUT_MESSAGE_FILE = {
    "version file only": ['version = "0007"'],
    "beside files and a five-character id": [
        'version = "0007"', 'texts = { "language.dat" = "en-gb\\n", "manual.dat" = "manual\\n" }',
        "[language.message_set.prompts]", 'msg01 = { wav = "tone.wav" }'],
    "a folder of no message file": ['version = "0007"', 'files = "set"'],
}
# Sets whose one message file has an id of the shortest and the longest length the device takes.
SETS_OF_ONE_MESSAGE_FILE = {
    "msg001.m": ['version = "0007"', "[language.message_set.prompts]", 'msg001 = { wav = "tone.wav" }'],
    "msg0001.m": ['version = "0007"', "[language.message_set.prompts]", 'msg0001 = { wav = "tone.wav" }'],
}


def snapshot(folder):
    """Every path under the folder, links not followed, with its size for files."""
    found = set()
    for top, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(top, name)
            found.add((path, os.path.getsize(path) if os.path.isfile(path) and not os.path.islink(path) else None))
    return found


def edges_are_quiet(samples, rate, level):
    """Whether a sound begins and ends gently: over its first and last millisecond (from the
    first and to the last sample above a whisper) it stays below a quarter of `level`."""
    loud = [i for i, value in enumerate(samples) if abs(value) > 64]
    ms = rate // 1000
    if not loud or loud[-1] - loud[0] < 2 * ms:
        return False
    return max(map(abs, samples[loud[0]:loud[0] + ms])) < level / 4 and \
        max(map(abs, samples[loud[-1] + 1 - ms:loud[-1] + 1])) < level / 4


def manifest_text(firmware=(), language=(), message_set=None, gener=()):
    """A firmware disc of one language folder whose prompts are recordings (tone.wav)."""
    lines = ['run = "firmware"', "[firmware]", 'version = "1.0.0"', *firmware,
             "[[language]]", *language, "[language.prompts]", 'upd005 = { wav = "tone.wav" }']
    if message_set is not None:
        lines += ["[language.message_set]", 'version = "0007"', *message_set, "[language.message_set.prompts]",
                  'msg001 = { wav = "tone.wav" }']
    lines += ["[gener.prompts]", '"000001" = { wav = "tone.wav" }', *gener]
    return "\n".join(lines) + "\n"


def make_disc(*args):
    return subprocess.run([MAKE_DISC, *args, "--cache", CACHE], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, timeout=STEP_SECONDS)


class MakeDiscTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="make-disc-test-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def device_folder(self, disc, settings=b"\xff" * PARTITION_BYTES):
        """A device of erased partitions but for the settings partition (flh3), and the disc."""
        device = os.path.join(self.tmp, "device")
        os.makedirs(os.path.join(device, "dev"))
        for n in range(4):
            with open(os.path.join(device, "dev", f"flh{n}"), "wb") as f:
                f.write(settings if n == 3 else b"\xff" * PARTITION_BYTES)
        os.makedirs(os.path.join(device, "kel"))
        with open(os.path.join(device, "kel", "version.dat"), "w") as f:
            f.write("2.4.0\n")
        kel1 = os.path.join(device, "kel", "kel1")
        with open(kel1, "w") as f:
            f.write("#!/bin/sh\necho \"kel1 started:$*\"\n")
        os.chmod(kel1, 0o755)
        os.makedirs(os.path.join(device, "message"))
        shutil.copytree(disc, os.path.join(device, "cdrom"), symlinks=True)
        return device

    def test_example_manifest_round_trip(self):
        source = os.path.join(self.tmp, "source")
        os.makedirs(os.path.join(source, "images"))
        shutil.copy(os.path.join(ROOT, "docs", "disc-example.toml"), source)
        for name, size in (("flh0.bin", 40000), ("flh1.bin", 70000), ("root.img", 200000)):
            with open(os.path.join(source, "images", name), "wb") as f:
                f.write(os.urandom(size))
        disc, iso = os.path.join(self.tmp, "disc"), os.path.join(self.tmp, "disc.iso")
        built = make_disc(os.path.join(source, "disc-example.toml"), disc, "--iso", iso)
        self.assertEqual(built.returncode, 0, built.stdout)
        self.assertIn("0 error(s), 0 warning(s)", built.stdout)
        self.assertGreater(os.path.getsize(iso), 0)

        device = self.device_folder(disc)
        keys, log = os.path.join(self.tmp, "keys"), os.path.join(self.tmp, "log.jsonl")
        with open(keys, "w") as f:
            f.write(key_script())
        sim = subprocess.run([SIM, device, "--keys", keys, "--controller", "ready", "--speed", "8",
                              "--log", log], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                             timeout=STEP_SECONDS)
        self.assertEqual(sim.returncode, 0, sim.stdout)
        with open(log) as f:
            events = [json.loads(line) for line in f]
        said = [e for e in events if e.get("event") == "message"]
        self.assertEqual([e["id"] for e in said if e["file"] == "missing"], [])
        self.assertEqual({e["id"] for e in said} - {e["id"] for e in said if e["id"].startswith("P")},
                         SAID_ON_THE_WAY)
        with open(os.path.join(device, "dev", "flh2"), "rb") as f, \
                open(os.path.join(source, "images", "root.img"), "rb") as image:
            self.assertEqual(f.read(200000), image.read())

    def run_sim(self, device, keys):
        """The simulated run with these keys: the console and every prompt's log line."""
        script, log = os.path.join(self.tmp, "keys"), os.path.join(self.tmp, "log.jsonl")
        with open(script, "w") as f:
            f.write("\n".join(keys) + "\n")
        sim = subprocess.run([SIM, device, "--keys", script, "--controller", "ready", "--speed", "8",
                              "--log", log], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                             timeout=STEP_SECONDS)
        with open(log) as f:
            said = [e for e in map(json.loads, f) if e.get("event") == "message"]
        return sim, said

    def test_erase_and_serial_only_round_trips(self):
        tone = self.tone()
        for case in OTHER_RUNS:
            with self.subTest(case["name"]):
                prompts = ERASE_PROMPTS if case["run"] == "erase" else SERIAL_ONLY_PROMPTS
                lines = [f'run = "{case["run"]}"'] + case["manifest"] + ["[gener.prompts]"]
                lines += [f'"{p}" = {{ wav = "{tone}" }}' for p in prompts + sorted(NUMBER_WORDS)]
                manifest = os.path.join(self.tmp, case["run"] + ".toml")
                with open(manifest, "w") as f:
                    f.write("\n".join(lines) + "\n")
                disc = os.path.join(self.tmp, case["name"].replace(" ", "-"))
                built = make_disc(manifest, disc)
                self.assertEqual(built.returncode, 0, built.stdout)
                checked = subprocess.run([DISC_CHECK, disc, "--json"], stdout=subprocess.PIPE, text=True,
                                         timeout=STEP_SECONDS)
                report = json.loads(checked.stdout)
                self.assertEqual((report["run"], report["errors"], checked.returncode), (case["run"], 0, 0),
                                 checked.stdout)

                device = self.device_folder(disc, settings=b"settings" * (PARTITION_BYTES // 8))
                sim, said = self.run_sim(device, case["keys"])
                self.assertEqual(sim.returncode, 0, sim.stdout)
                self.assertIn("kel1 started", sim.stdout)
                self.assertEqual([e["id"] for e in said if e["file"] == "missing"], [])
                self.assertEqual({e["id"] for e in said if not e["id"].startswith("P")}, case["said"])
                with open(os.path.join(device, "dev", "flh3"), "rb") as f:
                    settings = f.read(2 * ERASED_BYTES)
                erased = b"\xff" * ERASED_BYTES + b"settings" * (ERASED_BYTES // 8)
                self.assertEqual(settings == erased, case.get("erased", False))
                if "serial" in case:
                    with open(os.path.join(device, "dev", "flh0"), "rb") as f:
                        record = f.read()[SERIAL_OFFSET:SERIAL_OFFSET + SERIAL_BYTES]
                    self.assertEqual(struct.unpack("<3i", record), case["serial"])
                shutil.rmtree(device)

    def test_signed_erase_disc_is_erased_by_a_device_with_the_key_and_refused_once_altered(self):
        tone, case = self.tone(), OTHER_RUNS[0]
        lines = ['run = "erase"', "[gener.prompts]"] + [f'"{p}" = {{ wav = "{tone}" }}' for p in ERASE_PROMPTS]
        manifest = os.path.join(self.tmp, "erase.toml")
        with open(manifest, "w") as f:
            f.write("\n".join(lines) + "\n")
        key = os.path.join(self.tmp, "maker")
        subprocess.run([DISC_KEY, "new", key], check=True, stdout=subprocess.DEVNULL, timeout=STEP_SECONDS)
        self.assertEqual(stat.S_IMODE(os.stat(key + ".key").st_mode), 0o600)
        disc = os.path.join(self.tmp, "signed")
        built = make_disc(manifest, disc, "--sign", key + ".key")
        self.assertEqual(built.returncode, 0, built.stdout)
        self.assertIn("signature: signed by one of the keys given", built.stdout)
        with open(key + ".key") as f:
            secret = f.read().strip()
        for folder, _, files in os.walk(disc):
            for name in files:
                with open(os.path.join(folder, name), "rb") as f:
                    self.assertNotIn(secret.encode(), f.read(), name)
        for altered in (False, True):
            with self.subTest(altered=altered):
                device = self.device_folder(disc, settings=b"settings" * (PARTITION_BYTES // 8))
                os.makedirs(os.path.join(device, "etc", "update-keys"))
                shutil.copy(key + ".pub", os.path.join(device, "etc", "update-keys"))
                if altered:
                    with open(os.path.join(device, "cdrom", "gener", "upd997.m"), "r+b") as f:
                        f.seek(100)
                        byte = f.read(1)
                        f.seek(100)
                        f.write(bytes([byte[0] ^ 1]))
                sim, said = self.run_sim(device, case["keys"])
                self.assertIn("kel1 started", sim.stdout)
                self.assertEqual("Disque refuse: altered: /cdrom/gener/upd997.m" in sim.stdout, altered, sim.stdout)
                with open(os.path.join(device, "dev", "flh3"), "rb") as f:
                    self.assertEqual(f.read(ERASED_BYTES) == b"\xff" * ERASED_BYTES, not altered)
                shutil.rmtree(device)

    def test_loudness_brings_every_prompt_to_the_target_as_far_as_the_peak_allows(self):
        # Recordings at very different levels; one mostly faint with full-scale clicks, whose
        # peaks stop it short of the target.
        sounds = {"upd997": ("sine", "300", "gain", "-40"), "upd019": ("sine", "300", "gain", "-6"),
                  "upd029": ("pinknoise", "gain", "-20"), "upd026": None}
        lines = ['run = "erase"', "[gener]", 'voice = "en-gb"', "[gener.prompts]",
                 '101160 = "Limit."', '101165 = "This key does nothing here."']
        for prompt, synth in sounds.items():
            wav = os.path.join(self.tmp, prompt + ".wav")
            if synth is None:
                values = array.array("h", [0] * 22050)
                for at in range(0, 22050, 2205):
                    values[at] = 32000
                for at in range(22050):
                    values[at] += int(30 * math.sin(at / 7))
                with wave.open(wav, "wb") as w:
                    w.setnchannels(1)
                    w.setsampwidth(2)
                    w.setframerate(22050)
                    w.writeframes(values.tobytes())
            else:
                subprocess.run(["sox", "-n", "-r", "22050", "-c", "1", "-b", "16", wav, "synth", "1", *synth],
                               check=True, timeout=STEP_SECONDS)
            lines.append(f'{prompt} = {{ wav = "{wav}" }}')
        manifest = os.path.join(self.tmp, "levels.toml")
        with open(manifest, "w") as f:
            f.write("\n".join(lines) + "\n")
        for target in (-23.0, -16.0):
            with self.subTest(target=target):
                disc = os.path.join(self.tmp, f"levels{target:g}")
                # A cache of its own: the levelled sound is what is under test.
                built = subprocess.run([MAKE_DISC, manifest, disc, "--loudness", f"{target:g}", "--cache",
                                        os.path.join(self.tmp, "cache")], stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT, text=True, timeout=STEP_SECONDS)
                self.assertEqual(built.returncode, 0, built.stdout)
                short = [line for line in built.stdout.splitlines() if f"short of {target:g}" in line]
                self.assertEqual(len(short), 1, built.stdout)
                self.assertIn("upd026", short[0])
                report = json.loads(subprocess.run([DISC_CHECK, disc, "--json"], capture_output=True,
                                                   text=True, timeout=STEP_SECONDS).stdout)
                sound = {f.split("/")[1].split(".")[0]: v for f, v in report["prompt_sound"].items()}
                for prompt in ("upd997", "upd019", "upd029", "101160", "101165"):
                    self.assertAlmostEqual(sound[prompt]["loudness_lufs"], target, delta=0.5, msg=prompt)
                self.assertLess(sound["upd026"]["loudness_lufs"], target - 3)
                self.assertLess(sound["upd026"]["true_peak_dbtp"], -0.5)
        # Without it, the faint sine is far below the rest, and said so.
        plain = make_disc(manifest, os.path.join(self.tmp, "plain"))
        self.assertIn("gener/upd997.m: loudness", plain.stdout)
        self.assertNotIn("short of", plain.stdout)
        self.assertEqual(make_disc(manifest, os.path.join(self.tmp, "bad"), "--loudness", "12").returncode, 2)

    def tone(self):
        tone = os.path.join(self.tmp, "tone.wav")
        if not os.path.exists(tone):
            subprocess.run(["sox", "-n", "-r", "16000", "-c", "1", "-b", "16", tone, "synth", "0.2", "sine", "440"],
                           check=True, timeout=STEP_SECONDS)
        return tone

    def language_manifest(self, prompts, message_set=GOOD_MESSAGE_SET):
        self.tone()
        lines = ['run = "language"', "[[language]]", 'folder = "en-gb"', "[language.prompts]"]
        lines += [f'{p} = {{ wav = "tone.wav" }}' for p in prompts]
        lines += ["[language.message_set]"] + message_set
        lines += ["[gener.prompts]", '"en-gb" = { wav = "tone.wav" }']
        manifest = os.path.join(self.tmp, "language.toml")
        with open(manifest, "w") as f:
            f.write("\n".join(lines) + "\n")
        return manifest

    def test_language_disc_of_recordings_keeps_its_link_in_the_iso(self):
        disc, iso = os.path.join(self.tmp, "disc"), os.path.join(self.tmp, "disc.iso")
        built = make_disc(self.language_manifest(LANGUAGE_RUN_PROMPTS), disc, "--iso", iso)
        self.assertEqual(built.returncode, 0, built.stdout)
        listing = subprocess.run(["xorriso", "-indev", iso, "-lsl", "/en-gb/message"], stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, text=True, timeout=STEP_SECONDS).stdout
        self.assertIn("'msg000.m' -> 'msg001.m'", listing)

    def refuse_cases(self, cases):
        """Each manifest (TOML, or JSON when it begins with '{') is refused with a message naming
        the value, without a traceback and before anything is written, in OUT_DIR or elsewhere."""
        source = os.path.join(self.tmp, "source")
        os.makedirs(source, exist_ok=True)
        shutil.copy(self.tone(), source)
        for name, (text, says) in cases.items():
            with self.subTest(name):
                manifest = os.path.join(source, "manifest" + (".json" if text.startswith("{") else ".toml"))
                with open(manifest, "w") as f:
                    f.write(text)
                shutil.rmtree(os.path.join(self.tmp, "out"), ignore_errors=True)
                before = snapshot(self.tmp)
                disc = os.path.join(self.tmp, "out", "disc")
                built = make_disc(manifest, disc, "--iso", disc + ".iso")
                self.assertEqual(built.returncode, 2, built.stdout)
                self.assertIn(says, built.stdout)
                self.assertNotIn("Traceback", built.stdout)
                self.assertEqual(snapshot(self.tmp), before)
                os.remove(manifest)

    def test_paths_out_of_the_manifest_or_disc_folder_are_refused_before_writing(self):
        outside = os.path.join(self.tmp, "outside")
        os.makedirs(os.path.join(outside, "set"))
        for name in ("secret.img", "set/msg002.m"):
            with open(os.path.join(outside, name), "wb") as f:
                f.write(b"not for the disc")
        shutil.copy(self.tone(), outside)
        os.makedirs(os.path.join(self.tmp, "source"))
        os.symlink(outside, os.path.join(self.tmp, "source", "escape"))
        disc_parent = os.path.join(self.tmp, "out")
        self.refuse_cases({
            "gener prompt id up a folder": (manifest_text(language=['folder = "en-gb"'],
                                                          gener=['"../x" = { wav = "tone.wav" }']), "../x"),
            "language prompt id absolute": (
                manifest_text(language=['folder = "en-gb"'], gener=[f'"{outside}/x" = {{ wav = "tone.wav" }}']),
                f"{outside}/x"),
            "language folder up a folder": (manifest_text(language=['folder = "../x"']), "../x"),
            "language folder absolute": (manifest_text(language=[f'folder = "{disc_parent}/ab-cd"']),
                                         f"{disc_parent}/ab-cd"),
            "image up a folder": (manifest_text(['root_image = "../outside/secret.img"'], ['folder = "en-gb"']),
                                  "../outside/secret.img"),
            "image absolute": (manifest_text(['kernel = "/etc/passwd"'], ['folder = "en-gb"']), "/etc/passwd"),
            "image through a link": (manifest_text(['boot_loader = "escape/secret.img"'], ['folder = "en-gb"']),
                                     "escape/secret.img"),
            "recording up a folder": (manifest_text(language=['folder = "en-gb"'],
                                                    gener=['"000002" = { wav = "../outside/tone.wav" }']),
                                      "../outside/tone.wav"),
            "message-set files outside": (manifest_text(language=['folder = "en-gb"'],
                                                        message_set=['files = "../outside/set"']), "../outside/set"),
            "message-set text name up a folder": (
                manifest_text(language=['folder = "en-gb"'], message_set=['texts = { "../../x.dat" = "x" }']),
                "../../x.dat"),
            "message-set link name up a folder": (
                manifest_text(language=['folder = "en-gb"'], message_set=['links = { "../../x.m" = "msg001.m" }']),
                "../../x.m"),
            "message-set link to outside": (
                manifest_text(language=['folder = "en-gb"'], message_set=['links = { "msg002.m" = "../../../x" }']),
                "../../../x"),
        })

    def test_values_of_the_wrong_type_are_refused_by_their_key(self):
        good = manifest_text(language=['folder = "en-gb"'])
        self.refuse_cases({
            "run a number": (good.replace('run = "firmware"', "run = 3"), "run"),
            "run unknown": (good.replace('run = "firmware"', 'run = "flash"'), "flash"),
            "version missing": (good.replace('version = "1.0.0"', ""), "firmware.version"),
            "version a number": (good.replace('version = "1.0.0"', "version = 1.0"), "firmware.version"),
            "firmware a list": ('run = "erase"\nfirmware = ["flh0.bin"]\n', "firmware"),
            "language a table": ('run = "erase"\nlanguage = { folder = "en-gb" }\n', "language"),
            "folder missing": (manifest_text(language=['voice = "en"']), "language[0].folder"),
            "folder a number": (manifest_text(language=["folder = 12345"]), "language[0].folder"),
            "prompts a list": ('run = "erase"\n[gener]\nprompts = ["upd997"]\n', "gener.prompts"),
            "prompt a number": (manifest_text(language=['folder = "en-gb"'], gener=['"000002" = 2']),
                                "gener.prompts.000002"),
            "prompt text a list": (manifest_text(language=['folder = "en-gb"'], gener=['"000002" = { text = ["two"] }']),
                                   "gener.prompts.000002.text"),
            "tail a string": (manifest_text(language=['folder = "en-gb"'],
                                            gener=['"000002" = { wav = "tone.wav", tail = "long" }']),
                              "gener.prompts.000002.tail"),
            "message-set version missing": (manifest_text(language=['folder = "en-gb"'], message_set=[]).replace(
                'version = "0007"', ""), "language[0].message_set.version"),
            "texts a list": (manifest_text(language=['folder = "en-gb"'], message_set=['texts = ["language.dat"]']),
                             "language[0].message_set.texts"),
            "link target a table": (manifest_text(language=['folder = "en-gb"'],
                                                  message_set=['links = { "msg000.m" = { to = "msg001.m" } }']),
                                    "language[0].message_set.links.msg000.m"),
            "a key misspelt": (manifest_text(language=['folder = "en-gb"', 'promtps = {}']), "language[0].promtps"),
            "JSON gener a list": ('{"run": "erase", "gener": [1]}', "gener"),
        })

    def test_unknown_voices_bad_folder_names_and_prompts_given_twice_are_refused(self):
        os.makedirs(os.path.join(self.tmp, "source", "set"))
        with open(os.path.join(self.tmp, "source", "set", "msg001.m"), "wb") as f:
            f.write(b"\x22\x56\x00\x00")
        spoken = ['folder = "en-gb"', 'name = "English"']
        second_block = '[[language]]\nfolder = "en-gb"\n[language.prompts]\nupd005 = { wav = "tone.wav" }\n'
        self.refuse_cases({
            "voice of no such language": (manifest_text(language=spoken + ['voice = "en-zz"']), "en-zz"),
            "voice of no such variant": (manifest_text(language=['folder = "en-gb"'],
                                                       gener=['"000002" = { text = "two", voice = "en+nobody" }']),
                                         "en+nobody"),
            "folder of six characters": (manifest_text(language=['folder = "en-gbx"']), "en-gbx"),
            "folder without its dash": (manifest_text(language=['folder = "en_gb"']), "en_gb"),
            "prompt language not a folder name": ('prompt_language = "english"\n' + manifest_text(language=spoken),
                                                 "english"),
            "one folder in two blocks": (manifest_text(language=['folder = "en-gb"']) + second_block, "en-gb"),
            "language name and a gener prompt": (
                manifest_text(language=spoken, gener=['"en-gb" = { wav = "tone.wav" }']), "gener/en-gb"),
            "message-set prompt and text": (manifest_text(language=['folder = "en-gb"'],
                                                          message_set=['texts = { "msg001.m" = "x" }']), "msg001"),
            "message-set prompt and file": (manifest_text(language=['folder = "en-gb"'], message_set=['files = "set"']),
                                            "msg001"),
            "JSON key given twice": ('{"run": "erase", "gener": {"prompts": {"upd997": "Erase?", "upd997": "Sure?"}}}',
                                     "upd997"),
        })

    def test_texts_beginning_with_a_dash_are_spoken(self):
        texts = ["-20 degrees", "--help", "-x"]
        lines = ['run = "erase"', "[gener]", 'voice = "en-gb"', "[gener.prompts]"]
        lines += [f'"{n:06d}" = {{ text = "{text}", tail = 0 }}' for n, text in enumerate(texts)]
        manifest = os.path.join(self.tmp, "dash.toml")
        with open(manifest, "w") as f:
            f.write("\n".join(lines) + "\n")
        sources = os.path.join(self.tmp, "sources.json")
        built = subprocess.run([MAKE_DISC, manifest, os.path.join(self.tmp, "disc"), "--sources", sources,
                                "--cache", os.path.join(self.tmp, "cache")], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               stdin=subprocess.DEVNULL, text=True, timeout=STEP_SECONDS)
        # disc-check finds the erase run's prompts missing: the disc is built all the same.
        self.assertEqual(built.returncode, 1, built.stdout)
        with open(sources) as f:
            seconds = {key: value["seconds"] for key, value in json.load(f).items()}
        for n, text in enumerate(texts):
            self.assertGreater(seconds[f"gener/{n:06d}"], 0.3, text)  # words, not only the lead-in

    def test_message_set_without_message_file_is_refused_before_writing(self):
        os.makedirs(os.path.join(self.tmp, "set"))
        for name in ("version.dat", "language.dat", "notes.txt"):
            with open(os.path.join(self.tmp, "set", name), "w") as f:
                f.write("0007\n")
        for name, message_set in SETS_WITHOUT_MESSAGE_FILE.items():
            with self.subTest(name):
                disc = os.path.join(self.tmp, name.replace(" ", "-"))
                iso = disc + ".iso"
                built = make_disc(self.language_manifest(LANGUAGE_RUN_PROMPTS, message_set), disc, "--iso", iso)
                self.assertEqual(built.returncode, 2, built.stdout)
                self.assertIn("en-gb/message: the message set holds no message file", built.stdout)
                self.assertFalse(os.path.exists(disc))
                self.assertFalse(os.path.exists(iso))

    def test_message_set_of_one_message_file_of_either_id_length_is_built(self):
        for name, message_set in SETS_OF_ONE_MESSAGE_FILE.items():
            with self.subTest(name):
                disc = os.path.join(self.tmp, name)
                built = make_disc(self.language_manifest(LANGUAGE_RUN_PROMPTS, message_set), disc)
                self.assertEqual(built.returncode, 0, built.stdout)
                self.assertTrue(os.path.isfile(os.path.join(disc, "en-gb", "message", name)), built.stdout)

    def test_same_words_are_spoken_once(self):
        """Prompts of the same words, voice and format share one rendering: two workers
        making the same cache files at once could hand a half-written one to the disc."""
        spoken = os.path.join(self.tmp, "spoken")
        shim = os.path.join(self.tmp, "bin", "espeak-ng")
        os.makedirs(os.path.dirname(shim))
        with open(shim, "w") as f:  # counts the calls; slow enough that two would overlap
            f.write(f'#!/bin/sh\necho "$*" >> {spoken}\nsleep 0.3\nexec {shutil.which("espeak-ng")} "$@"\n')
        os.chmod(shim, 0o755)
        words = "Please wait."
        lines = ['run = "erase"', "[gener]", 'voice = "en-gb"', "[gener.prompts]"]
        lines += [f"\"{p}\" = \"{words}\"" for p in ERASE_PROMPTS]
        manifest = os.path.join(self.tmp, "same.toml")
        with open(manifest, "w") as f:
            f.write("\n".join(lines) + "\n")
        disc = os.path.join(self.tmp, "disc")
        environment = dict(os.environ, PATH=os.path.dirname(shim) + os.pathsep + os.environ["PATH"])
        built = subprocess.run([MAKE_DISC, manifest, disc, "--cache", os.path.join(self.tmp, "cache")],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=environment,
                               timeout=STEP_SECONDS)
        self.assertEqual(built.returncode, 0, built.stdout)
        with open(spoken) as f:  # the calls that speak; others list the voices
            self.assertEqual(len([call for call in f.read().splitlines() if " -w " in call]), 1)
        coded = {}
        for name in ERASE_PROMPTS:
            with open(os.path.join(disc, "gener", name + ".m"), "rb") as f:
                coded[name] = f.read()
        self.assertEqual(len(set(coded.values())), 1, "each copy of the one rendering is whole")

    def test_an_image_not_written_whole_is_not_left_under_its_name(self):
        """xorriso is replaced by one that writes part of the image, then fails or waits; make-disc
        is then stopped (SIGTERM: it cleans up) or killed (nothing cleans up)."""
        started = os.path.join(self.tmp, "writing")
        shim = os.path.join(self.tmp, "bin", "xorriso")
        os.makedirs(os.path.dirname(shim))
        with open(shim, "w") as f:
            f.write('#!/bin/sh\nwhile [ "$1" != "-o" ]; do shift; done\nhead -c 65536 /dev/zero > "$2"\n'
                    f'echo $$ > {started}\n[ "$WRITER" = fails ] && exit 1\nexec sleep {STEP_SECONDS}\n')
        os.chmod(shim, 0o755)
        tone = self.tone()
        manifest = os.path.join(self.tmp, "erase.toml")
        with open(manifest, "w") as f:
            f.write('run = "erase"\n[gener.prompts]\n' + "".join(f'"{p}" = {{ wav = "{tone}" }}\n' for p in ERASE_PROMPTS))
        for writer, stop in (("fails", None), ("is stopped", signal.SIGTERM), ("is killed", signal.SIGKILL)):
            with self.subTest(writer):
                if os.path.exists(started):
                    os.remove(started)
                images = os.path.join(self.tmp, "images " + writer)
                os.makedirs(images)
                environment = dict(os.environ, WRITER=writer,
                                   PATH=os.path.dirname(shim) + os.pathsep + os.environ["PATH"])
                making = subprocess.Popen([MAKE_DISC, manifest, os.path.join(self.tmp, "disc " + writer), "--iso",
                                           os.path.join(images, "disc.iso"), "--cache", CACHE], env=environment,
                                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                if stop:
                    deadline = time.monotonic() + STEP_SECONDS
                    while not (os.path.exists(started) and os.path.getsize(started)) and making.poll() is None \
                            and time.monotonic() < deadline:
                        time.sleep(0.05)
                    making.send_signal(stop)
                output = making.communicate(timeout=STEP_SECONDS)[0]
                with open(started) as f, contextlib.suppress(ProcessLookupError):
                    os.kill(int(f.read()), signal.SIGKILL)  # the writer never outlives its case
                self.assertNotEqual(making.returncode, 0, output)
                left = os.listdir(images)
                self.assertNotIn("disc.iso", left, output)
                if stop != signal.SIGKILL:
                    self.assertEqual(left, [], "what was half made is removed")

    def test_recordings_far_from_zero_at_their_ends_are_faded(self):
        """A recording of a DC offset, and one starting at full scale, begin and end near zero
        as coded (the sound coded from, and MPEG as the device's decoder plays it)."""
        rate, count = 22050, 6615
        recordings = {"dc-offset": ([20000] * count, 20000),
                      "full-scale-start": ([round(32767 * math.cos(2 * math.pi * 300 * i / rate)) for i in range(count)],
                                           32767)}
        lines = ['run = "erase"', "[gener.prompts]"]
        prompts = {}
        for name, (samples, level) in recordings.items():
            with wave.open(os.path.join(self.tmp, name + ".wav"), "wb") as w:
                w.setnchannels(1)
                w.setsampwidth(2)
                w.setframerate(rate)
                w.writeframes(array.array("h", samples).tobytes())
            for form in ("adpcm", "mp2", "mp3"):
                message_id = f"{len(prompts):06d}"
                prompts[message_id] = (name, form, level)
                lines.append(f'"{message_id}" = {{ wav = "{name}.wav", format = "{form}" }}')
        manifest = os.path.join(self.tmp, "faded.toml")
        with open(manifest, "w") as f:
            f.write("\n".join(lines) + "\n")
        disc, sources = os.path.join(self.tmp, "disc"), os.path.join(self.tmp, "sources.json")
        built = subprocess.run([MAKE_DISC, manifest, disc, "--sources", sources, "--cache",
                                os.path.join(self.tmp, "cache")], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True, timeout=STEP_SECONDS)
        self.assertEqual(built.returncode, 1, built.stdout)  # the erase run's prompts are missing
        with open(sources) as f:
            coded_from = {key: value["sound"] for key, value in json.load(f).items()}
        for message_id, (name, form, level) in prompts.items():
            with self.subTest(f"{name} {form}"):
                if form == "adpcm":
                    sound = coded_from[f"gener/{message_id}"]
                else:
                    sound = os.path.join(self.tmp, message_id + ".wav")
                    decoded = subprocess.run([MPEG_DECODE, os.path.join(disc, "gener", f"{message_id}.{form}"), sound,
                                              "--wav"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                             timeout=STEP_SECONDS)
                    self.assertEqual(decoded.returncode, 0, decoded.stdout)
                with wave.open(sound) as w:
                    samples = array.array("h", w.readframes(w.getnframes()))[::w.getnchannels()]
                    self.assertTrue(edges_are_quiet(samples, w.getframerate(), level))

    def test_missing_prompt_fails_the_check_and_writes_no_image(self):
        disc, iso = os.path.join(self.tmp, "disc"), os.path.join(self.tmp, "disc.iso")
        built = make_disc(self.language_manifest([p for p in LANGUAGE_RUN_PROMPTS if p != "upd013"]),
                          disc, "--iso", iso)
        self.assertEqual(built.returncode, 1, built.stdout)
        self.assertIn("prompt upd013: missing", built.stdout)
        self.assertFalse(os.path.exists(iso))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
