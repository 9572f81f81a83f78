#!/usr/bin/env python3
"""After a demo run: a readable transcript of what the player said (from the device log's
message events and the words of demo/prompts.tsv), then checks that the recording has speech
where the log says a prompt started and that the device holds what the run should leave.

    demo_report.py firmware|languages OUT_DIR [--serial A,B,C]

OUT_DIR holds device/, device-log.jsonl, console.txt, demo.wav and prompt-sounds.json; the
transcript is also written to OUT_DIR/transcript.txt.
"""
import argparse
import json
import os
import subprocess
import sys

import demo_device  # (same folder; it finds the tools' package)
from disctools import device_layout, heard, wav_samples

def load_log(path):
    events = []
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line:
                events.append(json.loads(line))
    return events


def words_table():
    return {(i, folder): text for i, folder, text in demo_device.read_table()}


def folder_of(path):
    """/cdrom/en-gb/upd005.m -> en-gb; /cdrom/gener/000002.m -> gener."""
    on_disc = device_layout.get().on_disc(path)
    return on_disc.split("/")[0] if on_disc and "/" in on_disc else "?"


def is_number_word(message_id):
    return message_id.isdigit() and (int(message_id) < 100 or message_id.startswith("00"))


def transcript(events, words):
    lines = []
    numbers = None  # a run of number words, one phrase: [time, folder, [words], last time]

    def close_numbers():
        nonlocal numbers
        if numbers:
            lines.append(f"{numbers[0] / 1000:8.2f} s  {numbers[1]:<6} {'number':<7} "
                         + " ".join(numbers[2]))
        numbers = None

    flash_seen = set()
    for e in events:
        kind = e["event"]
        t = e["t_ms"]
        if kind == "message":
            if e["file"] == "missing":
                close_numbers()
                lines.append(f"{t / 1000:8.2f} s  {e['language']:<6} {e['id']:<7} (no file on the disc)")
                continue
            folder = folder_of(e["file"])
            text = words.get((e["id"], folder), "(not in the prompt table)")
            if is_number_word(e["id"]):
                if numbers is not None and t - numbers[3] > 1500:
                    close_numbers()  # typed digits, not one number
                if numbers is None:
                    numbers = [t, folder, [], t]
                numbers[3] = t
                numbers[2].append(text)
                continue
            close_numbers()
            extension = os.path.splitext(e["file"])[1]
            mark = "" if extension == ".m" else f"   [{extension[1:]}]"
            lines.append(f"{t / 1000:8.2f} s  {folder:<6} {e['id']:<7} {text}{mark}")
        elif kind == "pause":
            close_numbers()
            lines.append(f"{t / 1000:8.2f} s  (pause of {e['ms']} ms)")
        elif kind == "key" and not e.get("released"):
            close_numbers()
            name = e.get("key", f"scan code {e['byte']}")  # the keypad table's name
            lines.append(f"{t / 1000:8.2f} s  >> key {name} pressed")
        elif kind == "keypad_busy":
            close_numbers()
            lines.append(f"{t / 1000:8.2f} s  >> the keypad driver forbids flash writing for {e['ms']} ms")
        elif kind == "flash_write" and e["partition"] not in flash_seen:
            close_numbers()
            flash_seen.add(e["partition"])
            lines.append(f"{t / 1000:8.2f} s  >> writing {e['partition']}")
        elif kind == "mount" and e.get("result") == "ok":
            close_numbers()
            state = "read-only" if e.get("read_only") else "read-write"
            lines.append(f"{t / 1000:8.2f} s  >> root file system remounted {state}")
        elif kind == "refusal_sound":
            close_numbers()
            lines.append(f"{t / 1000:8.2f} s  >> the disc is refused: three low tones of the device's own")
        elif kind == "message_refused":
            close_numbers()
            lines.append(f"{t / 1000:8.2f} s  {'':<6} {e['id']:<7} (not played: the disc is refused)")
        elif kind == "exec":
            close_numbers()
            lines.append(f"{t / 1000:8.2f} s  >> hand-over: {' '.join(e['argv'])}")
    close_numbers()
    return lines


