#!/usr/bin/env python3
"""Builds a demo device folder for updater-sim: the device (flash partitions, installed
version, message set) and, through make-disc, an update disc whose prompts are real speech
(espeak-ng, resampled with sox, coded with adpcm-encode or as MPEG audio).

    demo_device.py firmware|languages DEVICE_DIR --tools BUILD_DIR [--mp3] [--cache DIR] [--iso FILE]
                   [--sign NAME.key]

firmware: the disc carries boot loader, kernel and root image, a version older than the
device's own, and a serial number to complete. languages: no image, so the language menu runs.
Rendered prompts are cached by voice, text and format, so a second run starts at once.
"""
import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TABLE = os.path.join(ROOT, "demo", "prompts.tsv")
sys.path.insert(0, os.path.join(ROOT, "tools", "pylib"))  # the tools' package
from disctools import device_layout  # noqa: E402  (the device's layout, as its program has it)

LANGUAGES = ["en-gb", "fr-fr", "de-de"]
PROMPT_LANGUAGE = "en-gb"
VOICES = {"en-gb": "en-gb", "fr-fr": "fr-fr", "de-de": "de"}

# Most prompts are ADPCM; a few are MPEG so that the decoder, the rate changes of the sound
# device and stereo output are all heard. Layer III stays off until it decodes.
MPEG_FORMATS = {"spe001": "mp2", "upd021": "mp2-stereo"}
MP3_FORMATS = {"upd010": "mp3", "spe002": "mp3-stereo"}

DISC_VERSION = "2.3.17"    # older than the device's, so the downgrade question is asked
DEVICE_VERSION = "2.4.0"
MESSAGE_SET_VERSION = "0007"
DISC_SERIAL = "42-1000-00000"
DEVICE_SERIAL = (42, 1999, 123456)

PARTITION_BLOCKS = (2, 8, 16, 2)   # boot loader, kernel, root image, settings
# Partial last blocks on purpose: the copy must carry them too.
IMAGE_BYTES = {"flh0": 45000, "flh1": 300000, "update.img": 700000}


def read_table(path=TABLE):
    rows = []
    with open(path, encoding="utf-8") as f:
        header_seen = False
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            fields = line.split("\t")
            if not header_seen:
                header_seen = True
                if fields[:3] == ["id", "language", "text"]:
                    continue
            if len(fields) != 3:
                sys.exit(f"{path}: want id, language and text, tab-separated: {line!r}")
            rows.append(tuple(fields))
    return rows


def voice_for(message_id, folder):
    language = folder.split("/")[0]
    if language == "gener":
        language = message_id if message_id in VOICES else PROMPT_LANGUAGE
    return VOICES[language]


def pattern(name, size, label):
    """Reproducible image bytes: a readable label, then a hash stream."""
    data = bytearray(label.encode().ljust(64, b"\0"))
    counter = 0
    while len(data) < size:
        data += hashlib.sha256(f"{name}:{counter}".encode()).digest()
        counter += 1
    return bytes(data[:size])


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)


def prompt_spec(message_id, folder, text, formats):
    """A prompt of the manifest: its words, voice, format and the silence after it."""
    entry = {"text": text, "voice": voice_for(message_id, folder)}
    entry["tail"] = 0.1 if folder == "gener" and message_id not in VOICES else 0.4
    if folder in LANGUAGES and message_id in formats:
        entry["format"] = formats[message_id]
    return entry


def manifest_for(kind, mp3, source):
    """The demo disc as a make-disc manifest; its images are written into `source`."""
    formats = dict(MPEG_FORMATS)
    if mp3:
        formats.update(MP3_FORMATS)
    languages = {language: {"folder": language, "prompts": {}, "message_set": {
        "version": MESSAGE_SET_VERSION, "prompts": {},
        "texts": {"language.dat": language + "\n", "manual.dat": f"manual of the player, {language}\n"},
        # A message file that is a link: the install re-creates links, it does not copy them.
        "links": {"msg000.m": "msg001.m"}}} for language in LANGUAGES}
    gener = {"prompts": {}}
    for message_id, folder, text in read_table():
        entry = prompt_spec(message_id, folder, text, formats)
        if folder == "gener":
            gener["prompts"][message_id] = entry
        elif folder.endswith("/message"):
            languages[folder.split("/")[0]]["message_set"]["prompts"][message_id] = entry
        else:
            languages[folder]["prompts"][message_id] = entry
    manifest = {"run": "firmware" if kind == "firmware" else "language", "prompt_language": PROMPT_LANGUAGE,
                "language": [languages[language] for language in LANGUAGES], "gener": gener}
    if kind == "firmware":
        loader = bytearray(pattern("flh0", IMAGE_BYTES["flh0"], f"demo boot loader {DISC_VERSION}"))
        at = device_layout.get()
        loader[at.serial_offset:at.serial_offset + at.serial.size] = b"\xee" * at.serial.size  # the serial number goes here
        write(os.path.join(source, "flh0"), bytes(loader))
        write(os.path.join(source, "flh1"), pattern("flh1", IMAGE_BYTES["flh1"], f"demo kernel {DISC_VERSION}"))
        write(os.path.join(source, "update.img"),
              pattern("update.img", IMAGE_BYTES["update.img"], f"demo root image {DISC_VERSION}"))
        manifest["firmware"] = {"version": DISC_VERSION, "boot_loader": "flh0", "kernel": "flh1",
                                "root_image": "update.img", "serial": DISC_SERIAL}
    return manifest


