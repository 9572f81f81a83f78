#!/usr/bin/env python3
"""Prints what the device said during a simulator run, from its device log.

usage: transcript.py DEVICE_LOG PROMPTS_TSV GENER_TSV
"""
import json
import sys

LANGUAGES = ["en-gb", "fr-fr", "de-de"]


def read_table(path, columns):
    table = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            fields = line.rstrip("\n").split("\t")
            table[fields[0]] = fields[1:1 + columns]
    return table


def words(message_id, language, prompts, gener):
    if message_id.isdigit() and len(message_id) == 6 and int(message_id) < 100:
        return str(int(message_id))
    if language in LANGUAGES and message_id in prompts:
        return prompts[message_id][LANGUAGES.index(language)]
    if message_id in gener:
        return gener[message_id][1]
    if message_id in prompts:
        return prompts[message_id][0]
    return "?"


def main():
    log, prompts_path, gener_path = sys.argv[1:4]
    prompts = read_table(prompts_path, 3)
    gener = read_table(gener_path, 2)
    print("What the player said:")
    with open(log, encoding="utf-8") as f:
        for line in f:
            event = json.loads(line)
            kind = event.get("event")
            if kind == "message":
                said = words(event["id"], event.get("language", ""), prompts, gener)
                if event.get("file") == "missing":
                    said = "(no recording: " + said + ")"
                print("  %7.1f s  %-6s  %s" % (event["t_ms"] / 1000, event["id"], said))
            elif kind == "key" and event.get("byte", 128) < 128:
                print("  %7.1f s  [key %d pressed]" % (event["t_ms"] / 1000, event["byte"]))


if __name__ == "__main__":
    main()
