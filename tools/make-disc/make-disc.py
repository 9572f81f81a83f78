#!/usr/bin/env python3
"""make-disc MANIFEST OUT_DIR [--iso FILE] [--device DEVICE_DIR] [--cache DIR] [--sources FILE] [--sign NAME.key]
          [--loudness LUFS]

Builds an update disc folder from a manifest (TOML, or the same structure as JSON; see
docs/disc-example.toml): firmware images and version, serial-number file, language folders
with their prompts and message sets. Each prompt is a recording (any WAV) or a text spoken by
espeak-ng as a placeholder voice, coded as ".m" by adpcm-encode or as MPEG in settings the
device plays correctly. The disc is then checked with disc-check; --iso writes an ISO 9660
image with Rock Ridge (the message folders hold symbolic links) through xorriso. --sign signs
the disc folder with disc-key before it is checked (NAME.pub beside the key is then given to
disc-check); the secret key itself never goes onto the disc. --loudness brings every prompt
to that integrated loudness (ITU-R BS.1770, measured by disc-check --measure) before it is
coded, as far as its true peak stays at or below -1 dBTP (what is left short is said).

Exit status: 0 the disc is built and passes disc-check, 1 it does not, 2 bad arguments or a
manifest that cannot be built.
"""
import argparse
import collections
import concurrent.futures
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

# The tools' one Python package, disctools: in tools/pylib beside the tool's own folder (the
# source tree and a build), or in share/talking-updater/python once installed (the tool in bin/).
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, next((folder for folder in (os.path.join(HERE, "..", "pylib"),
                                               os.path.join(HERE, "..", "share", "talking-updater", "python"))
                         if os.path.isdir(os.path.join(folder, "disctools"))), os.path.join(HERE, "..", "pylib")))
from disctools import device_layout  # noqa: E402  (the disc's layout, as the device's program reads it)
from disc_manifest import ManifestError, file_name, inside, language_folder, load, source  # noqa: E402

BAD_ARGUMENTS = 2
DISC_HAS_ERRORS = 1
SPEECH_RATE = 22050  # the rate of the device's own speech prompts
PROMPT_TAIL = 0.4    # seconds of silence after a prompt's words
# Every prompt is ramped in and out over this long: the device joins one prompt's output to
# the next with a ramp from the last sample played, and a prompt that starts or ends far from
# zero leaves it carrying a DC offset for up to 1.5 s (adpcm-encode --fade does the same).
FADE_MS = 5
# Raised cosine ("h"); the fade-out as a fade-in of the reversed sound, whose length sox
# does not know after "silence".
FADE = ["fade", "h", str(FADE_MS / 1000), "reverse", "fade", "h", str(FADE_MS / 1000), "reverse"]
COMMAND_SECONDS = 600  # the longest any encoder, checker or image writer may take
# A prompt raised to the target loudness keeps its true peak at or below this (EBU R128's
# limit): the device's resampling and mixing would clip the peaks above it.
PEAK_LIMIT_DBTP = -1.0

# Name: (extension, rate, channels, encoder command). Constant bit rate, MPEG-1 or MPEG-2
# rates only, and no encoder information frame: what the device's decoder plays whole.
FORMATS = {
    "adpcm": (".m", SPEECH_RATE, 1, None),
    "mp2": (".mp2", SPEECH_RATE, 1, ["twolame", "--quiet", "-m", "m", "-b", "48"]),
    "mp2-stereo": (".mp2", 44100, 2, ["twolame", "--quiet", "-m", "s", "-b", "128"]),
    "mp3": (".mp3", SPEECH_RATE, 1, ["lame", "--silent", "--cbr", "-t", "-m", "m", "-b", "32"]),
    "mp3-stereo": (".mp3", 44100, 2, ["lame", "--silent", "--cbr", "-t", "-m", "s", "-b", "128"]),
}


def run(args):
    try:
        result = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True, timeout=COMMAND_SECONDS)
    except subprocess.TimeoutExpired:
        raise ManifestError(f"{' '.join(args)} did not end within {COMMAND_SECONDS} s") from None
    if result.returncode != 0:
        raise ManifestError(f"{' '.join(args)} failed:\n{result.stdout}")
    return result.stdout


