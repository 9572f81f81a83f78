"""The sound the program played, as the guest's capture of the loopback card sends it: runs
of 16-bit samples, each headed "S RATE CHANNELS BYTES", turned into the simulator's WAV
format (44100 Hz stereo, 32-bit floating point, so that no peak is clipped) with sox."""
import os
import subprocess
import tempfile
import threading

WAV_RATE = 44100
WAV_CHANNELS = 2
WAV_SAMPLES = ["-e", "floating-point", "-b", "32"]


class Reader(threading.Thread):
    def __init__(self, connection, runs, on_underrun):
        super().__init__(daemon=True)
        self.stream = connection.makefile("rb")
        self.runs = runs     # [rate, channels, bytearray], one per stretch of one format
        self.on_underrun = on_underrun

    def run(self):
        while True:
            head = self.stream.readline()
            if not head:
                return
            words = head.split()
            if words == [b"X"]:
                self.on_underrun()
                continue
            if len(words) != 4 or words[0] != b"S":
                continue
            rate, channels, count = int(words[1]), int(words[2]), int(words[3])
            data = self.stream.read(count)
            if len(data) < count:
                return
            if not self.runs or self.runs[-1][:2] != [rate, channels]:
                self.runs.append([rate, channels, bytearray()])
            self.runs[-1][2] += data


def write_wav(runs, path):
    with tempfile.TemporaryDirectory() as work:
        parts = []
        for index, (rate, channels, data) in enumerate(runs):
            raw = os.path.join(work, f"{index}.raw")
            with open(raw, "wb") as f:
                f.write(data)
            part = os.path.join(work, f"{index}.wav")
            subprocess.run(["sox", "-t", "raw", "-e", "signed", "-b", "16", "-L", "-r", str(rate),
                            "-c", str(channels), raw, "-r", str(WAV_RATE), "-c", str(WAV_CHANNELS),
                            *WAV_SAMPLES, part], check=True)
            parts.append(part)
        if not parts:
            subprocess.run(["sox", "-n", "-r", str(WAV_RATE), "-c", str(WAV_CHANNELS), *WAV_SAMPLES,
                            path, "trim", "0", "0"], check=True)
        elif len(parts) == 1:
            os.replace(parts[0], path)
        else:
            subprocess.run(["sox"] + parts + [path], check=True)
