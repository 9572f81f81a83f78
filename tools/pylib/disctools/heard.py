"""Whether each prompt the device started was heard in a recording of what it played.

The measure is the RMS level of each 10 ms frame, the channels together: the frame's energy,
what the ear integrates. A frame's peak is set by a single sample, so the key click, a join
ramp's step or one crackle counts as loud as speech, and two sounds of the same peak but of
different weight look alike: a peak contour of a prompt's words matches poorly and a threshold
on peaks is met by a click alone.

A prompt is looked for where the device log places it in the recording: the simulated sound
device logs each sound it starts after an idle time ("dsp_play", with its place in the
recording: the idle time is not recorded). Sound queued ahead of a prompt delays it by up to a
second or so. Given the sound the prompt was made from, the prompt is heard where the loudness
contour of that sound matches the recording's (correlation MATCH or more); given only its
length, where a share of that length is louder than HEARD_DBFS. Prompts sound in the order the
device took them, so each is looked for after the one before it.

A recording the log does not place (a kernel's, whose log has no "dsp_play") runs from the
sound device's opening on its own clock: each prompt is then looked for from the one before it
up to UNPLACED_LATE_S after its device time, the first match taken.
"""
import math

from . import wav_samples

FRAME_MS = 10
FRAME = FRAME_MS / 1000        # seconds per level
MATCH = 0.75                   # correlation of loudness contours that counts as heard
CLICK_FRAMES = 5               # a source's first 50 ms, where the key click covers a digit typed
CONTOUR_FRAMES = 250           # a source's contour: its first 2.5 s
EARLY_S = 0.6                  # a placed prompt may sound this much before its place
LATE_S = 1.3                   # ... and this much after it (queued sound ahead of it)
NEARER = 0.1                   # of similar matches the nearer: correlation given up per second
UNPLACED_LATE_S = 8.0          # an unplaced recording keeps its own time
HEARD_DBFS = -40               # given only its length: frames louder than this are heard,
HEARD_SHARE = 0.25             # ... over this share of the prompt's length


def levels(path):
    """The RMS level of each frame of a WAV file, channels together, full scale 1.0."""
    rate, channels, samples = wav_samples.read_wav(path)
    step = max(1, int(rate * FRAME)) * channels
    return [math.sqrt(sum(x * x for x in samples[i:i + step]) / step) / 32768
            for i in range(0, len(samples) - step + 1, step)]


def dbfs(level):
    return 20 * math.log10(level) if level > 0 else -120.0


def contour(path):
    """What a prompt's source is known by in a recording: its loudness, its first 2.5 s but
    the first 50 ms."""
    return levels(path)[CLICK_FRAMES:CONTOUR_FRAMES]


def correlation(a, b):
    n = min(len(a), len(b))
    if n < 5:
        return 0.0
    a, b = a[:n], b[:n]
    ma, mb = sum(a) / n, sum(b) / n
    num = sum((x - ma) * (y - mb) for x, y in zip(a, b))
    den = math.sqrt(sum((x - ma) ** 2 for x in a) * sum((y - mb) ** 2 for y in b))
    return num / den if den else 0.0


def opened_ms(events):
    """When the program opened the sound device, in device time."""
    return next((e["t_ms"] for e in events if e["event"] == "dsp_open"), 0.0)


class Clock:
    """Places in the recording against the device's clock: each sound the device starts after
    an idle time is logged ("dsp_play") with its place in the recording. Without such lines
    the recording runs from the sound device's opening."""

    def __init__(self, events, placed=True):
        starts = [(e["t_ms"], e["heard_ms"]) for e in events if e["event"] == "dsp_play"] if placed else []
        self.placed = bool(starts)
        self.starts = starts or [(opened_ms(events), 0.0)]

    def device_ms(self, heard_ms):
        t, at = self.starts[0]
        for start, place in self.starts:
            if place > heard_ms:
                break
            t, at = start, place
        return t + heard_ms - at

    def heard_ms(self, device_ms):
        t, at = self.starts[0]
        for start, place in self.starts:
            if start > device_ms:
                break
            t, at = start, place
        return at + device_ms - t


def said(events):
    """The prompts the device started from a file."""
    return [e for e in events if e["event"] == "message" and e.get("file") != "missing"]


def find(prompts, recording, clock, contour_of):
    """For each prompt event: (event, frame it is heard at or None, best correlation or None
    when its source is not known). `recording` holds levels(); `contour_of(event)` gives the
    contour of the prompt's source, or None."""
    found, previous = [], 0
    for e in prompts:
        shape = contour_of(e)
        if shape is None:
            found.append((e, None, None))
            continue
        expected = int(clock.heard_ms(e["t_ms"]) / FRAME_MS)

        def score(at):
            return correlation(shape, recording[at + CLICK_FRAMES:at + CLICK_FRAMES + len(shape)])

        best, at = 0.0, None
        if clock.placed:
            first = max(0, expected - int(EARLY_S / FRAME), previous)
            scored = [(score(place), place) for place in range(first, expected + int(LATE_S / FRAME))]
            best, at = max(scored, key=lambda m: m[0] - NEARER * abs(m[1] - expected) * FRAME,
                           default=(0.0, None))
        else:
            for place in range(previous, max(previous, expected + int(UNPLACED_LATE_S / FRAME))):
                value = score(place)
                best = max(best, value)
                if value >= MATCH:
                    at = place
                    break
        if at is not None and best >= MATCH:
            previous = at + 1
            found.append((e, at, best))
        else:
            found.append((e, None, best))
    return found


def heard_by_length(recording_dbfs, first, seconds):
    """Given only its length: a prompt whose place in the recording (`first`, a frame of the
    levels in dBFS) and the second after it (queued sound comes later) are loud over a share
    of its length."""
    count = max(1, int(seconds / FRAME))
    window = recording_dbfs[max(0, first):max(0, first) + count + int(1 / FRAME)]
    return sum(1 for level in window if level > HEARD_DBFS) >= HEARD_SHARE * count