def find_tool(name, tools):
    for folder in ([tools] if tools else []) + [os.path.join(HERE, ".."), os.path.join(HERE, "..", "..", "build", "host", "tools")]:
        path = os.path.join(folder, name, name)
        if os.access(path, os.X_OK):
            return path
    # Installed, the tools lie side by side in one bin folder.
    beside = os.path.join(HERE, name)
    if os.access(beside, os.X_OK):
        return beside
    found = shutil.which(name)
    if not found:
        raise ManifestError(f"{name} not found: build it, or give --tools BUILD_DIR/tools")
    return found


class Prompt:
    """One prompt: a recording or a text, its voice and its format."""

    def __init__(self, entry, voice, form, base, where):
        if isinstance(entry, str):
            entry = {"text": entry}
        self.where = where
        self.text = entry.get("text")
        self.wav = source(base, entry["wav"], where + ".wav") if "wav" in entry else None
        self.voice = entry.get("voice", voice)
        self.form = entry.get("format", form)
        if self.form not in FORMATS:
            raise ManifestError(f"{where}: unknown format {self.form!r}: one of {', '.join(FORMATS)}")
        self.tail = float(entry.get("tail", PROMPT_TAIL))

    def key(self, stamp):
        source = self.text if self.wav is None else hashlib.sha1(open(self.wav, "rb").read()).hexdigest()
        recipe = f"{self.voice}\0{source}\0{self.form}\0{self.tail}\0{FADE_MS}\0{stamp}"
        return hashlib.sha1(recipe.encode()).hexdigest()[:20]


class Renderer:
    def __init__(self, encoder, cache, checker=None, loudness=None):
        self.encoder = encoder
        self.checker = checker
        self.loudness = loudness  # LUFS every prompt is brought to, or None
        self.short = set()        # (prompt, LUFS reached) where the peak limit held it back
        st = os.stat(encoder)
        # The target is part of every cached prompt's recipe.
        self.stamp = f"{st.st_size}:{st.st_mtime_ns}" + (f":{loudness}" if loudness is not None else "")
        self.cache = cache
        os.makedirs(cache, exist_ok=True)

    def measure(self, wav):
        return json.loads(run([self.checker, "--measure", wav]))

    def normalise(self, prompt, mono, tmp):
        """The sound at the target loudness, its true peak at most PEAK_LIMIT_DBTP; and the
        loudness reached (None for silence, which stays silent)."""
        level = self.measure(mono)
        if level["loudness_lufs"] is None:
            return mono, None
        gain = self.loudness - level["loudness_lufs"]
        if level["true_peak_dbtp"] is not None:
            gain = min(gain, PEAK_LIMIT_DBTP - level["true_peak_dbtp"])
        out = os.path.join(tmp, "level.wav")
        run(["sox", mono, out, "gain", f"{gain:.2f}"])
        return out, level["loudness_lufs"] + gain

    def render(self, prompt):
        """The coded prompt in the cache; beside it the sound it was coded from (.wav) and its
        length (.json)."""
        ext, rate, channels, encoder = FORMATS[prompt.form]
        target = os.path.join(self.cache, prompt.key(self.stamp) + ext)
        if all(os.path.exists(p) for p in (target, target + ".wav", target + ".json")):
            self.note_level(prompt, target)
            return target
        # Made beside the cache, so that each file enters it by a rename, whole, the length last.
        with tempfile.TemporaryDirectory(dir=self.cache) as tmp:
            mono = os.path.join(tmp, "mono.wav")
            if prompt.text is not None:
                raw = os.path.join(tmp, "raw.wav")
                # After "--", a text such as "-20 degrees" is words, not an option.
                run(["espeak-ng", "-v", prompt.voice, "-s", "150", "-w", raw, "--", prompt.text])
                # Headroom below full scale, the synthesiser's own silences replaced by ours.
                run(["sox", raw, "-r", str(SPEECH_RATE), "-c", "1", "-b", "16", mono, "gain", "-n", "-3",
                     "silence", "1", "0.01", "0.3%", "reverse", "silence", "1", "0.01", "0.3%", "reverse",
                     *FADE, "pad", "0.03", str(prompt.tail)])
            else:
                run(["sox", prompt.wav, "-r", str(SPEECH_RATE), "-c", "1", "-b", "16", mono, *FADE])
            reached = None
            if self.loudness is not None:
                levelled, reached = self.normalise(prompt, mono, tmp)
                os.replace(levelled, mono)
            seconds = float(run(["soxi", "-D", mono]).strip())
            out = os.path.join(tmp, "out" + ext)
            if encoder is None:
                run([self.encoder, mono, out])
            else:
                pcm = os.path.join(tmp, "in.wav")
                # A frame of silence after the sound: the encoder's delay would cut its faded end off.
                run(["sox", mono, "-r", str(rate), "-c", str(channels), pcm, "pad", "0", "1152s"])
                run(encoder + [pcm, out])
            with open(os.path.join(tmp, "length.json"), "w") as f:
                json.dump({"seconds": seconds, "loudness_lufs": reached}, f)
            os.replace(out, target)
            os.replace(mono, target + ".wav")
            os.replace(os.path.join(tmp, "length.json"), target + ".json")
        self.note_level(prompt, target)
        return target

    def note_level(self, prompt, target):
        """A prompt the peak limit kept short of the target, from its cached length file."""
        if self.loudness is None:
            return
        with open(target + ".json") as f:
            reached = json.load(f).get("loudness_lufs")
        if reached is not None and reached < self.loudness - 0.5:
            self.short.add((prompt.where, round(reached, 1)))


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)


