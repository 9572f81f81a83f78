#!/usr/bin/env python3
"""disc-check's sound of each prompt, from the device's own decoders: integrated loudness and
true peak, and the join ramp a prompt's first and last samples leave. One language disc holds a
row of named prompts (tones coded by adpcm-encode or lame) among silent ones; each
row's figures and findings are read from the --json report.

A full-scale 997 Hz sine in one channel reads -3.01 LUFS (ITU-R BS.1770-4); a mono prompt is
heard from both sides and counts twice, so a mono sine of amplitude A (of full scale) reads
20 log10(A) LUFS.

    disc_check_sound_test.py SOURCE_DIR BUILD_DIR
"""
import json
import math
import os
import subprocess
import sys
import tempfile
import unittest
import wave

ROOT, BUILD = sys.argv[1], sys.argv[2]
DISC_CHECK = os.path.join(BUILD, "tools", "disc-check", "disc-check")
ADPCM_ENCODE = os.path.join(BUILD, "tools", "adpcm-encode", "adpcm-encode")
RATE = 22050
FULL = 32767


def tone(amplitude, seconds=1.5, frequency=997.0, clip=None, last=None, phase=0.0):
    """A sine of `amplitude` (of full scale), cut at `clip`, faded in and out over 5 ms as a
    careful recording is; or its last samples held at `last`."""
    n = int(seconds * RATE)
    fade = int(0.005 * RATE)
    values = []
    for i in range(n):
        v = amplitude * math.sin(2 * math.pi * frequency * i / RATE + phase)
        if clip is not None:
            v = max(-clip, min(clip, v))
        edge = min(i, n - 1 - i)
        if edge < fade:
            v *= 0.5 - 0.5 * math.cos(math.pi * edge / fade)
        values.append(int(round(v * FULL)))
    if last is not None:
        # A recording cut off mid-sound: it ends on a held value instead of fading out.
        values[-200:] = [last] * 200
    return values


def write_wav(path, values, rate=RATE):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"".join(int(v).to_bytes(2, "little", signed=True) for v in values))


def adpcm(folder, name, values):
    wav = os.path.join(folder, name + ".wav")
    write_wav(wav, values)
    subprocess.run([ADPCM_ENCODE, wav, os.path.join(folder, "gener", name + ".m"), "--beam", "4"],
                   check=True, stdout=subprocess.DEVNULL)
    os.unlink(wav)


def mp3(folder, name, values):
    wav = os.path.join(folder, name + ".wav")
    write_wav(wav, values)
    subprocess.run(["lame", "--quiet", "-t", "-b", "64", "--resample", "22.05", "-m", "m", wav,
                    os.path.join(folder, "gener", name + ".mp3")], check=True)
    os.unlink(wav)


def check(disc, *extra):
    done = subprocess.run([DISC_CHECK, disc, "--json", *extra], capture_output=True, text=True)
    return done.returncode, json.loads(done.stdout)


def findings(report, where):
    return [f["text"] for f in report["findings"] if f["where"] == where]


# name, prompt id, maker, values; what its row must show.
ROWS = [
    ("speech level", "upd005", adpcm, tone(0.1), dict(lufs=20 * math.log10(0.1))),
    ("speech level, MPEG", "upd009", mp3, tone(0.1), dict(lufs=20 * math.log10(0.1))),
    ("quiet prompt", "upd018", adpcm, tone(0.01), dict(lufs=20 * math.log10(0.01), warn="quieter")),
    ("clipped prompt", "upd037", adpcm, tone(1.4, clip=1.0), dict(peak_over=-1.0, warn="true peak")),
    # Every sample at 71% of full scale (-3 dBFS), the sine between them at full scale.
    ("peaks between its samples", "upd013", adpcm, tone(0.999, frequency=RATE / 4, phase=math.pi / 4),
     dict(peak_over=-1.0, warn="true peak")),
    ("ends at full scale", "upd019", adpcm, tone(0.1, last=FULL),
     dict(lufs=20 * math.log10(0.1), end=FULL, warn="ends at sample value")),
    ("shorter than one 400 ms block", "upd007", adpcm, tone(0.1, seconds=0.2), dict(lufs=20 * math.log10(0.1))),
]


