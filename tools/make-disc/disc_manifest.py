"""A make-disc manifest, read and checked before anything is written: every value of the type
it must have, the names the device takes, and every path inside the manifest's folder (what is
read) or the disc folder (what is written). A fault is told by its key, as in
"language[0].prompts.upd005.tail"."""
import json
import os
import tomllib

RUNS = ("firmware", "language", "erase", "serial-only")


class ManifestError(Exception):
    pass


def _kind(value):
    names = {str: "a string", bool: "true or false", int: "a number", float: "a number", dict: "a table",
             list: "a list"}
    return names.get(type(value), type(value).__name__)


def _join(where, key):
    return f"{where}.{key}" if where else key


def _wrong(where, wanted, value):
    shown = repr(value)
    shown = shown if len(shown) <= 60 else shown[:57] + "..."
    return ManifestError(f"{where or 'the manifest'} must be {wanted}, not {_kind(value)}: {shown}")


# Each check takes a value and its key, and raises ManifestError naming the key.
def string(value, where):
    if not isinstance(value, str):
        raise _wrong(where, "a string", value)


def seconds(value, where):
    if isinstance(value, bool) or not isinstance(value, (int, float)) or value < 0:
        raise _wrong(where, "a number of seconds, 0 or more", value)


def table(fields, required=()):
    """A table of these keys only: a misspelt key would otherwise be left out without a word."""
    def check(value, where):
        if not isinstance(value, dict):
            raise _wrong(where, "a table", value)
        for key in required:
            if key not in value:
                raise ManifestError(f"{_join(where, key)} is missing")
        for key, item in value.items():
            if key not in fields:
                raise ManifestError(f"{_join(where, key)}: no such key here (one of {', '.join(fields)})")
            fields[key](item, _join(where, key))
    return check


def named(check_item):
    """A table whose keys are names of the disc's files: prompt ids, text and link names."""
    def check(value, where):
        if not isinstance(value, dict):
            raise _wrong(where, "a table", value)
        for key, item in value.items():
            check_item(item, _join(where, key))
    return check


def blocks(check_item):
    def check(value, where):
        if not isinstance(value, list):
            raise _wrong(where, f"a list of tables ([[{where}]] blocks)", value)
        for n, item in enumerate(value):
            check_item(item, f"{where}[{n}]")
    return check


_PROMPT_TABLE = table({"text": string, "wav": string, "voice": string, "format": string, "tail": seconds})


def prompt(value, where):
    """A text, or a table of a text or a recording (wav)."""
    if isinstance(value, str):
        return
    if not isinstance(value, dict):
        raise _wrong(where, "a text or a table", value)
    _PROMPT_TABLE(value, where)
    if ("text" in value) == ("wav" in value):
        raise ManifestError(f"{where}: a prompt is a text or a wav, one of the two")


_PROMPTS = named(prompt)
_MESSAGE_SET = table({"version": string, "files": string, "texts": named(string), "links": named(string),
                      "prompts": _PROMPTS}, required=("version",))
_LANGUAGE = table({"folder": string, "voice": string, "name": string, "format": string, "prompts": _PROMPTS,
                   "message_set": _MESSAGE_SET}, required=("folder",))
_FIRMWARE = table({key: string for key in ("version", "boot_loader", "kernel", "root_image", "serial")})
_MANIFEST = table({"run": string, "prompt_language": string, "label": string, "format": string,
                   "firmware": _FIRMWARE, "language": blocks(_LANGUAGE),
                   "gener": table({"voice": string, "prompts": _PROMPTS})}, required=("run",))
# What each run needs of the firmware table.
_RUN_NEEDS = {"firmware": "version", "serial-only": "serial"}


def _no_key_twice(pairs):
    """A JSON table; a key given twice is refused, as TOML does (JSON would keep the last)."""
    found = {}
    for key, value in pairs:
        if key in found:
            raise ManifestError(f"{key!r} is given twice in one table")
        found[key] = value
    return found


def load(path):
    with open(path, "rb") as f:
        try:
            manifest = json.load(f, object_pairs_hook=_no_key_twice) if path.endswith(".json") else tomllib.load(f)
        except (ValueError, tomllib.TOMLDecodeError) as error:
            raise ManifestError(f"{path}: {error}") from None
    _MANIFEST(manifest, "")
    if manifest["run"] not in RUNS:
        raise ManifestError(f"run must be one of {', '.join(RUNS)}, not {manifest['run']!r}")
    needed = _RUN_NEEDS.get(manifest["run"])
    if needed and needed not in manifest.get("firmware", {}):
        raise ManifestError(f"firmware.{needed} is missing: a {manifest['run']} disc needs it")
    return manifest


def file_name(name, where):
    """The name, when it is one name in its folder: a value such as "../x" or "/x" would put
    the file elsewhere."""
    if name in ("", ".", "..") or "/" in name or "\0" in name:
        raise ManifestError(f"{where}: {name!r} is not a file name")
    return name


def language_folder(name, where):
    """The name, when the device takes it for a language folder (IsLanguageFolderName in
    src/update/config.cpp: five characters, '-' third); the device passes over any other."""
    if len(name) != 5 or name[2] != "-" or "/" in name or "\0" in name:
        raise ManifestError(f"{where}: {name!r} is not a language folder name (five characters, '-' third)")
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
