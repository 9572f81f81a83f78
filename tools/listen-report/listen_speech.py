"""What of each prompt's speech survives the device, heard in the simulator's recording: its
intelligibility (STOI) against the sound the disc maker gave (make-disc --sources), its
loudness as disc-check measured it, and the join ramps of the run that lasted long enough to
be heard as a thump (the device log's "ramp" lines)."""
import json
import os

import numpy as np

import listen_sound
import stoi
from disctools import heard, wav_samples

# In Taal et al. (2011) STOI's logistic mapping to the share of words understood, fitted to
# their Danish sentence test, passes 50 % near 0.55 and about 90 % near 0.7: a prompt below
# 0.7 is predicted to lose more than one word in ten, a loss a listener who has only the
# prompts cannot make up.
STOI_THRESHOLD = 0.7
RAMP_MS = 10          # the join ramp longer than this is marked (disc-check --edge-ms alike)
LEAD_S = 0.2          # the recording is searched from this long before the prompt's start
SEARCH_S = 1.5        # ... up to this long after it (queued sound, the filter's lead)


def load_sources(path):
    """make-disc --sources: "folder/id" -> the sound it was coded from."""
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    base = os.path.dirname(os.path.abspath(path))
    return {key: os.path.join(base, value["sound"]) for key, value in data.items()}


def source_key(on_disc):
    """"en-gb/upd005.m" -> "en-gb/upd005", as make-disc names a prompt."""
    return os.path.splitext(on_disc)[0]


def read_mono(path):
    rate, channels, values = wav_samples.read_wav(path)
    samples = np.frombuffer(values, dtype=np.float64)
    if channels > 1:
        samples = samples[:len(samples) - len(samples) % channels].reshape(-1, channels).mean(axis=1)
    return rate, samples


def prompt_stoi(source, recording, rate, at_s):
    """STOI of the prompt heard at about `at_s` seconds of the recording; None when the
    recording holds nothing from there or the source too little speech."""
    source_rate, clean = source
    clean = stoi.to_rate(clean, source_rate)
    start = max(0, int((at_s - LEAD_S) * rate))
    piece = stoi.to_rate(recording[start:start + int((LEAD_S + SEARCH_S) * rate) + int(len(clean) * rate / stoi.RATE)],
                         rate)
    if len(piece) == 0:
        return None
    heard = stoi.align(clean, piece, stoi.RATE, LEAD_S + SEARCH_S)
    try:
        return stoi.stoi(clean, heard, stoi.RATE)
    except stoi.TooShort:
        return None


def hear(result, run, sources, facts, layout, ramp_ms=RAMP_MS):
    """Adds to each prompt of the run its loudness and, given sources, its intelligibility;
    and the run's long join ramps to result.ramps."""
    levels = facts.get("prompt_sound") or {}
    cache = {}
    recording = None
    for p in result.prompts:
        on_disc = layout.on_disc(p["file"]) if p["file"] else None
        sound = levels.get(on_disc) or {}
        p["lufs"] = sound.get("loudness_lufs")
        p["stoi"] = None
        key = source_key(on_disc) if on_disc else None
        if key not in sources or not os.path.exists(run.wav):
            continue
        if key not in cache:
            if recording is None:
                recording = read_mono(run.wav)
            try:
                source = read_mono(sources[key])
            except wav_samples.WavError:
                cache[key] = None
                continue
            cache[key] = prompt_stoi(source, recording[1], recording[0], p["at_s"])
        p["stoi"] = cache[key]
    clock = heard.Clock(run.events)
    result.ramps = [{"t": e["t_ms"], "ms": e["ms"], "offset": e["offset"], "at_s": clock.heard_ms(e["t_ms"]) / 1000,
                     "join": ramp_join(result, e["t_ms"], e.get("into") == "silence")}
                    for e in run.events if e["event"] == "ramp" and e["ms"] > ramp_ms]
    result.ramp_ms = ramp_ms


JOIN_MS = 60  # a ramp this soon after a key press is its click's (written at once, heard later)


def ramp_join(result, t_ms, into_silence):
    """Which sounds meet at a ramp (the device log says whether silence follows): a key click's,
    the end of the prompt last started, or one prompt's end and the next one's start. A prompt
    is started (read) before the one before it has finished playing, so the one that meets the
    ramp is the last started before it."""
    started = [p for p in result.prompts if p["file"] and p["t"] <= t_ms]
    presses = [k["t"] for k in result.keys if k.get("click_ms") is not None]
    if any(0 <= t_ms - c <= JOIN_MS for c in presses):
        return "a key click"
    if not started:
        return "the start of the sound"
    if into_silence:
        return f"the end of {started[-1]['id']}"
    earlier = started[-2]["id"] if len(started) > 1 else "silence"
    # A click after the earlier prompt had played out was the last sound.
    if len(started) > 1 and any(started[-2]["t"] + started[-2]["seconds"] * 1000 < c < t_ms for c in presses):
        earlier = "a key click"
    return f"{earlier} into {started[-1]['id']}"


def by_language(results):
    """Per prompt language: {file: (mean STOI over the runs, lufs)} of the prompts measured."""
    scores = {}
    for result in results:
        for p in result.prompts:
            if p.get("stoi") is None:
                continue
            scores.setdefault(p["language"] or "", {}).setdefault(p["file"], [[], p.get("lufs")])[0].append(p["stoi"])
    return {language: {f: (sum(v) / len(v), lufs) for f, (v, lufs) in files.items()}
            for language, files in scores.items()}
