"""A make-disc manifest, read and checked before anything is written: the names the device
takes, and every path inside the manifest's folder (what is read) or the disc folder (what is
written)."""
import json
import os
import tomllib

RUNS = ("firmware", "language", "erase", "serial-only")


class ManifestError(Exception):
    pass


def load(path):
    with open(path, "rb") as f:
        try:
            manifest = json.load(f) if path.endswith(".json") else tomllib.load(f)
        except (ValueError, tomllib.TOMLDecodeError) as error:
            raise ManifestError(f"{path}: {error}") from None
    if manifest.get("run") not in RUNS:
        raise ManifestError(f"run must be one of {', '.join(RUNS)}")
    return manifest


def file_name(name, where):
    """The name, when it is one name in its folder: a value such as "../x" or "/x" would put
    the file elsewhere."""
    if name in ("", ".", "..") or "/" in name or "\0" in name:
        raise ManifestError(f"{where}: {name!r} is not a file name")
    return name


def inside(folder, path):
    """Whether the path, its links followed, lies within the folder (its links followed too)."""
    if "\0" in folder or "\0" in path:
        return False
    real = os.path.realpath(folder)
    return os.path.commonpath([real, os.path.realpath(path)]) == real


def source(base, value, where):
    """The path of a file the manifest names, refused when it lies outside the manifest's
    folder: a manifest from elsewhere must not put any file of this machine on a disc."""
    path = os.path.join(base, value)
    if not inside(base, path):
        raise ManifestError(f"{where}: {value!r} is outside the manifest's folder {base}")
    if not os.path.exists(path):
        raise ManifestError(f"{where}: {value!r} not found")
    return path
