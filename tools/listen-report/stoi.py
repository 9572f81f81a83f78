"""Short-time objective intelligibility (STOI) of a degraded speech signal against its clean
source, as Taal, Hendriks, Heusdens and Jensen describe it ("An algorithm for intelligibility
prediction of time-frequency weighted noisy speech", IEEE Trans. Audio, Speech and Language
Processing 19(7), 2011):

- both signals at 10 kHz; frames of 256 samples (Hann window, half overlapping) in which the
  clean signal is more than 40 dB below its loudest frame are dropped from both;
- a 512-point DFT of each frame, grouped into 15 one-third octave bands from 150 Hz (centre)
  upwards: each band's envelope is the root of its bins' power;
- short-time segments of 30 frames (384 ms) of each band's envelope; the degraded segment is
  scaled to the clean one's energy and clipped where it exceeds it by more than the
  signal-to-distortion bound of -15 dB;
- the intelligibility is the mean, over every band and segment, of the correlation between
  the clean and the clipped degraded envelopes: near 1 for the clean speech itself, falling as
  less of it survives.
"""
import math

import numpy as np
from scipy import signal

RATE = 10000
FRAME = 256
FFT = 512
BANDS = 15
LOWEST_CENTRE_HZ = 150.0
SEGMENT = 30
BETA_DB = -15.0
DYNAMIC_RANGE_DB = 40.0


class TooShort(Exception):
    """Less than one 384 ms segment of speech is left once silent frames are dropped."""


def to_rate(values, rate):
    values = np.asarray(values, dtype=np.float64)
    if rate == RATE:
        return values
    g = math.gcd(int(rate), RATE)
    return signal.resample_poly(values, RATE // g, int(rate) // g)


def _window():
    # Hann of FRAME points without its zero ends.
    return np.hanning(FRAME + 2)[1:-1]


def _frames(x):
    hop = FRAME // 2
    count = max(0, (len(x) - FRAME) // hop + 1)
    return np.stack([x[i * hop:i * hop + FRAME] for i in range(count)]) if count else np.zeros((0, FRAME))


def _overlap_add(frames, length):
    hop = FRAME // 2
    out = np.zeros(max(length, (len(frames) - 1) * hop + FRAME if len(frames) else 0))
    for i, f in enumerate(frames):
        out[i * hop:i * hop + FRAME] += f
    return out


def drop_silent_frames(clean, degraded):
    """Both signals without the frames where the clean one is silent (40 dB below its peak)."""
    w = _window()
    x, y = _frames(clean) * w, _frames(degraded) * w
    n = min(len(x), len(y))
    x, y = x[:n], y[:n]
    energy = 20 * np.log10(np.linalg.norm(x, axis=1) + np.finfo(float).eps)
    keep = energy > energy.max() - DYNAMIC_RANGE_DB if n else np.zeros(0, bool)
    return _overlap_add(x[keep], 0), _overlap_add(y[keep], 0)


def _band_matrix():
    frequencies = np.arange(FFT // 2 + 1) * RATE / FFT
    centres = LOWEST_CENTRE_HZ * 2.0 ** (np.arange(BANDS) / 3)
    low, high = centres * 2 ** (-1 / 6), centres * 2 ** (1 / 6)
    return np.array([(frequencies >= lo) & (frequencies < hi) for lo, hi in zip(low, high)], float)


def _envelopes(x):
    spectrum = np.fft.rfft(_frames(x) * _window(), n=FFT, axis=1)
    return np.sqrt(_band_matrix() @ (np.abs(spectrum) ** 2).T)  # bands x frames


def stoi(clean, degraded, rate):
    """The intelligibility (about 0 to 1) of `degraded` against `clean`, both at `rate`, in time
    with each other (the same sample is the same moment)."""
    x, y = to_rate(clean, rate), to_rate(degraded, rate)
    n = min(len(x), len(y))
    x, y = drop_silent_frames(x[:n], y[:n])
    X, Y = _envelopes(x), _envelopes(y)
    if X.shape[1] < SEGMENT:
        raise TooShort(f"{X.shape[1]} frames of speech, fewer than one segment of {SEGMENT}")
    bound = 1 + 10 ** (-BETA_DB / 20)
    eps = np.finfo(float).eps
    scores = []
    for m in range(SEGMENT, X.shape[1] + 1):
        xs, ys = X[:, m - SEGMENT:m], Y[:, m - SEGMENT:m]
        alpha = np.linalg.norm(xs, axis=1, keepdims=True) / (np.linalg.norm(ys, axis=1, keepdims=True) + eps)
        clipped = np.minimum(alpha * ys, bound * xs)
        xc = xs - xs.mean(axis=1, keepdims=True)
        yc = clipped - clipped.mean(axis=1, keepdims=True)
        scores.append(np.sum(xc * yc, axis=1) / (np.linalg.norm(xc, axis=1) * np.linalg.norm(yc, axis=1) + eps))
    return float(np.mean(scores))


def align(clean, heard, rate, search_s=1.0):
    """The piece of `heard` (both at `rate`) in time with `clean`: the lag, up to `search_s`
    seconds into `heard`, where the two correlate best. Where `heard` ends early (a recording
    that stops with the device) what follows is silence."""
    clean, heard = np.asarray(clean, float), np.asarray(heard, float)
    span = len(clean) + int(search_s * rate)
    piece = np.concatenate([heard[:span], np.zeros(max(0, span - len(heard)))])
    scores = signal.correlate(piece, clean, mode="valid", method="fft")
    lag = int(np.argmax(np.abs(scores)))
    return piece[lag:lag + len(clean)]
