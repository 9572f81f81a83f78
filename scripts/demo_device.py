#!/usr/bin/env python3
"""Builds a demo device folder for updater-sim: an update disc whose prompts are real speech
(espeak-ng, resampled with sox, coded with adpcm-encode or as MPEG audio), and the device it
updates (flash partitions, installed version, message set).

    demo_device.py firmware|languages DEVICE_DIR --tools BUILD_DIR [--mp3] [--cache DIR]

firmware: the disc carries boot loader, kernel and root image, a version older than the
device's own, and a serial number to complete. languages: no image, so the language menu runs.
Rendered prompts are cached by voice, text and format, so a second run starts at once.
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TABLE = os.path.join(ROOT, "demo", "prompts.tsv")

LANGUAGES = ["en-gb", "fr-fr", "de-de"]
PROMPT_LANGUAGE = "en-gb"
VOICES = {"en-gb": "en-gb", "fr-fr": "fr-fr", "de-de": "de"}

# Most prompts are ADPCM; a few are MPEG so that the decoder, the rate changes of the sound
# device and stereo output are all heard. Layer III stays off until it decodes.
MPEG_FORMATS = {"spe001": "mp2-half", "upd021": "mp2-stereo"}
MP3_FORMATS = {"upd010": "mp3-half", "spe002": "mp3-stereo"}

DISC_VERSION = "2.3.17"    # older than the device's, so the downgrade question is asked
DEVICE_VERSION = "2.4.0"
MESSAGE_SET_VERSION = "0007"
DISC_SERIAL = "42-1000-00000"
DEVICE_SERIAL = (42, 1999, 123456)

BLOCK = 65536
PARTITION_BYTES = {"flh0": 2 * BLOCK, "flh1": 8 * BLOCK, "flh2": 16 * BLOCK, "flh3": 2 * BLOCK}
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


def run(args, **kw):
    result = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(args)} failed:\n{result.stdout}")
    return result.stdout


def tool_stamp(path):
    st = os.stat(path)
    return f"{st.st_size}:{st.st_mtime_ns}"


class Renderer:
    def __init__(self, tools, cache):
        self.encoder = os.path.join(tools, "tools", "adpcm-encode", "adpcm-encode")
        self.decoder = os.path.join(tools, "tools", "mpeg-decode", "mpeg-decode")
        for tool in (self.encoder, self.decoder):
            if not os.access(tool, os.X_OK):
                sys.exit(f"missing {tool}: build it first")
        self.cache = cache
        os.makedirs(cache, exist_ok=True)

    def render(self, voice, text, form, tail):
        """Returns the cached file of one prompt, `tail` seconds of silence after the words. Beside
        it lie the sound it was coded from (.wav) and its length in seconds (.json)."""
        stamp = tool_stamp(self.encoder) if form == "m" else ""
        key = hashlib.sha1(f"{voice}\0{text}\0{form}\0{tail}\0{stamp}".encode()).hexdigest()[:20]
        ext = {"m": ".m"}.get(form, "." + form[:3])
        target = os.path.join(self.cache, key + ext)
        info = target + ".json"
        if all(os.path.exists(path) for path in (target, info, target + ".wav")):
            return target
        with tempfile.TemporaryDirectory() as tmp:
            raw, mono = os.path.join(tmp, "raw.wav"), os.path.join(tmp, "mono.wav")
            run(["espeak-ng", "-v", voice, "-s", "150", "-w", raw, text])
            # The device's own rate for speech, a little headroom below full scale, and the
            # synthesiser's own silences replaced by ours, so number words follow each other
            # closely and sentences keep a breath between them.
            run(["sox", raw, "-r", "22050", "-c", "1", "-b", "16", mono, "gain", "-n", "-3",
                 "silence", "1", "0.01", "0.3%", "reverse", "silence", "1", "0.01", "0.3%", "reverse",
                 "pad", "0.03", str(tail)])
            seconds = float(run(["soxi", "-D", mono]).strip())
            out = os.path.join(tmp, "out" + ext)
            if form == "m":
                run([self.encoder, mono, out])
            elif form.endswith("stereo"):
                wide = os.path.join(tmp, "wide.wav")
                run(["sox", mono, "-r", "44100", "-c", "2", wide])
                if form.startswith("mp2"):
                    run(["twolame", "-m", "s", "-b", "128", wide, out])
                else:
                    run(["lame", "--silent", "-m", "s", "-b", "128", wide, out])
            elif form == "mp2-half":
                run(["twolame", "-m", "m", "-b", "48", mono, out])
            elif form == "mp3-half":
                run(["lame", "--silent", "-m", "m", "-b", "32", "--resample", "22.05", mono, out])
            else:
                raise ValueError(form)
            if form != "m":
                self.check_mpeg(out, f"{voice} \"{text}\" as {form}")
            shutil.move(out, target)
            shutil.move(mono, target + ".wav")
        with open(info, "w") as f:
            json.dump({"seconds": seconds, "voice": voice, "text": text}, f)
        return target

    def check_mpeg(self, path, what):
        """The device's own decoder must turn the file into sound, or the prompt would be silent."""
        with tempfile.NamedTemporaryFile(suffix=".raw") as pcm:
            report = run([self.decoder, path, pcm.name])
            if os.path.getsize(pcm.name) == 0:
                hint = " (Layer III prompts need the Layer III decoder)" if ".mp3" in path else ""
                raise RuntimeError(f"{what}: mpeg-decode gives no samples: {report.strip()}{hint}")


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