def plan_prompts(manifest, base):
    """(folder on the disc, message id, Prompt) for every prompt of the manifest."""
    form = manifest.get("format", "adpcm")
    jobs = []

    def add(folder, message_id, entry, voice, prompt_form, where):
        file_name(message_id, where)
        jobs.append((folder, message_id, Prompt(entry, voice, prompt_form, base, where)))

    gener, generic = manifest.get("gener", {}), device_layout.get().disc["generic_prompt_folder"]
    for message_id, entry in gener.get("prompts", {}).items():
        add(generic, message_id, entry, gener.get("voice", "en"), form, f"gener.prompts.{message_id}")
    for n, language in enumerate(manifest.get("language", [])):
        folder, voice, where = language["folder"], language.get("voice", "en"), f"language[{n}]"
        folder_form = language.get("format", form)
        for message_id, entry in language.get("prompts", {}).items():
            add(folder, message_id, entry, voice, folder_form, f"{where}.prompts.{message_id}")
        if "name" in language:  # said in the menu from gener/, in the language's own voice
            add(generic, folder, language["name"], voice, "adpcm", f"{where}.name")
        message_set = language.get("message_set", {})
        for message_id, entry in message_set.get("prompts", {}).items():
            add(f"{folder}/{device_layout.get().disc['message_set']}", message_id, entry, voice, "adpcm", f"{where}.message_set.prompts.{message_id}")
    return jobs


# One step of the disc's layout: "text" writes `data` at `path` (relative to the disc),
# "copy" copies the file `data`, "tree" the folder `data`, "link" makes a link to `data`, and
# "folder" makes a folder. `where` is the manifest's key that asks for it.
Step = collections.namedtuple("Step", "kind path data where")