# Every prompt at one integrated loudness: the synthesiser's words, levelled by their peaks,
# differ by more than 3 LU (a short number word is the loudest). -20 LUFS leaves the -1 dBTP
# peak limit room over espeak-ng's speech.
PROMPT_LOUDNESS = -20


def build_disc(device, kind, tools, cache, mp3, iso=None, key=None):
    """Writes the manifest beside the device folder and has make-disc build the disc in
    cdrom/, checked against the device, and the disc's ISO image when asked; what each prompt
    was coded from goes to prompt-sounds.json for the report."""
    source = os.path.join(os.path.dirname(os.path.abspath(device)), "disc-source")
    shutil.rmtree(source, ignore_errors=True)
    manifest = os.path.join(source, "manifest.json")
    write(manifest, json.dumps(manifest_for(kind, mp3, source), indent=1, ensure_ascii=False))
    make_disc = os.path.join(tools, "tools", "make-disc", "make-disc")
    sources = os.path.join(device, "..", "prompt-sounds.json")
    result = subprocess.run([make_disc, manifest, os.path.join(device, device_layout.get().disc_folder), "--device", device,
                             "--cache", cache, "--sources", sources, "--tools", os.path.join(tools, "tools"),
                             "--loudness", str(PROMPT_LOUDNESS)]
                            + (["--iso", iso] if iso else []) + (["--sign", key] if key else []))
    if result.returncode != 0:
        sys.exit(f"demo disc: make-disc ended with status {result.returncode}")


def build_device(device, tools):
    """The device as make-device makes it, with the demo's own touches: an old boot loader's
    label in flh0 and an installed message set of older files the language run replaces."""
    at = device_layout.get()
    blocks = ",".join(str(n) for n in PARTITION_BLOCKS)
    serial = "-".join(str(n) for n in DEVICE_SERIAL)
    make_device = os.path.join(tools, "tools", "make-device", "make-device")
    result = subprocess.run([make_device, device, "--partitions", blocks, "--version", DEVICE_VERSION,
                             "--messages-version", MESSAGE_SET_VERSION, "--language", PROMPT_LANGUAGE,
                             "--serial", serial], stdin=subprocess.DEVNULL, timeout=60)
    if result.returncode != 0:
        sys.exit(f"demo device: make-device ended with status {result.returncode}")
    with open(os.path.join(device, at.serial_partition_path), "r+b") as f:
        f.write((b"old boot loader " + DEVICE_VERSION.encode())[:at.serial_offset])  # before the record
    message = os.path.join(device, at.message_folder)
    # The main application's messages, never played by the update: only replaced (or not).
    for name in ("msg001.m", "msg002.m", "msg003.m", "msg009.m"):
        write(os.path.join(message, name), f"installed message {name}, an older set\n".encode())
    write(os.path.join(device, at.manual_file), "manual of the player, installed\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("kind", choices=["firmware", "languages"])
    parser.add_argument("device")
    parser.add_argument("--tools", required=True, help="the host build folder")
    parser.add_argument("--cache", default=None)
    parser.add_argument("--mp3", action="store_true", help="some prompts as MPEG Layer III")
    parser.add_argument("--iso", default=None, help="also write the disc's ISO image here")
    parser.add_argument("--sign", default=None, metavar="NAME.key",
                        help="sign the disc with this key; the device holds NAME.pub beside it")
    args = parser.parse_args()
    if os.path.exists(args.device):
        shutil.rmtree(args.device)
    os.makedirs(args.device)
    cache = args.cache or os.path.join(os.path.dirname(os.path.abspath(args.device)), "prompt-cache")
    device_layout.use(os.path.join(args.tools, "tools", "disc-check", "disc-check"))
    build_device(args.device, args.tools)
    if args.sign:
        keys = os.path.join(args.device, device_layout.get().update_key_folder)
        os.makedirs(keys)
        shutil.copy(os.path.splitext(args.sign)[0] + ".pub", keys)
    build_disc(args.device, args.kind, args.tools, cache, args.mp3, args.iso, args.sign)


if __name__ == "__main__":
    main()
