"""Samples of a WAV file: 16-bit PCM (prompts, decoder output) or 32-bit floating point (the
simulator's recording, whose peaks may rise above full scale), in 16-bit units either way."""
import array
import struct
import sys

PCM, IEEE_FLOAT = 1, 3


class WavError(Exception):
    pass


def read_wav(path):
    """(rate, channels, samples interleaved, as an array of floats in 16-bit units)."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as error:
        raise WavError(f"{path}: {error.strerror}") from error
    if len(data) < 12 or data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise WavError(f"{path}: not a WAV file")
    fmt, samples, at = None, None, 12
    while at + 8 <= len(data):
        kind, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        body = data[at + 8:at + 8 + size]
        if kind == b"fmt " and len(body) >= 16:
            fmt = struct.unpack_from("<HHIIHH", body)
        elif kind == b"data":
            samples = body
        at += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise WavError(f"{path}: no format or no data")
    tag, channels, rate, _, _, bits = fmt
    if (tag, bits) == (PCM, 16):
        values = array.array("h")
        values.frombytes(samples[:len(samples) - len(samples) % 2])
        scale = 1.0
    elif (tag, bits) == (IEEE_FLOAT, 32):
        values = array.array("f")
        values.frombytes(samples[:len(samples) - len(samples) % 4])
        scale = 32768.0
    else:
        raise WavError(f"{path}: {bits}-bit samples of format {tag}, not 16-bit or float")
    if sys.byteorder == "big":
        values.byteswap()
    return rate, channels, array.array("d", (v * scale for v in values))