class PromptSound(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.TemporaryDirectory()
        cls.disc = os.path.join(cls.home.name, "disc")
        os.makedirs(os.path.join(cls.disc, "gener"))
        # The language menu's run (its message set of one silent message): many prompts.
        os.makedirs(os.path.join(cls.disc, "en-gb", "message"))
        with open(os.path.join(cls.disc, "en-gb", "message", "version.dat"), "w") as f:
            f.write("0007\n")
        with open(os.path.join(cls.disc, "en-gb", "message", "msg001.m"), "wb") as f:
            f.write(RATE.to_bytes(2, "little") + b"\0\0" + bytes(200))
        # Every prompt of the run first as silence (no loudness), then the rows over them.
        _, empty = check(cls.disc)
        for row in empty["prompts"]:
            folder = "en-gb" if row["id"] == "upd011" else "gener"
            with open(os.path.join(cls.disc, folder, row["id"] + ".m"), "wb") as f:
                f.write(RATE.to_bytes(2, "little") + b"\0\0" + bytes(2000))
        for _, pid, maker, values, _ in ROWS:
            os.unlink(os.path.join(cls.disc, "gener", pid + ".m"))
            maker(cls.disc, pid, values)
        cls.status, cls.report = check(cls.disc)

    @classmethod
    def tearDownClass(cls):
        cls.home.cleanup()

    def sound(self, pid):
        files = [f for f in self.report["prompt_sound"] if f.startswith("gener/" + pid + ".")]
        self.assertEqual(len(files), 1, pid)
        return files[0], self.report["prompt_sound"][files[0]]

    def test_each_row(self):
        self.assertEqual(self.status, 0, self.report["findings"])
        for name, pid, _, _, want in ROWS:
            with self.subTest(name):
                where, sound = self.sound(pid)
                said = findings(self.report, where)
                if "lufs" in want:
                    if want["lufs"] is None:
                        self.assertIsNone(sound["loudness_lufs"])
                    else:
                        self.assertAlmostEqual(sound["loudness_lufs"], want["lufs"], delta=0.5)
                if "peak_over" in want:
                    self.assertGreater(sound["true_peak_dbtp"], want["peak_over"])
                elif "end" not in want:
                    self.assertLess(sound["true_peak_dbtp"], -1.0)
                edge = sound["edge_offset"]
                self.assertLess(abs(edge["start"]["value"]), 200, "every tone starts at zero")
                if "end" in want:
                    self.assertAlmostEqual(edge["end"]["value"], want["end"], delta=400)
                    # One ramp step per sample of a mono 22050 Hz prompt.
                    self.assertAlmostEqual(edge["end"]["seconds"], abs(edge["end"]["value"]) / RATE,
                                           places=3)
                    self.assertTrue(any("make-disc's fade mends it" in t for t in said), said)
                if "warn" in want:
                    self.assertTrue(any(want["warn"] in t for t in said), said)
                else:
                    self.assertEqual(said, [], name)

    def test_silence_is_not_measured_and_not_flagged(self):
        where, sound = self.sound("upd008")
        self.assertIsNone(sound["loudness_lufs"])
        self.assertIsNone(sound["true_peak_dbtp"])
        self.assertEqual(findings(self.report, where), [])

    def test_limits_are_settable(self):
        quiet, _ = self.sound("upd018")
        ends, _ = self.sound("upd019")
        # Twenty LU apart: a spread of 25 LU takes the quiet prompt; a 2 s ramp is allowed.
        _, report = check(self.disc, "--loudness-spread", "25", "--edge-ms", "2000")
        self.assertFalse(any("quieter" in t for t in findings(report, quiet)))
        self.assertFalse(any("ends at" in t for t in findings(report, ends)))
        for bad in (["--loudness-spread", "-3"], ["--edge-ms", "ten"], ["--edge-ms"]):
            done = subprocess.run([DISC_CHECK, self.disc, *bad], capture_output=True, text=True)
            self.assertEqual(done.returncode, 2, bad)

    def test_text_report_lists_every_prompt_sound(self):
        done = subprocess.run([DISC_CHECK, self.disc], capture_output=True, text=True)
        where, sound = self.sound("upd018")
        section = done.stdout.split("\nprompt sound")[1].split("\n\n")[0]
        line = [l for l in section.splitlines() if l.startswith("  " + where + ":")]
        self.assertEqual(len(line), 1, done.stdout)
        self.assertIn("%.1f LUFS" % sound["loudness_lufs"], line[0])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
