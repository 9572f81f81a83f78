"""What a run did to its device: each partition written anew, left old, or refused (its files
compared block by block before and after, streamed), the serial number before and after, and
how the device was handed over."""
import hashlib
import os
from dataclasses import dataclass, field

from disctools import device_folder

SETTINGS = b"settings of the main application "   # in flh3 before a run, so that an erase shows
CHUNK = 1 << 20


def block_digests(path):
    block_bytes = device_folder.layout().block
    digests = []
    try:
        with open(path, "rb") as f:
            while True:
                block = f.read(block_bytes)
                if not block:
                    break
                digests.append(hashlib.blake2b(block, digest_size=16).digest())
    except OSError:
        return None
    return digests


@dataclass
class State:
    partitions: dict = field(default_factory=dict)   # name: digests of its blocks, or None
    serial: tuple = None

    @classmethod
    def of(cls, device):
        at = device_folder.layout()
        return cls({name: block_digests(os.path.join(device, path))
                    for name, path in zip(at.partitions, at.partition_paths)},
                   device_folder.read_serial(device))


def store_settings(device):
    at = device_folder.layout()
    path = os.path.join(device, at.partition_paths[-1])   # the settings partition
    if os.path.getsize(path) >= at.block:
        with open(path, "r+b") as f:
            f.write((SETTINGS * (at.block // len(SETTINGS)))[:at.block])


def erased(path):
    with open(path, "rb") as f:
        while True:
            piece = f.read(CHUNK)
            if not piece:
                return True
            if piece.count(0xFF) != len(piece):
                return False


def holds_image(partition, image, serial_kept):
    """Whether the partition starts with the image's bytes (the serial record in flh0 apart)."""
    at = 0
    with open(partition, "rb") as part, open(image, "rb") as img:
        while True:
            want = img.read(CHUNK)
            if not want:
                return True
            have = part.read(len(want))
            if serial_kept:
                offset, size = device_folder.layout().serial_offset, device_folder.layout().serial.size
                low, high = max(offset - at, 0), offset + size - at
                if high > 0 and low < len(want):
                    want = want[:low] + have[low:high] + want[high:]
            if have != want:
                return False
            at += len(want)


def written(run, disc):
    """Per partition: (name, verdict, detail), the verdict new, old or refused; and problems."""
    device = os.path.join(run.folder, "device")
    at = device_folder.layout()
    rows, problems = [], []
    for index, (name, partition) in enumerate(zip(at.partitions, at.partition_paths)):
        before, after = run.before.partitions.get(name), run.after.partitions.get(name)
        if before is None or after is None:
            rows.append((name, "unreadable", "the partition file could not be read"))
            problems.append(f"{name}: the partition file could not be read")
            continue
        changed = sum(1 for a, b in zip(before, after) if a != b) + abs(len(before) - len(after))
        image = disc.image_for(index)
        path = os.path.join(device, partition)
        if changed:
            detail = f"{changed} of {len(after)} blocks changed"
            if partition == at.partition_paths[-1] and erased(path):
                detail += ": erased"
            elif image is not None:
                source = os.path.join(device, at.disc_folder, image["path"])
                if holds_image(path, source, name == at.serial_partition):
                    detail += f": the disc's {image['path']}"
                else:
                    detail += f": not the disc's {image['path']}"
                    problems.append(f"{name}: written, but it does not hold the disc's {image['path']}")
            rows.append((name, "new", detail))
            if name not in run.plan.writes:
                problems.append(f"{name}: written, though this run should leave it")
        elif name in run.plan.writes:
            why = f"the disc's {image['path']} ({image['bytes']} bytes) was not written" if image else "not written"
            rows.append((name, "refused", why))
            problems.append(f"{name}: {why}")
        else:
            rows.append((name, "old", f"{len(after)} blocks as before"))
    return rows, problems


def serial_text(record):
    return "none (flh0 too short)" if record is None else \
        "erased" if record == (-1, -1, -1) else "-".join(str(n) for n in record)


def handed_over(run):
    """How the run ended: kel1 started with its arguments (as its console line says), or the
    exit status."""
    starts = device_folder.starts_of_kel1(run.console)
    if starts:
        return "kel1 started with " + "; ".join(f"arguments “{a}”" if a else "no arguments" for a in starts)
    exits = [e for e in run.events if e.get("event") == "exit"]
    if exits:
        return f"the program ended with status {exits[-1].get('status')}; kel1 was not started"
    if run.timed_out:
        return "the run did not end: stopped"
    return f"the simulator ended with status {run.status}; kel1 was not started"