def plan_layout(manifest, base):
    """Everything but the prompts: control files, images, message sets."""
    runs = manifest["run"]
    firmware = manifest.get("firmware", {})
    disc = device_layout.get().disc
    steps = []
    if "prompt_language" in manifest:
        prompt_language = language_folder(manifest["prompt_language"], "prompt_language")
        steps.append(Step("text", disc["language_file"], prompt_language + "\n", "prompt_language"))
    if runs == "erase":
        steps.append(Step("text", disc["erase_file"], "erase\n", "run"))
    if runs == "serial-only":
        steps.append(Step("text", disc["serial_only_file"], firmware["serial"] + "\n", "firmware.serial"))
    if runs == "firmware":
        steps.append(Step("text", disc["version_file"], firmware["version"] + "\n", "firmware.version"))
        for key in ("boot_loader", "kernel", "root_image"):
            if key in firmware:
                where = f"firmware.{key}"
                steps.append(Step("copy", disc[f"{key}_image" if key != "root_image" else key],
                                  source(base, firmware[key], where), where))
        if "serial" in firmware:
            steps.append(Step("text", disc["serial_file"], firmware["serial"] + "\n", "firmware.serial"))
    for n, language in enumerate(manifest.get("language", [])):
        where = f"language[{n}]"
        folder = language_folder(language["folder"], f"{where}.folder")
        steps.append(Step("folder", folder, None, f"{where}.folder"))
        message_set = language.get("message_set")
        if message_set is None:
            continue
        where, message = f"{where}.message_set", f"{folder}/{disc['message_set']}"
        if "files" in message_set:
            steps.append(Step("tree", message, source(base, message_set["files"], f"{where}.files"), f"{where}.files"))
        steps.append(Step("text", f"{folder}/{disc['message_set_version']}", message_set["version"] + "\n",
                          f"{where}.version"))
        for name, text in message_set.get("texts", {}).items():
            steps.append(Step("text", f"{message}/{file_name(name, f'{where}.texts')}", text, f"{where}.texts.{name}"))
        for name, target in message_set.get("links", {}).items():
            steps.append(Step("link", f"{message}/{file_name(name, f'{where}.links')}", target, f"{where}.links.{name}"))
    return steps


def message_id_of(path):
    """A prompt file's path without its extension: the device plays one file of an id."""
    stem, extension = os.path.splitext(path)
    return stem if extension[1:] in device_layout.get().prompt_extensions else path  # "mp3", without its dot


def check_plan(disc, steps, prompts):
    """Every file the plan writes, and every link it makes, stays in the disc folder; no file,
    prompt or language folder is given twice, where the last would silently win."""
    paths = [(step.path, step.where) for step in steps]
    paths += [(os.path.join(step.path, "..", step.data), step.where) for step in steps if step.kind == "link"]
    paths += [(os.path.join(folder, message_id), prompt.where) for folder, message_id, prompt in prompts]
    for path, where in paths:
        if not inside(disc, os.path.join(disc, path)):
            raise ManifestError(f"{where}: {path!r} leads out of the disc folder")
    given = {}
    places = [(message_id_of(step.path), step.where) for step in steps if step.kind != "tree"]
    # A message-set folder's version.dat is replaced by the manifest's version, which it requires.
    places += [(message_id_of(os.path.join(step.path, name)), step.where)
               for step in steps if step.kind == "tree" for name in os.listdir(step.data)
               if name != os.path.basename(device_layout.get().disc["message_set_version"])]
    places += [(f"{folder}/{message_id}", prompt.where) for folder, message_id, prompt in prompts]
    for path, where in places:
        if path in given:
            raise ManifestError(f"{where}: {path!r} is given twice (also by {given[path]})")
        given[path] = where


def espeak_voices():
    """The voice names espeak-ng takes (languages, voice names and files), and its variants."""
    voices, variants = set(), set()
    for option, names in (("--voices", voices), ("--voices=variant", variants)):
        for line in run(["espeak-ng", option]).splitlines()[1:]:
            fields = line.split()  # priority, language, age/gender, voice name, file, other languages
            if len(fields) >= 5:
                names.update(name.lower() for name in (fields[1], fields[3], fields[4], os.path.basename(fields[4])))
                names.update(re.findall(r"\((\S+) \d+\)", line.lower()))
    return voices, variants


def check_voices(prompts):
    """Every spoken prompt's voice is one espeak-ng has: it falls back to another without a word."""
    spoken = [prompt for _, _, prompt in prompts if prompt.text is not None]
    if not spoken:
        return
    voices, variants = espeak_voices()
    for prompt in spoken:
        voice, _, variant = prompt.voice.lower().partition("+")
        if voice not in voices or (variant and variant not in variants):
            raise ManifestError(f"{prompt.where}: espeak-ng has no voice {prompt.voice!r}")


