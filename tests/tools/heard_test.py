#!/usr/bin/env python3
"""The heard-prompt check of the tools' package, on recordings made here: a prompt's source
sound placed in a recording by the device log's "dsp_play" lines (idle time not recorded),
queued late, left out, said twice, and a recording of only key clicks.

    heard_test.py SOURCE_DIR
"""
import math
import os
import random
import struct
import sys
import tempfile
import unittest
import wave

sys.path.insert(0, os.path.join(sys.argv[1], "tools", "pylib"))  # the tools' package
from disctools import heard  # noqa: E402

RATE = 22050


def write_wav(path, values, channels=1):
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", max(-32768, min(32767, int(v)))) for v in values))


def word(syllables, seed):
    """A spoken-like sound: tone bursts of a rhythm and weights of its own, silent between."""
    chance = random.Random(seed)
    values = []
    for _ in range(syllables):
        length = int(RATE * chance.uniform(0.06, 0.35))
        weight = chance.uniform(1500, 12000)
        values += [weight * math.sin(2 * math.pi * 220 * t / RATE) * math.sin(math.pi * t / length)
                   for t in range(length)]
        values += [0.0] * int(RATE * chance.uniform(0.03, 0.2))
    return values


def silence(seconds):
    return [0.0] * int(RATE * seconds)


def said(t_ms, message_id):
    return {"event": "message", "t_ms": t_ms, "id": message_id, "language": "en-gb",
            "file": f"/cdrom/en-gb/{message_id}.m"}


class Heard(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.sources = {"upd005": word(8, 1), "upd009": word(7, 4)}
        self.contours = {}
        for name, values in self.sources.items():
            path = os.path.join(self.tmp.name, name + ".wav")
            write_wav(path, values)
            self.contours[name] = heard.contour(path)

    def tearDown(self):
        self.tmp.cleanup()

    def levels(self, values):
        path = os.path.join(self.tmp.name, "recording.wav")
        write_wav(path, values)
        return heard.levels(path)

    def find(self, events, values, placed=True):
        return [(e["id"], at) for e, at, _ in heard.find(heard.said(events), self.levels(values),
                                                          heard.Clock(events, placed),
                                                          lambda e: self.contours.get(e["id"]))]

    def test_prompts_are_found_where_the_log_places_them(self):
        # Two prompts 20 s apart on the device's clock, with idle time between them: the
        # recording holds them 1 s apart, and only the dsp_play lines say so.
        recording = silence(0.5) + self.sources["upd005"] + silence(1) + self.sources["upd009"]
        second = (0.5 + len(self.sources["upd005"]) / RATE + 1) * 1000
        events = [{"event": "dsp_open", "t_ms": 100.0},
                  {"event": "dsp_play", "t_ms": 100.0, "heard_ms": 0.0}, said(600.0, "upd005"),
                  {"event": "dsp_play", "t_ms": 20000.0, "heard_ms": second}, said(20000.0, "upd009")]
        found = self.find(events, recording)
        self.assertEqual([name for name, _ in found], ["upd005", "upd009"])
        self.assertAlmostEqual(found[0][1], 50, delta=2)
        self.assertAlmostEqual(found[1][1], second / 10, delta=2)
        # Placed 3 s later by its dsp_play line, the second is not there.
        events[3] = dict(events[3], heard_ms=second + 3000)
        self.assertEqual(self.find(events, recording + silence(5))[1], ("upd009", None))

    def test_queued_sound_delays_a_prompt_within_the_window(self):
        for delay, found in ((1.0, True), (2.5, False)):
            with self.subTest(delay=delay):
                recording = silence(delay) + self.sources["upd005"] + silence(1)
                events = [{"event": "dsp_play", "t_ms": 0.0, "heard_ms": 0.0}, said(0.0, "upd005")]
                at = self.find(events, recording)[0][1]
                self.assertEqual(at is not None, found, at)

    def test_a_prompt_not_played_or_another_in_its_place_is_not_heard(self):
        for recording in (silence(4), self.sources["upd009"] + silence(2)):
            events = [{"event": "dsp_play", "t_ms": 0.0, "heard_ms": 0.0}, said(0.0, "upd005")]
            self.assertIsNone(self.find(events, recording)[0][1])

    def test_a_prompt_said_twice_is_found_twice_in_order(self):
        once = self.sources["upd005"]
        recording = once + silence(0.3) + once + silence(1)
        second = (len(once) / RATE + 0.3) * 1000
        events = [{"event": "dsp_play", "t_ms": 0.0, "heard_ms": 0.0}, said(0.0, "upd005"),
                  said(second, "upd005")]
        places = [at for _, at in self.find(events, recording)]
        self.assertAlmostEqual(places[0], 0, delta=2)
        self.assertAlmostEqual(places[1], second / 10, delta=2)

    def test_an_unplaced_recording_is_searched_from_the_previous_prompt_on(self):
        # A kernel's recording: its own clock, here 5 s behind the simulator's times.
        a, b = self.sources["upd005"], self.sources["upd009"]
        recording = silence(5) + a + silence(0.5) + b + silence(0.5) + a
        events = [{"event": "dsp_open", "t_ms": 0.0}, said(0.0, "upd005"), said(3000.0, "upd009"),
                  said(6000.0, "upd005")]
        found = self.find(events, recording, placed=False)
        self.assertAlmostEqual(found[0][1], 500, delta=2)
        self.assertIsNotNone(found[1][1])
        self.assertGreater(found[1][1], found[0][1])
        self.assertAlmostEqual(found[2][1], (5 + (len(a) + len(b)) / RATE + 1) * 100, delta=2)

    def test_by_length_a_prompt_is_heard_by_its_energy_not_a_click(self):
        # Crackle: one sample of -30 dBFS every 10 ms, over the threshold by its peak in every
        # frame, but of no weight (-53 dBFS RMS): not a prompt of 1 s heard.
        clicks = []
        for _ in range(200):
            clicks += [1000.0] + [0.0] * (RATE // 100 - 1)
        spoken = self.sources["upd005"]
        for values, expected in ((clicks, False), (spoken, True), (silence(2), False)):
            with self.subTest(expected=expected, seconds=len(values) / RATE):
                levels = [heard.dbfs(level) for level in self.levels(values)]
                self.assertEqual(heard.heard_by_length(levels, 0, 1.0), expected)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
