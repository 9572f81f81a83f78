#!/usr/bin/python3
"""Intelligibility (STOI) and join ramps in listen-report.

STOI itself, on espeak-ng speech: the speech against itself scores 1; more noise scores less;
a copy heard late is found in time by the alignment; too little speech is refused.

Through the device chain, in the simulator's recording: one erase disc says the same sentence
as the demo's prompts are made (ADPCM at 22050 Hz, by make-disc), as 8 kbit/s MPEG-2 Layer III
of speech sampled at 8 kHz (played at 16 kHz, the lowest MPEG-2 rate; the device plays no
MPEG-2.5, where 8 kHz belongs), and buried in white noise 10 dB above it; the three rank in
that order, the one in noise below the threshold and the demo's way above it. The noisy prompt
also ends held near full scale: its join ramp is marked, and not once --ramp-ms allows it.

    listen_speech_test.py SOURCE_DIR BUILD_DIR
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest
import wave

import numpy as np

ROOT, BUILD = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(ROOT, "tools", "pylib"))  # the tools' package
sys.path.insert(0, os.path.join(ROOT, "tools", "listen-report"))  # the modules tried here
import listen_speech  # noqa: E402
import stoi  # noqa: E402

LISTEN_REPORT = os.path.join(ROOT, "tools", "listen-report", "listen-report")
MAKE_DISC = os.path.join(BUILD, "tools", "make-disc", "make-disc")
ADPCM_ENCODE = os.path.join(BUILD, "tools", "adpcm-encode", "adpcm-encode")
KEEP = os.environ.get("LISTEN_SPEECH_KEEP")  # to look at the runs by hand
RATE = 22050
SENTENCE = "The update program has started. Please leave the player switched on."
HELD = 30000


def write_wav(path, values, rate=RATE):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(np.clip(np.round(values), -32768, 32767).astype("<i2").tobytes())


def read_wav(path):
    with wave.open(path) as w:
        return w.getframerate(), np.frombuffer(w.readframes(w.getnframes()), "<i2").astype(float)


def speech(folder):
    """The sentence spoken, at 22050 Hz mono, 3 dB below full scale, as make-disc speaks text."""
    raw, clean = os.path.join(folder, "raw.wav"), os.path.join(folder, "clean.wav")
    subprocess.run(["espeak-ng", "-v", "en-gb", "-s", "150", "-w", raw, "--", SENTENCE], check=True)
    subprocess.run(["sox", raw, "-r", str(RATE), "-c", "1", "-b", "16", clean, "gain", "-n", "-3",
                    "pad", "0.05", "0.3"], check=True)
    return clean


def noise_like(values, snr_db, seed=7):
    noise = np.random.default_rng(seed).standard_normal(len(values))
    return noise * np.sqrt(np.mean(values ** 2) / np.mean(noise ** 2)) / 10 ** (snr_db / 20)


class Measure(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.rate, cls.clean = read_wav(speech(cls.tmp.name))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_the_speech_itself_scores_one(self):
        self.assertAlmostEqual(stoi.stoi(self.clean, self.clean, self.rate), 1.0, places=6)

    def test_more_noise_scores_less(self):
        scores = [stoi.stoi(self.clean, self.clean + noise_like(self.clean, snr), self.rate)
                  for snr in (20, 5, -5, -15)]
        self.assertEqual(scores, sorted(scores, reverse=True), scores)
        self.assertGreater(scores[0] - scores[-1], 0.3, scores)

    def test_a_late_copy_is_found_in_time(self):
        late = np.concatenate([np.zeros(int(0.37 * self.rate)), self.clean, np.zeros(self.rate)])
        heard = stoi.align(self.clean, late, self.rate, 1.5)
        self.assertGreater(stoi.stoi(self.clean, heard, self.rate), 0.999)
        # Unaligned, the same copy scores far lower: the alignment matters.
        self.assertLess(stoi.stoi(self.clean, late[:len(self.clean)], self.rate), 0.9)

    def test_too_little_speech_is_refused(self):
        with self.assertRaises(stoi.TooShort):
            stoi.stoi(self.clean[:int(0.3 * self.rate)], self.clean[:int(0.3 * self.rate)], self.rate)


def stoi_rows(page):
    """file -> (STOI, flagged) from the page's per-language tables."""
    rows = re.findall(r"<tr><td>([^<]+)</td><td>(?:<span class=\"bad\">)?([0-9.]+)( \(below)?", page)
    return {f: (float(v), bool(flag)) for f, v, flag in rows}