def is_message_file(name):
    """Whether the device installs this name of a set as a message file: the mark after an id
    of one of the lengths disc-check --layout found the program's own rule to take."""
    disc = device_layout.get().disc
    mark = disc["message_file_mark"]
    return any(name[length:length + len(mark)] == mark for length in disc["message_file_id_lengths"])


def check_message_sets(steps, prompts):
    """Every message set holds a message file: the device's set is replaced by the disc's, and
    one with none would leave it without a voice. Refused before anything is written."""
    names = {}
    for folder, message_id, prompt in prompts:
        names.setdefault(folder, set()).add(message_id + FORMATS[prompt.form][0])
    for step in steps:
        if step.kind == "tree":
            names.setdefault(step.path, set()).update(os.listdir(step.data))
        elif step.kind in ("text", "link"):
            names.setdefault(os.path.dirname(step.path), set()).add(os.path.basename(step.path))
    for step in steps:
        folder = os.path.dirname(step.path)
        if step.path.endswith("/" + device_layout.get().disc["message_set_version"]) and not any(map(is_message_file, names[folder])):
            disc = device_layout.get().disc
            lengths = " or ".join(str(length) for length in disc["message_file_id_lengths"])
            raise ManifestError(f"{folder}: the message set holds no message file (an id of {lengths} "
                                f"characters, then \"{disc['message_file_mark']}\"): installed, it would leave "
                                "the device without a voice")


def lay_out(steps, disc):
    for step in steps:
        path = os.path.join(disc, step.path)
        if step.kind == "text":
            write(path, step.data)
        elif step.kind == "copy":
            os.makedirs(os.path.dirname(path), exist_ok=True)
            shutil.copyfile(step.data, path)
        elif step.kind == "tree":
            shutil.copytree(step.data, path, symlinks=True, dirs_exist_ok=True)
        elif step.kind == "link":
            os.symlink(step.data, path)
        else:
            os.makedirs(path, exist_ok=True)


def build(steps, prompts, disc, renderer):
    lay_out(steps, disc)
    sources = {}
    # Prompts of the same words, voice and format are rendered once, whatever their number:
    # two workers never make the same cache files at the same time.
    places = {}
    for folder, message_id, prompt in prompts:
        places.setdefault(prompt.key(renderer.stamp), (prompt, []))[1].append((folder, message_id))
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        futures = {pool.submit(renderer.render, prompt): where for prompt, where in places.values()}
        for future in concurrent.futures.as_completed(futures):
            cached = future.result()
            with open(cached + ".json") as f:
                seconds = json.load(f)["seconds"]
            for folder, message_id in futures[future]:
                destination = os.path.join(disc, folder, message_id + os.path.splitext(cached)[1])
                os.makedirs(os.path.dirname(destination), exist_ok=True)
                shutil.copyfile(cached, destination)
                sources[f"{folder}/{message_id}"] = {"seconds": seconds, "sound": os.path.abspath(cached + ".wav")}
    return sources


def keep_sources(path, sources):
    """The sources file, and beside it (FILE-sounds/) a copy of each sound: the cache, a
    temporary folder without --cache, may be gone when the listening report reads them."""
    folder = os.path.splitext(path)[0] + "-sounds"
    shutil.rmtree(folder, ignore_errors=True)
    for key, entry in sources.items():
        copy = os.path.join(folder, key + ".wav")
        os.makedirs(os.path.dirname(copy), exist_ok=True)
        shutil.copyfile(entry["sound"], copy)
        entry["sound"] = copy
    write(path, json.dumps(sources, indent=0, sort_keys=True))


def write_iso(disc, iso, label):
    """Written under another name beside it and renamed once whole: a run that fails or is
    stopped halfway leaves no file that looks like the image."""
    partial = os.path.join(os.path.dirname(os.path.abspath(iso)), f".{os.path.basename(iso)}.{os.getpid()}.part")
    try:
        # Rock Ridge (-r) keeps the symbolic links and long names; permissions made readable.
        run(["xorriso", "-as", "mkisofs", "-r", "-V", label, "-o", partial, disc])
        os.replace(partial, iso)
    finally:
        if os.path.exists(partial):
            os.remove(partial)


