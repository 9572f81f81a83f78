"""What a run sounded like: prompt lengths, the recording's loudness, prompts heard, long
silences and their cause, key clicks."""
import array
import math
import os
from dataclasses import dataclass, field

from disctools import heard, wav_samples

FRAME_MS = heard.FRAME_MS                     # one loudness value per frame
SILENT_DBFS = -50                             # quieter than this is silence (peak, as shown)
LONG_SILENCE_MS = 2000
# The key click: about 23 ms of a square wave of 334 Hz whose fundamental is some 3300 in size.
CLICK_HZ = 22050 / 66
CLICK_FUNDAMENTAL = (2400, 4400)
CLICK_PURITY = 0.6            # share of the window's varying power in the fundamental
CLICK_WINDOW_MS = 15
CLICK_EARLY_MS = 100          # the recording's place on the device clock is this good
CLICK_SEARCH_MS = 1000


class PromptLengths:
    """Seconds of each prompt as the device plays it, as disc-check found them on the disc and
    device a run is made of: the file each id plays in a prompt language, and its length."""

    def __init__(self, facts, layout):
        self.layout = layout
        self.files = facts.get("prompt_files") or {}
        self.lengths = facts.get("prompt_seconds") or {}

    def of(self, language, message_id):
        path = (self.files.get(language) or {}).get(message_id)
        return self.lengths.get(path, 0.0) if path else 0.0

    def of_file(self, device_path):
        """A file the device log names ("/cdrom/en-gb/upd005.m")."""
        on_disc = self.layout.on_disc(device_path)
        return self.lengths.get(on_disc, 0.0) if on_disc is not None else 0.0


@dataclass
class Result:
    run: object
    start_ms: float = 0.0          # device time of the recording's first frame
    end_ms: float = 0.0
    levels: list = field(default_factory=list)   # dBFS per frame
    prompts: list = field(default_factory=list)  # dicts: t, id, language, file, seconds, heard
    silences: list = field(default_factory=list)  # dicts: start, end, cause
    keys: list = field(default_factory=list)     # dicts: t, code, name, click_ms
    flash: list = field(default_factory=list)    # device times of flash block writes
    problems: list = field(default_factory=list)
    partitions: list = field(default_factory=list)  # (name, new|old|refused, detail)
    handover: str = ""
    recording: str = ""            # the recording beside the page, relative to it
    ramps: list = field(default_factory=list)  # dicts: t, ms, offset, at_s (long join ramps)
    ramp_ms: float = 0.0           # how long a ramp is marked from


def read_left(path):
    """The left channel of the 44100 Hz stereo recording, and its rate."""
    try:
        rate, channels, values = wav_samples.read_wav(path)
    except wav_samples.WavError:
        return array.array("d"), 44100
    return values[0::channels], rate


def heard_levels(path):
    """The recording's loudness as the heard-prompt check measures it, in dBFS per frame."""
    try:
        return [heard.dbfs(level) for level in heard.levels(path)]
    except wav_samples.WavError:
        return []


def loudness(left, rate):
    """The peak level of each frame of the left channel, in dBFS: the page's loudness row and
    its silences."""
    step = rate * FRAME_MS // 1000
    levels = []
    for at in range(0, len(left) - step + 1, step):
        peak = max(max(left[at:at + step]), -min(left[at:at + step]))
        levels.append(20 * math.log10(peak / 32768) if peak else -120.0)
    return levels


def device_levels(levels, clock, start_ms, end_ms):
    """The recording's loudness laid on the device's clock; idle time is silent."""
    laid = [-120.0] * (int((end_ms - start_ms) / FRAME_MS) + 1)
    for index, level in enumerate(levels):
        at = int((clock.device_ms(index * FRAME_MS) - start_ms) / FRAME_MS)
        if 0 <= at < len(laid):
            laid[at] = max(laid[at], level)
    return laid


def is_click(piece, rate):
    """A window of the recording that is the click's square wave: strong and pure at its pitch."""
    n = len(piece)
    mean = sum(piece) / n
    varying = sum((v - mean) ** 2 for v in piece) / n
    if varying == 0:
        return False
    coefficient = 2 * math.cos(2 * math.pi * CLICK_HZ / rate)
    s1 = s2 = 0.0
    for v in piece:
        s1, s2 = (v - mean) + coefficient * s1 - s2, s1
    amplitude = 2 * math.sqrt(max(s1 * s1 + s2 * s2 - coefficient * s1 * s2, 0.0)) / n
    return (CLICK_FUNDAMENTAL[0] <= amplitude <= CLICK_FUNDAMENTAL[1]
            and amplitude * amplitude / 2 >= CLICK_PURITY * varying)