class DeviceChain(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        work = cls.tmp.name
        clean = speech(work)
        rate, values = read_wav(clean)
        # Speech in noise, ending held near full scale: a recording cut off.
        noisy = values + noise_like(values, -10)
        noisy[-300:] = HELD
        write_wav(os.path.join(work, "noisy.wav"), noisy)
        with open(os.path.join(work, "erase.toml"), "w") as f:
            f.write('run = "erase"\n[gener]\nvoice = "en-gb"\n[gener.prompts]\n'
                    'upd997 = { wav = "clean.wav" }\nupd019 = { wav = "noisy.wav" }\n'
                    'upd026 = { wav = "clean.wav" }\nupd029 = "The memory cannot be written."\n'
                    '101160 = "Limit."\n101165 = "This key does nothing here."\n')
        disc = os.path.join(work, "disc")
        subprocess.run([MAKE_DISC, os.path.join(work, "erase.toml"), disc], check=True, stdout=subprocess.DEVNULL)
        # The same speech through 8 kHz, coded at 8 kbit/s as MPEG-2 Layer III at 16 kHz.
        narrow = os.path.join(work, "narrow.wav")
        subprocess.run(["sox", clean, "-r", "8000", os.path.join(work, "8k.wav")], check=True)
        subprocess.run(["sox", os.path.join(work, "8k.wav"), "-r", "16000", narrow], check=True)
        # The noisy one as a recording coded without make-disc's fade, its held end kept.
        subprocess.run([ADPCM_ENCODE, os.path.join(work, "noisy.wav"), os.path.join(disc, "gener", "upd019.m")],
                       check=True, stdout=subprocess.DEVNULL)
        os.unlink(os.path.join(disc, "gener", "upd026.m"))
        subprocess.run(["lame", "--silent", "--cbr", "-t", "-m", "m", "-b", "8", "--resample", "16", narrow,
                        os.path.join(disc, "gener", "upd026.mp3")], check=True)
        cls.sources = os.path.join(work, "sources.json")
        with open(cls.sources, "w") as f:
            json.dump({f"gener/{p}": {"sound": clean} for p in ("upd997", "upd019", "upd026")}, f)
        cls.disc, cls.work = disc, work
        cls.page, cls.status, cls.out = cls.report("report.html")

    @classmethod
    def report(cls, name, *extra):
        page = os.path.join(cls.work, name)
        keep = ["--keep", os.path.join(KEEP, name)] if KEEP else []
        done = subprocess.run([LISTEN_REPORT, cls.disc, page, "--build", BUILD, "--sources", cls.sources,
                               *keep, *extra], capture_output=True, text=True, timeout=600)
        with open(page, encoding="utf-8") as f:
            return f.read(), done.returncode, done.stdout + done.stderr

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_the_three_rank_in_order(self):
        rows = stoi_rows(self.page)
        demo, low_rate, noisy = (rows.get(f"/cdrom/gener/{p}") for p in ("upd997.m", "upd026.mp3", "upd019.m"))
        self.assertTrue(demo and low_rate and noisy, f"{rows}\n{self.out}")
        print(f"STOI: demo's way {demo[0]:.3f}, 8 kbit/s at 8 kHz {low_rate[0]:.3f}, in noise {noisy[0]:.3f}")
        self.assertGreater(demo[0], low_rate[0])
        self.assertGreater(low_rate[0], noisy[0])
        self.assertFalse(demo[1], "the demo's way is not flagged")
        self.assertTrue(noisy[1], "speech buried in noise is flagged")
        self.assertGreater(demo[0], 0.9)

    def test_the_loudness_is_shown_beside_each_prompt(self):
        self.assertRegex(self.page, r"<td>/cdrom/gener/upd997\.m</td><td>[0-9.]+</td><td>-[0-9]+\.[0-9] LUFS</td>")

    def test_the_held_end_is_marked_as_a_long_ramp(self):
        tables = re.findall(r"Join ramps longer than 10 ms</h3>\n(.*?)</table>", self.page, re.S)
        lengths = [int(ms) for t in tables for ms in re.findall(r'class="bad">(\d+) ms<', t)]
        # One step per sample at 22050 Hz mono from the held value to the next sound's first one:
        # at least as long as the held value alone.
        self.assertTrue(any(ms >= HELD * 1000 / RATE - 20 for ms in lengths), lengths)
        # ... at the join of the noisy prompt's end with what follows it.
        held = [row for t in tables for row in re.findall(r"<tr>(.*?)</tr>", t) if re.search(r'class="bad">1[5-9]\d\d ms', row)]
        self.assertTrue(held and all("upd019" in row for row in held), held)
        page, _, out = self.report("allowed.html", "--ramp-ms", "2000")
        sections = re.findall(r"Join ramps longer than 2000 ms</h3>\n(<[a-z]+)", page)
        self.assertTrue(sections and all(s == "<p" for s in sections), out)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