class Checks:
    def __init__(self):
        self.failed = 0

    def __call__(self, ok, what):
        print(f"  {'ok    ' if ok else 'FAILED'}  {what}")
        if not ok:
            self.failed += 1


def loudness(path):
    """The recording's loudness per frame (the heard-prompt check's measure)."""
    try:
        return heard.levels(path)
    except wav_samples.WavError as error:
        sys.exit(str(error))


def prompt_key(e):
    """A prompt as the disc builder's prompt-sounds.json names it: en-gb/upd005."""
    return f"{folder_of(e['file'])}/{e['id']}"


def contours_of(sounds):
    """The contour of each prompt's source, by its event, read once a prompt."""
    contours = {}

    def contour_of(e):
        key = prompt_key(e)
        if key not in sounds:
            return None
        if key not in contours:
            contours[key] = heard.contour(sounds[key]["sound"])
        return contours[key]
    return contour_of


def check_sound(out, events, sounds, check):
    """Listens to the recording: each prompt the log says was started must be found in it, where
    the log places it, by the loudness contour of the sound it was made from."""
    wav = os.path.join(out, "demo.wav")
    stat = subprocess.run(["sox", wav, "-n", "stat"], stderr=subprocess.PIPE, text=True).stderr
    for line in stat.splitlines():
        if line.split(":")[0].strip() in ("Length (seconds)", "RMS     amplitude", "Maximum amplitude"):
            print("  sox stat: " + " ".join(line.split()))
    levels = loudness(wav)
    loud = [level > 0.005 for level in levels]
    stretches = sum(1 for i, is_loud in enumerate(loud) if is_loud and (i == 0 or not loud[i - 1]))
    print(f"  {sum(loud) * heard.FRAME:.1f} s of the {len(levels) * heard.FRAME:.1f} s recording are sound, "
          f"in {stretches} stretches")
    clock = heard.Clock(events)
    started = heard.said(events)
    unheard, offsets = [], []
    for e, at, best in heard.find(started, levels, clock, contours_of(sounds)):
        if best is None:
            unheard.append(f"{e['id']} (not made by the disc builder)")
        elif at is None:
            unheard.append(f"{e['id']} at {e['t_ms'] / 1000:.2f} s (best match {best:.2f})")
        else:
            offsets.append(at * heard.FRAME - clock.heard_ms(e["t_ms"]) / 1000)
    check(started and not unheard,
          f"{len(offsets)} of the {len(started)} prompts started are heard in the recording "
          f"(loudness contour of their source, correlation {heard.MATCH} or more)"
          + (": not heard " + ", ".join(unheard) if unheard else ""))
    if offsets:
        print(f"  they sound {min(offsets):+.2f} s to {max(offsets):+.2f} s from their place in the recording "
              "(queued audio ahead of them delays them)")
    missing = [e["id"] for e in events if e["event"] == "message" and e["file"] == "missing"]
    check(not missing, "every prompt said has a file on the disc"
          + (": missing " + " ".join(missing) if missing else ""))


def read(path, binary=True):
    with open(path, "rb" if binary else "r") as f:
        return f.read()


def check_firmware(out, events, serial, check):
    device = os.path.join(out, "device")
    at = device_layout.get()
    cdrom = os.path.join(device, at.disc_folder)
    start, end = at.serial_offset, at.serial_offset + at.serial.size
    images = (at.disc["boot_loader_image"], at.disc["kernel_image"], at.disc["root_image"])
    for partition, path, image in zip(at.partitions, at.partition_paths, images):
        want = read(os.path.join(cdrom, image))
        have = read(os.path.join(device, path))[:len(want)]
        if partition == at.serial_partition:
            want, have = want[:start] + want[end:], have[:start] + have[end:]
        check(want == have, f"{partition} holds the disc's {image} ({len(read(os.path.join(cdrom, image)))} bytes)")
    record = at.serial.unpack(read(os.path.join(device, at.serial_partition_path))[start:end])
    check(record == tuple(serial), f"serial number in {at.serial_partition} bytes {start}..{end - 1}: "
          f"{record[0]} {record[1]} {record[2]}"
          + ("" if record == tuple(serial) else f", typed {serial}"))
    remounts = [e for e in events if e["event"] == "mount" and e.get("result") == "ok"]
    check(remounts and remounts[-1].get("read_only"), "root file system left read-only")
    said = [e["id"] for e in events if e["event"] == "message"]
    check("upd015" in said and "upd998" in said and "upd999" in said,
          "the downgrade question and both serial-number prompts were said")