def stop(signal_number, _frame):
    """A termination signal ends the run as an error does: the command under way is ended and
    what was half made is removed."""
    sys.exit(128 + signal_number)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("manifest")
    parser.add_argument("out_dir")
    parser.add_argument("--iso", help="also write an ISO 9660 image with Rock Ridge")
    parser.add_argument("--device", help="a device folder (updater-sim's layout) for disc-check")
    parser.add_argument("--cache", help="keep coded prompts here between runs")
    parser.add_argument("--sources", help="write what each prompt was coded from (JSON)")
    parser.add_argument("--tools", help="the folder of adpcm-encode/ and disc-check/ (a build's tools/)")
    parser.add_argument("--sign", metavar="NAME.key", help="sign the disc with this secret key (disc-key new)")
    parser.add_argument("--loudness", metavar="LUFS", type=float,
                        help="bring every prompt to this integrated loudness before coding (e.g. -20)")
    args = parser.parse_args()
    if args.loudness is not None and not -70 < args.loudness < 0:
        parser.error("--loudness: a loudness in LUFS between -70 and 0, such as -20")
    if args.sign and not os.path.isfile(args.sign):
        parser.error(f"--sign: {args.sign} is not a key file")
    if args.sign and inside(os.path.abspath(args.out_dir), os.path.abspath(args.sign)):
        parser.error("--sign: the secret key must not lie in the disc folder")
    for signal_number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signal_number, stop)
    if os.path.exists(args.out_dir) and os.listdir(args.out_dir):
        parser.error(f"{args.out_dir} is not empty")
    try:
        manifest = load(args.manifest)
        base = os.path.dirname(os.path.abspath(args.manifest))
        encoder, checker = find_tool("adpcm-encode", args.tools), find_tool("disc-check", args.tools)
        device_layout.use(checker)
        prompts, steps = plan_prompts(manifest, base), plan_layout(manifest, base)
        check_plan(args.out_dir, steps, prompts)
        check_message_sets(steps, prompts)
        check_voices(prompts)
        signer = find_tool("disc-key", args.tools) if args.sign else None
        with tempfile.TemporaryDirectory() as tmp:
            renderer = Renderer(encoder, args.cache or tmp, checker, args.loudness)
            os.makedirs(args.out_dir, exist_ok=True)
            sources = build(steps, prompts, args.out_dir, renderer)
            for where, reached in sorted(renderer.short):
                print(f"make-disc: {where}: {reached:.1f} LUFS, short of {args.loudness:g}: its true "
                      f"peak would pass {PEAK_LIMIT_DBTP:g} dBTP", file=sys.stderr)
            if args.sources:
                keep_sources(os.path.abspath(args.sources), sources)
        if signer:
            run([signer, "sign", args.sign, args.out_dir])
    except (ManifestError, OSError, device_layout.LayoutError) as error:
        print(f"make-disc: {error}", file=sys.stderr)
        return BAD_ARGUMENTS
    check = [checker, args.out_dir] + (["--device", args.device] if args.device else [])
    public_key = os.path.splitext(args.sign)[0] + ".pub" if args.sign else ""
    if public_key and os.path.isfile(public_key):
        check += ["--key", public_key]
    try:
        status = subprocess.run(check, stdin=subprocess.DEVNULL, timeout=COMMAND_SECONDS).returncode
    except subprocess.TimeoutExpired:
        print(f"make-disc: disc-check did not end within {COMMAND_SECONDS} s", file=sys.stderr)
        return DISC_HAS_ERRORS
    if status != 0:
        print(f"make-disc: {args.out_dir} does not pass disc-check; no image written", file=sys.stderr)
        return DISC_HAS_ERRORS
    if args.iso:
        try:
            write_iso(args.out_dir, args.iso, manifest.get("label", "UPDATE"))
        except ManifestError as error:
            print(f"make-disc: {error}", file=sys.stderr)
            return DISC_HAS_ERRORS
        print(f"make-disc: {args.iso} written")
    return 0


if __name__ == "__main__":
    sys.exit(main())