def build_disc(cdrom, kind, renderer, mp3):
    rows = read_table()
    formats = dict(MPEG_FORMATS)
    if mp3:
        formats.update(MP3_FORMATS)
    jobs = []
    for message_id, folder, text in rows:
        form = formats.get(message_id, "m") if folder in LANGUAGES else "m"
        jobs.append((message_id, folder, text, form))
    sources = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        futures = {pool.submit(renderer.render, voice_for(i, fo), t, fm, 0.1 if fo == "gener" and i not in VOICES else 0.4):
                   (i, fo, fm) for i, fo, t, fm in jobs}
        for future in concurrent.futures.as_completed(futures):
            message_id, folder, form = futures[future]
            cached = future.result()
            ext = os.path.splitext(cached)[1]
            destination = os.path.join(cdrom, folder, message_id + ext)
            os.makedirs(os.path.dirname(destination), exist_ok=True)
            shutil.copyfile(cached, destination)
            with open(cached + ".json") as f:
                seconds = json.load(f)["seconds"]
            sources[f"{folder}/{message_id}"] = {"seconds": seconds, "sound": os.path.abspath(cached + ".wav")}

    for language in LANGUAGES:
        message = os.path.join(cdrom, language, "message")
        write(os.path.join(message, "version.dat"), MESSAGE_SET_VERSION + "\n")
        write(os.path.join(message, "language.dat"), language + "\n")
        write(os.path.join(message, "manual.dat"), f"manual of the player, {language}\n")
        # A message file that is a link: the install re-creates links, it does not copy them.
        os.symlink("msg001.m", os.path.join(message, "msg000.m"))
    write(os.path.join(cdrom, "language.dat"), PROMPT_LANGUAGE + "\n")

    if kind == "firmware":
        kel = os.path.join(cdrom, "kel")
        write(os.path.join(kel, "version.dat"), DISC_VERSION + "\n")
        loader = bytearray(pattern("flh0", IMAGE_BYTES["flh0"], f"demo boot loader {DISC_VERSION}"))
        loader[16:28] = b"\xee" * 12  # the serial number goes here
        write(os.path.join(kel, "flh0"), bytes(loader))
        write(os.path.join(kel, "flh1"), pattern("flh1", IMAGE_BYTES["flh1"], f"demo kernel {DISC_VERSION}"))
        write(os.path.join(kel, "update.img"),
              pattern("update.img", IMAGE_BYTES["update.img"], f"demo root image {DISC_VERSION}"))
        write(os.path.join(cdrom, "serial.dat"), DISC_SERIAL + "\n")
    return sources


def build_device(device, kind):
    dev = os.path.join(device, "dev")
    os.makedirs(dev)
    for name, size in PARTITION_BYTES.items():
        data = bytearray(b"\xff" * size)
        if name == "flh0":
            label = b"old boot loader " + DEVICE_VERSION.encode()
            data[:len(label)] = label
            data[16:28] = struct.pack("<3i", *DEVICE_SERIAL)
        write(os.path.join(dev, name), bytes(data))
    kel = os.path.join(device, "kel")
    os.makedirs(kel)
    shutil.copy(os.path.join(ROOT, "demo", "kel1"), os.path.join(kel, "kel1"))
    os.chmod(os.path.join(kel, "kel1"), 0o755)
    write(os.path.join(kel, "version.dat"), DEVICE_VERSION + "\n")
    # The installed message set: English, older files the language run replaces.
    message = os.path.join(device, "message")
    os.makedirs(message)
    write(os.path.join(message, "version.dat"), MESSAGE_SET_VERSION + "\n")
    for name in ("msg001.m", "msg002.m", "msg003.m", "msg009.m"):
        write(os.path.join(message, name), b"\x22\x56\0\0" + bytes(256))
    write(os.path.join(device, "language.dat"), PROMPT_LANGUAGE + "\n")
    write(os.path.join(device, "manual.dat"), "manual of the player, installed\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("kind", choices=["firmware", "languages"])
    parser.add_argument("device")
    parser.add_argument("--tools", required=True, help="the host build folder")
    parser.add_argument("--cache", default=None)
    parser.add_argument("--mp3", action="store_true", help="some prompts as MPEG Layer III")
    args = parser.parse_args()
    if os.path.exists(args.device):
        shutil.rmtree(args.device)
    os.makedirs(args.device)
    cache = args.cache or os.path.join(os.path.dirname(os.path.abspath(args.device)), "prompt-cache")
    renderer = Renderer(args.tools, cache)
    build_device(args.device, args.kind)
    try:
        sources = build_disc(os.path.join(args.device, "cdrom"), args.kind, renderer, args.mp3)
    except RuntimeError as error:
        sys.exit(f"demo disc: {error}")
    # For the report: what each prompt file on the disc should sound like.
    with open(os.path.join(args.device, "..", "prompt-sounds.json"), "w") as f:
        json.dump(sources, f, indent=0, sort_keys=True)


if __name__ == "__main__":
    main()
