"""A simulated device folder as updater-sim reads it: its layout (device_layout, the program's
own), written and read back.

    dev/flh0..flh3    the flash partitions, fixed-size files of flash blocks, erased (0xFF)
    flh0              holds the serial record: three 32-bit numbers
    kel/version.dat   the installed firmware version
    kel/kel1          the main application's stand-in: says on the console how it was started
    message/version.dat, language.dat   the installed message set and language
    cdrom/            the update disc
"""
import os
import re
from dataclasses import dataclass, field

from . import device_layout, disc_copy

SERIAL_MAX = 2 ** 31 - 1
STARTED = "kel1 started:"      # the stand-in's console line, its arguments after it
# Says its start on the console only: at the hand-over the device's root file system is
# read-only, so nothing can be written beside it.
KEL1 = f"""#!/bin/sh
# Stand-in for the device's main application: shows how the update handed the device over.
echo "{STARTED}$*"
"""
ERASE_CHUNK_BLOCKS = 16       # partitions are written in pieces: a large one never sits in memory


def layout():
    return device_layout.get()


def messages_version_max():
    """The largest message-set version the device reads whole."""
    return 10 ** layout().read["message_version_file"] - 1


class DeviceError(ValueError):
    """A value the device folder cannot be made from."""


@dataclass
class Device:
    partitions: tuple = field(default_factory=lambda: layout().usual_blocks)  # blocks of flh0..flh3
    version: str = "0.0.0"
    messages_version: int = 0
    language: str = "en-gb"
    serial: tuple = None                 # (a, b, c), or None: the record stays erased


def parse_partitions(text):
    parts = text.split(",")
    if len(parts) != len(layout().partitions) or not all(re.fullmatch(r"[0-9]+", p) for p in parts):
        raise DeviceError(f"--partitions {text!r}: want four block counts, as 4,32,256,2")
    blocks = tuple(int(p) for p in parts)
    if blocks[0] < 1:
        raise DeviceError(f"--partitions {text!r}: flh0 holds the serial record, it needs a block")
    return blocks


def parse_version(text):
    if not re.fullmatch(r"[0-9]{1,9}\.[0-9]{1,9}\.[0-9]{1,9}", text):
        raise DeviceError(f"--version {text!r}: want X.Y.Z, three numbers")
    return text


def parse_messages_version(text):
    if not re.fullmatch(rf"[0-9]{{1,{layout().read['message_version_file']}}}", text):
        raise DeviceError(f"--messages-version {text!r}: want a number from 0 to {messages_version_max()}")
    return int(text)


def parse_language(text):
    # The form of a language folder on the disc: five characters, '-' third.
    if len(text) != 5 or text[2] != "-" or "/" in text or not text.isprintable():
        raise DeviceError(f"--language {text!r}: want a language folder's name, as en-gb")
    return text


def parse_serial(text):
    parts = text.split("-")
    if len(parts) != 3 or not all(re.fullmatch(r"[0-9]{1,10}", p) for p in parts) \
            or any(int(p) > SERIAL_MAX for p in parts):
        raise DeviceError(f"--serial {text!r}: want three numbers A-B-C, each at most {SERIAL_MAX}")
    return tuple(int(p) for p in parts)


def write_text(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="latin-1") as f:
        f.write(text)


def write_partition(path, blocks, serial=None):
    block = layout().block
    with open(path, "wb") as f:
        left = blocks * block
        chunk = b"\xff" * (ERASE_CHUNK_BLOCKS * block)
        while left:
            f.write(chunk[:min(left, len(chunk))])
            left -= min(left, len(chunk))
        if serial is not None:
            f.seek(layout().serial_offset)
            f.write(layout().serial.pack(*serial))


def make(folder, device, disc=None):
    """Writes the device folder (which must not hold a device yet); the disc, when given, is
    copied into cdrom/ (files linked where the file system allows)."""
    if os.path.exists(os.path.join(folder, os.path.dirname(layout().partition_paths[0]))):
        raise DeviceError(f"{folder} already holds a device")
    at = layout()
    for path, name, blocks in zip(at.partition_paths, at.partitions, device.partitions):
        os.makedirs(os.path.dirname(os.path.join(folder, path)), exist_ok=True)
        write_partition(os.path.join(folder, path), blocks,
                        device.serial if name == at.serial_partition else None)
    kel1 = os.path.join(folder, at.main_application)
    write_text(kel1, KEL1)
    os.chmod(kel1, 0o755)
    write_text(os.path.join(folder, at.firmware_version_file), device.version + "\n")
    digits = at.read["message_version_file"]
    write_text(os.path.join(folder, at.message_version_file), f"{device.messages_version:0{digits}d}\n")
    write_text(os.path.join(folder, at.language_file), device.language + "\n")
    cdrom = os.path.join(folder, at.disc_folder)
    if disc is None:
        os.makedirs(cdrom)
    else:
        disc_copy.copy(disc, cdrom)


def read_serial(folder):
    """The serial record of flh0, or None when the partition is too short to hold one."""
    at = layout()
    try:
        with open(os.path.join(folder, at.serial_partition_path), "rb") as f:
            f.seek(at.serial_offset)
            record = f.read(at.serial.size)
    except OSError:
        return None
    return at.serial.unpack(record) if len(record) == at.serial.size else None


def read_text(folder, name, size):
    try:
        with open(os.path.join(folder, name), "rb") as f:
            return f.read(size).decode("latin-1").strip()
    except OSError:
        return None


def read(folder):
    """The device a folder holds, as make() would write it (what cannot be read keeps its default)."""
    at = layout()
    blocks = []
    for path in at.partition_paths:
        try:
            blocks.append(os.path.getsize(os.path.join(folder, path)) // at.block)
        except OSError:
            raise DeviceError(f"{folder}: no {path}: not a device folder") from None
    device = Device(partitions=tuple(blocks), serial=read_serial(folder))
    version = read_text(folder, at.firmware_version_file, at.read["version_file"])
    if version is not None:
        device.version = version
    messages = read_text(folder, at.message_version_file, at.read["message_version_file"])
    if messages is not None and messages.isdigit():
        device.messages_version = int(messages)
    language = read_text(folder, at.language_file, at.read["language_file"])
    if language is not None:
        device.language = language
    return device


def starts_of_kel1(console):
    """The arguments of every start of kel1 a run's console shows, one string each."""
    return [line[len(STARTED):] for line in console.splitlines() if line.startswith(STARTED)]
