#!/usr/bin/env python3
"""make-disc round trips: the example manifest becomes a disc that passes disc-check and an
ISO image, and a simulated firmware update on that disc says every prompt of its path from a
file of the disc; a language disc of recordings keeps its message-set link in the ISO image;
a manifest that lacks a prompt gives a disc that fails disc-check and no image.

    make_disc_test.py SOURCE_DIR BUILD_DIR
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT, BUILD = sys.argv[1], sys.argv[2]
MAKE_DISC = os.path.join(BUILD, "tools", "make-disc", "make-disc")
SIM = os.path.join(BUILD, "sim", "updater-sim")
CACHE = os.path.join(BUILD, "make-disc-test-cache")  # spoken prompts kept between runs
STEP_SECONDS = 240
PARTITION_BYTES = 16 * 65536

# The example disc's firmware run with a downgrade question answered yes and the serial
# number typed as 0123 / 456789, so that every digit is said.
DIGIT_KEYS = {0: 3, 1: 4, 2: 6, 3: 7, 4: 10, 5: 11, 6: 12, 7: 26, 8: 16, 9: 17}
CONFIRM_KEY = 22


def key_script():
    lines = ["busy 1500", "after upd017", "wait 3000", f"tap {CONFIRM_KEY}", "after upd998", "wait 4000"]
    for after, digits in (("upd998", "0123"), ("upd999", "456789")):
        if after == "upd999":
            lines += ["after upd999", "wait 4000"]
        for digit in digits:
            lines += [f"tap {DIGIT_KEYS[int(digit)]}", "wait 1200"]
    return "\n".join(lines) + "\n"


SAID_ON_THE_WAY = {"spe001", "upd005", "upd009", "upd010", "002210", "upd015", "upd016", "upd017",
                   "upd998", "upd999", "upd018", "upd037", "upd021", "spe002", "upd026", "000017"} | {
                      f"{n:06d}" for n in range(10)}

LANGUAGE_RUN_PROMPTS = ["spe001", "upd005", "upd009", "upd007", "upd008", "upd011", "upd013", "upd014",
                        "upd018", "upd037", "upd019", "upd022", "upd023", "upd026", "upd027", "101160",
                        "101165"]


def make_disc(*args):
    return subprocess.run([MAKE_DISC, *args, "--cache", CACHE], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, timeout=STEP_SECONDS)


class MakeDiscTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="make-disc-test-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def device_folder(self, disc):
        device = os.path.join(self.tmp, "device")
        os.makedirs(os.path.join(device, "dev"))
        for n in range(4):
            with open(os.path.join(device, "dev", f"flh{n}"), "wb") as f:
                f.write(b"\xff" * PARTITION_BYTES)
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

    def language_manifest(self, prompts):
        tone = os.path.join(self.tmp, "tone.wav")
        subprocess.run(["sox", "-n", "-r", "16000", "-c", "1", "-b", "16", tone, "synth", "0.2", "sine", "440"],
                       check=True, timeout=STEP_SECONDS)
        lines = ['run = "language"', "[[language]]", 'folder = "en-gb"', "[language.prompts]"]
        lines += [f'{p} = {{ wav = "tone.wav" }}' for p in prompts]
        lines += ["[language.message_set]", 'version = "0007"', 'links = { "msg000.m" = "msg001.m" }',
                  "[language.message_set.prompts]", 'msg001 = { wav = "tone.wav" }',
                  "[gener.prompts]", '"en-gb" = { wav = "tone.wav" }']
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

    def test_missing_prompt_fails_the_check_and_writes_no_image(self):
        disc, iso = os.path.join(self.tmp, "disc"), os.path.join(self.tmp, "disc.iso")
        built = make_disc(self.language_manifest([p for p in LANGUAGE_RUN_PROMPTS if p != "upd013"]),
                          disc, "--iso", iso)
        self.assertEqual(built.returncode, 1, built.stdout)
        self.assertIn("prompt upd013: missing", built.stdout)
        self.assertFalse(os.path.exists(iso))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