def click_after(left, rate, at, clock):
    """Milliseconds from `at` (device time) to the start of the next key click in the recording."""
    window = rate * CLICK_WINDOW_MS // 1000
    key = clock.heard_ms(at) * rate / 1000
    step = rate // 1000
    first = max(0, int(key - CLICK_EARLY_MS * rate / 1000))
    for start in range(first, min(len(left) - window, int(key) + rate * CLICK_SEARCH_MS // 1000), step):
        if is_click(left[start:start + window], rate):
            return clock.device_ms(start * 1000 / rate) - at
    return None


def silence_cause(result, start, end, events):
    """What the log says happened while nothing was heard."""
    inside = [e for e in events if start - 50 <= e["t_ms"] <= end]
    writes = [e for e in inside if e["event"] == "flash_write"]
    if writes:
        parts = sorted({e["partition"] for e in writes})
        return f"writing flash ({', '.join(parts)}: {len(writes)} blocks)"
    missing = [e["id"] for e in inside if e["event"] == "message" and e.get("file") == "missing"]
    if missing:
        return "missing prompt files: " + " ".join(missing)
    pauses = [e for e in inside if e["event"] == "pause"]
    if pauses:
        return f"pause of {pauses[0]['ms']} ms"
    if any(e["event"] == "keypad_busy" for e in inside):
        return "the keypad driver held the update back"
    if sum(e["gap_ms"] for e in inside if e["event"] == "dsp_underrun") >= (end - start) / 2:
        return "the sound device ran dry"
    keys = [e for e in events if e["event"] == "key" and not e.get("released") and start <= e["t_ms"] <= end + 100]
    said = [e for e in events if e["event"] == "message" and e["t_ms"] <= start]
    last = said[-1]["id"] if said else "nothing"
    if keys:
        return f"waiting for the user's key after {last}"
    if any(e["event"] in ("exec", "exit") for e in events if e["t_ms"] >= start):
        return f"the end of the run after {last}"
    return f"nothing said after {last}"


def analyse(run):
    result = Result(run)
    events = run.events
    opened = heard.opened_ms(events)
    left, rate = read_left(run.wav)
    clock = heard.Clock(events)
    levels = loudness(left, rate)
    recording = heard_levels(run.wav)
    result.start_ms = opened
    result.end_ms = max([clock.device_ms(len(levels) * FRAME_MS)] + [e["t_ms"] for e in events])
    result.levels = device_levels(levels, clock, opened, result.end_ms)
    for e in events:
        if e["event"] == "message":
            if e.get("file") == "missing":
                result.prompts.append({"t": e["t_ms"], "id": e["id"], "language": e["language"],
                                       "file": None, "seconds": 0.0, "heard": False,
                                       "at_s": clock.heard_ms(e["t_ms"]) / 1000})
                result.problems.append(f"{e['id']} ({e['language'] or 'no language'}): no file on the disc")
                continue
            seconds = run.lengths.of_file(e["file"])
            place = clock.heard_ms(e["t_ms"])
            is_heard = heard.heard_by_length(recording, int(place / FRAME_MS), seconds)
            result.prompts.append({"t": e["t_ms"], "id": e["id"], "language": e["language"],
                                   "file": e["file"], "seconds": seconds, "heard": is_heard,
                                   "at_s": place / 1000})
            if not is_heard:
                result.problems.append(f"{e['id']} from {e['file']}: not heard in the recording")
        elif e["event"] == "key" and not e.get("released"):
            click = click_after(left, rate, e["t_ms"], clock)
            result.keys.append({"t": e["t_ms"], "code": e["byte"], "name": e.get("key", e["byte"]),
                                "click_ms": click, "at_s": clock.heard_ms(e["t_ms"]) / 1000})
            if click is None:
                result.problems.append(f"key {e.get('key', e['byte'])} at {e['t_ms'] / 1000:.2f} s: no click heard")
        elif e["event"] == "flash_write":
            result.flash.append(e["t_ms"])
    run_start = None
    for index, level in enumerate(result.levels + [0.0]):
        if level < SILENT_DBFS and run_start is None:
            run_start = index
        elif level >= SILENT_DBFS and run_start is not None:
            if (index - run_start) * FRAME_MS > LONG_SILENCE_MS:
                start = result.start_ms + run_start * FRAME_MS
                end = result.start_ms + index * FRAME_MS
                result.silences.append({"start": start, "end": end,
                                        "cause": silence_cause(result, start, end, events)})
            run_start = None
    if run.timed_out:
        result.problems.append("the run did not end: stopped")
    elif run.status != 0:
        result.problems.append(f"the simulator ended with status {run.status}")
    if run.plan.installs:
        try:
            at = run.lengths.layout
            with open(os.path.join(run.folder, "device", at.language_file), "rb") as f:
                installed = f.read(at.read["language_file"]).decode("latin-1")
        except OSError:
            installed = "nothing"
        if installed != run.plan.installs:
            result.problems.append(f"{run.plan.installs} was chosen, but the device holds {installed}")
    if not any(e["event"] == "exec" for e in events):
        result.problems.append("the device was not handed over to its main application")
    return result
