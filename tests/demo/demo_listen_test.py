#!/usr/bin/env python3
"""The listening report on the demo's discs, as demo.disc_passes_disc_check left them: the
firmware disc's update and downgrade (confirmed and declined) and the languages disc's menu, each in English (the
other languages take a minute more and differ only in their words), heard whole: every
prompt said is heard in the recording, every key press has its click, and the status is 0.
Given what make-disc coded each prompt from, every prompt heard keeps its speech: its
intelligibility (STOI) is above the report's threshold, and so is each language's mean.

    demo_listen_test.py SOURCE_DIR BUILD_DIR
"""
import os
import re
import subprocess
import sys
import tempfile

root, build = sys.argv[1], sys.argv[2]
LANGUAGE = "en-gb"
REPORT_SECONDS = 300
FIRMWARE = {"spe001", "upd005", "upd010", "upd998", "upd999", "upd018", "upd037", "upd021", "spe002", "upd026"}
# What each demo disc offers in that language: the run's title, the prompts it says at least,
# and the keys typed (the digits of the serial number, a confirmation; in the language menu,
# which lists the disc's folders by name, de-de en-gb fr-fr: one "next" and the confirmation).
RUNS = {"firmware": {f"firmware update, prompts in {LANGUAGE}": (FIRMWARE, 10),
                     f"firmware downgrade, confirmed, prompts in {LANGUAGE}": (FIRMWARE | {"upd015", "upd016", "upd017"}, 11),
                     f"firmware downgrade, declined, prompts in {LANGUAGE}":
                         ({"spe001", "upd005", "upd010", "upd015", "upd016", "upd017", "upd019", "upd026"}, 1)},
        "languages": {f"language menu, {LANGUAGE} installed": ({"upd007", "upd008", "upd011", "upd013", "upd022", "upd026"}, 2)}}
PROMPT_ROW = re.compile(r'<tr><td>[\d.]+ s</td><td>(\w+)</td><td>[^<]*</td><td>[^<]*</td><td>[^<]*</td>'
                        r'<td><span class="(\w+)">')
# The per-language table of intelligibility: file, STOI (flagged when below), loudness.
STOI_ROW = re.compile(r'<tr><td>(/cdrom/[^<]+)</td><td>(<span class="bad">)?([0-9.]+)')
CLICK_ROW = re.compile(r"<td>(?:key[0-9]|confirm)</td><td>-?\d+ ms</td>")
failures = []


def check(ok, what):
    print(("ok      " if ok else "FAILED  ") + what, flush=True)
    if not ok:
        failures.append(what)


tool = os.path.join(root, "tools", "listen-report", "listen-report")
with tempfile.TemporaryDirectory(prefix="demo-listen-test-") as tmp:
    for kind, want in RUNS.items():
        disc = os.path.join(build, "demo-disc-test", kind, "device", "cdrom")
        page = os.path.join(tmp, kind + ".html")
        sources = os.path.join(build, "demo-disc-test", kind, "prompt-sounds.json")
        result = subprocess.run([tool, disc, page, "--build", build, "--language", LANGUAGE, "--sources", sources],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=REPORT_SECONDS)
        print(result.stdout)
        check(result.returncode == 0, f"{kind}: nothing wrong heard (status {result.returncode})")
        if not os.path.exists(page):
            check(False, f"{kind}: a page is written")
            continue
        with open(page, encoding="utf-8") as f:
            text = f.read()
        scores = STOI_ROW.findall(text)
        print(f"{kind}: STOI " + ", ".join(f"{os.path.basename(f)} {v}" for f, _, v in scores))
        check(scores and not any(flag for _, flag, _ in scores),
              f"{kind}: the {len(scores)} prompts heard keep their speech (STOI above the threshold)")
        sections = re.split(r'<h2 id="run\d+">Run \d+: ', text)[1:]
        runs = {section.split("</h2>")[0]: section for section in sections}
        check(set(runs) == set(want) and len(sections) == len(want), f"{kind}: the runs in {LANGUAGE}: {list(runs)}")
        for title, section in runs.items():
            prompts, keys = want.get(title, (set(), 0))
            rows = PROMPT_ROW.findall(section)
            check("<svg" in section, f"{title}: its timeline picture")
            check(prompts <= {i for i, _ in rows} and all(state == "good" for _, state in rows),
                  f"{title}: {len(rows)} prompts said and heard, among them {' '.join(sorted(prompts))}")
            check(len(CLICK_ROW.findall(section)) == keys, f"{title}: the {keys} keys typed are timed to their clicks")
if failures:
    sys.exit(f"{len(failures)} checks failed")
