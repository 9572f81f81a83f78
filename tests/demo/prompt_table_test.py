#!/usr/bin/env python3
"""The demo disc must have words for every prompt the program can say, in every language
folder, or the demo falls silent there; and every `after` of a demo key script must name a
prompt on the disc, or the script waits for ever."""
import os
import re
import sys

root = sys.argv[1]
sys.path.insert(0, os.path.join(root, "scripts"))
import demo_device  # noqa: E402

rows = demo_device.read_table()
have = {(message_id, folder) for message_id, folder, _ in rows}
failures = []

said = set()
for folder, _, files in os.walk(os.path.join(root, "src")):
    for name in files:
        if name.endswith((".cpp", ".h")):
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                said |= set(re.findall(r'"((?:upd|spe)\d{3}|10116\d|00\d{4})"', f.read()))
if len(said) < 20:
    failures.append(f"only {len(said)} message ids found in src/: the search is broken")

for message_id in sorted(said):
    if message_id.startswith("00"):
        if (message_id, "gener") not in have:
            failures.append(f"{message_id}: no number word in gener")
        continue
    for language in demo_device.LANGUAGES:
        if (message_id, language) not in have:
            failures.append(f"{message_id}: no words in {language}")

for n in range(100):
    if (f"{n:06d}", "gener") not in have:
        failures.append(f"{n:06d}: no number word in gener")
for language in demo_device.LANGUAGES:
    if (language, "gener") not in have:
        failures.append(f"{language}: the language's name is missing in gener")

ids = {message_id for message_id, _ in have}
for script in ("firmware.keys", "languages.keys"):
    with open(os.path.join(root, "demo", script)) as f:
        for number, line in enumerate(f, 1):
            words = line.split("#")[0].split()
            if words[:1] == ["after"] and (len(words) != 2 or words[1] not in ids):
                failures.append(f"demo/{script}:{number}: waits for a prompt the disc does not have")

for failure in failures:
    print(failure)
print(f"{len(said)} message ids of the program, {len(rows)} prompts in the table")
sys.exit(1 if failures else 0)