def check_languages(out, events, check):
    device = os.path.join(out, "device")
    said = [e for e in events if e["event"] == "message"]
    confirm = next((e["t_ms"] for e in events if e["event"] == "key" and e["key"] == "confirm"), None)
    heard = [e["language"] for e in said if e["id"] == "upd011" and (confirm is None or e["t_ms"] < confirm)]
    chosen = heard[-1] if heard else None
    at = device_layout.get()
    installed = read(os.path.join(device, at.language_file), False).strip()
    check(chosen is not None and installed == chosen,
          f"installed language {installed}, the one heard last before the hash key: {chosen}")
    if chosen is None:
        return
    source = os.path.join(device, at.disc_folder, chosen, at.message_folder)
    message = os.path.join(device, at.message_folder)
    same = all(read(os.path.join(message, n)) == read(os.path.join(source, n))
               for n in sorted(os.listdir(source)) if n.startswith("msg") and not os.path.islink(os.path.join(source, n)))
    check(same, f"/message holds the message files of {chosen}")
    link = os.path.join(message, "msg000.m")
    check(os.path.islink(link) and os.readlink(link) == "msg001.m", "the linked message file is a link again")
    check(not os.path.exists(os.path.join(message, "msg009.m")), "the old message set is gone")
    manual = os.path.basename(at.manual_file)
    check(read(os.path.join(device, at.manual_file)) == read(os.path.join(source, manual)),
          "/manual.dat comes from the disc")


def check_refused(out, events, check):
    """The signed demo disc with one byte of its root image altered, on a device holding the key."""
    console = read(os.path.join(out, "console.txt"), False)
    check("Disque refuse: altered: /cdrom/kel/update.img" in console,
          "the console says the root image is not the one signed")
    tones = [e["t_ms"] for e in events if e["event"] == "refusal_sound"]
    check(bool(tones), "the refusal's three tones were played")
    check(not any(e["event"] == "flash_write" for e in events), "nothing was written to flash")
    check(bool(tones) and not any(e["event"] == "message" and e["t_ms"] > tones[0] for e in events),
          "nothing of the disc was played after the refusal")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kind", choices=["firmware", "languages", "refused"])
    parser.add_argument("out")
    parser.add_argument("--serial", default=None, help="the serial number the key script types: A,B,C")
    args = parser.parse_args()
    # The simulator logs a key byte after sending it, and the program may have answered within
    # that fraction of a millisecond: a key goes before what follows it that closely.
    events = sorted(load_log(os.path.join(args.out, "device-log.jsonl")),
                    key=lambda e: e["t_ms"] - (2 if e["event"] == "key" else 0))
    lines = transcript(events, words_table())
    with open(os.path.join(args.out, "transcript.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    print("=== what the player said (device time)")
    print("\n".join(lines))
    with open(os.path.join(args.out, "prompt-sounds.json")) as f:
        sounds = json.load(f)
    print("=== checks")
    check = Checks()
    check_sound(args.out, events, sounds, check)
    console = read(os.path.join(args.out, "console.txt"), False)
    check("kel1 started:" in console, "the device was handed over to its main application")
    if args.kind == "refused":
        check_refused(args.out, events, check)
    elif args.kind == "firmware":
        check_firmware(args.out, events, [int(x) for x in args.serial.split(",")], check)
    else:
        check("no error!" in console, "the message files were installed without error")
        check_languages(args.out, events, check)
    sys.exit(1 if check.failed else 0)


if __name__ == "__main__":
    main()
