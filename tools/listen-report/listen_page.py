"""The report page: per run a timeline picture (inline SVG) and tables."""
import html
import os

PX_PER_SECOND = 40
LABEL_LINES = 3      # prompt names take turns on three lines, so short prompts stay legible
LEFT = 70            # room for the row names
ROWS = {"sound": 20, "prompts": 100, "keys": 170, "flash": 205}
HEIGHT = 240
LEVEL_FLOOR = -60    # dBFS at the bottom of the loudness row
LEVEL_HEIGHT = 60
KEY_NAMES = {3: "0", 4: "1", 6: "2", 7: "3", 10: "4", 11: "5", 12: "6", 15: "7", 16: "8", 17: "9",
             20: "cancel", 22: "#", 23: "volume -", 24: "volume +", 26: "7", 29: "leave", 60: "leave menu"}

STYLE = """
body { font-family: sans-serif; margin: 1.5em; color: #222; }
h1 { font-size: 1.5em; } h2 { font-size: 1.2em; margin-top: 2em; border-top: 2px solid #888; padding-top: .5em; }
.timeline { overflow-x: auto; border: 1px solid #ccc; background: #fcfcfc; }
table { border-collapse: collapse; margin: .5em 0 1em; font-size: .9em; }
td, th { border: 1px solid #bbb; padding: 2px 8px; text-align: left; }
th { background: #eee; }
.bad { color: #b00; font-weight: bold; } .good { color: #070; }
.summary { font-size: 1.05em; }
"""


def e(text):
    return html.escape(str(text))


def x_of(result, t_ms):
    return LEFT + (t_ms - result.start_ms) / 1000 * PX_PER_SECOND


def svg(result):
    width = int(x_of(result, result.end_ms)) + 40
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{HEIGHT}" '
             f'font-size="10" font-family="sans-serif">']
    for name, y in ROWS.items():
        parts.append(f'<text x="4" y="{y + (LEVEL_HEIGHT // 2 if name == "sound" else 4)}" fill="#444">{name}</text>')
    for s in result.silences:  # long silences behind everything
        x0, x1 = x_of(result, s["start"]), x_of(result, s["end"])
        parts.append(f'<rect x="{x0:.1f}" y="2" width="{x1 - x0:.1f}" height="{HEIGHT - 22}" fill="#ffe9a8" '
                     f'opacity="0.7"><title>{e((s["end"] - s["start"]) / 1000):.4} s silent: {e(s["cause"])}</title></rect>')
        parts.append(f'<text x="{x0 + 2:.1f}" y="{ROWS["flash"] + 22}" fill="#8a6d00">'
                     f'{(s["end"] - s["start"]) / 1000:.1f} s silent</text>')
    # Loudness: the loudest frame of each pixel column.
    frames_per_px = max(1, int(1000 / PX_PER_SECOND / 10))
    points = []
    for column in range(0, len(result.levels), frames_per_px):
        level = max(result.levels[column:column + frames_per_px])
        height = max(0.0, min(1.0, (level - LEVEL_FLOOR) / -LEVEL_FLOOR)) * LEVEL_HEIGHT
        x = LEFT + column / frames_per_px
        points.append(f"{x:.1f},{ROWS['sound'] + LEVEL_HEIGHT - height:.1f}")
    if points:
        base = ROWS["sound"] + LEVEL_HEIGHT
        parts.append(f'<polygon points="{LEFT},{base} {" ".join(points)} {points[-1].split(",")[0]},{base}" '
                     f'fill="#4a7fc1"/>')
    for number, p in enumerate(result.prompts):
        x = x_of(result, p["t"])
        w = max(3.0, p["seconds"] * PX_PER_SECOND)
        colour = "#c0392b" if p["file"] is None else ("#2e86c1" if p["heard"] else "#e67e22")
        state = "missing" if p["file"] is None else ("heard" if p["heard"] else "NOT heard")
        parts.append(f'<rect x="{x:.1f}" y="{ROWS["prompts"] - 8}" width="{w:.1f}" height="14" fill="{colour}" '
                     f'opacity="0.8"><title>{e(p["id"])} {e(p["language"])}: {state}</title></rect>')
        line = ROWS["prompts"] + 18 + (number % LABEL_LINES) * 12
        parts.append(f'<text x="{x + 1:.1f}" y="{line}" fill="#333">{e(p["id"])}</text>')
    for k in result.keys:
        x = x_of(result, k["t"])
        parts.append(f'<line x1="{x:.1f}" y1="{ROWS["keys"] - 10}" x2="{x:.1f}" y2="{ROWS["keys"] + 10}" '
                     f'stroke="#222" stroke-width="2"/>')
        parts.append(f'<text x="{x + 3:.1f}" y="{ROWS["keys"] - 2}">{e(KEY_NAMES.get(k["code"], k["code"]))}</text>')
        if k["click_ms"] is not None:
            cx = x_of(result, k["t"] + k["click_ms"])
            parts.append(f'<circle cx="{cx:.1f}" cy="{ROWS["keys"] + 6}" r="3" fill="#27ae60">'
                         f'<title>click {k["click_ms"]:.0f} ms after the press</title></circle>')
    for t in result.flash:
        x = x_of(result, t)
        parts.append(f'<rect x="{x:.1f}" y="{ROWS["flash"] - 6}" width="2" height="12" fill="#8e44ad"/>')
    seconds = int((result.end_ms - result.start_ms) / 1000) + 1
    tick = 1 if PX_PER_SECOND >= 30 else 5
    for s in range(0, seconds + 1, tick):
        x = LEFT + s * PX_PER_SECOND
        parts.append(f'<line x1="{x}" y1="{HEIGHT - 18}" x2="{x}" y2="{HEIGHT - 12}" stroke="#666"/>')
        parts.append(f'<text x="{x - 4}" y="{HEIGHT - 2}" fill="#666">{(result.start_ms / 1000 + s):.0f}s</text>')
    parts.append("</svg>")
    return "\n".join(parts)


def table(headers, rows):
    out = ["<table><tr>" + "".join(f"<th>{e(h)}</th>" for h in headers) + "</tr>"]
    for row in rows:
        out.append("<tr>" + "".join(f"<td>{cell}</td>" for cell in row) + "</tr>")
    return "\n".join(out) + "</table>"


def run_section(number, result):
    plan = result.run.plan
    out = [f'<h2 id="run{number}">Run {number}: {e(plan.title)}</h2>']
    ended = "did not end (stopped)" if result.run.timed_out else f"ended with status {result.run.status}"
    verdict = (f'<span class="bad">{len(result.problems)} problems</span>' if result.problems
               else '<span class="good">nothing wrong heard</span>')
    out.append(f'<p class="summary">Installed version {e(plan.device_version)}; the simulator {ended}; {verdict}.</p>')
    out.append('<div class="timeline">' + svg(result) + "</div>")
    out.append("<p>Blue: the recording's loudness and prompts heard; orange: prompts not heard; red: missing "
               "files; black: key presses, green: their clicks; purple: flash blocks written; yellow: silences "
               "longer than 2 s.</p>")
    if result.problems:
        out.append("<h3>Problems</h3><ul>" + "".join(f'<li class="bad">{e(p)}</li>' for p in result.problems) + "</ul>")
    out.append("<h3>Prompts</h3>")
    out.append(table(["time", "id", "language", "file", "length", "in the recording"], [
        (f"{p['t'] / 1000:.2f} s", e(p["id"]), e(p["language"] or "-"),
         e(p["file"]) if p["file"] else '<span class="bad">missing</span>',
         f"{p['seconds']:.2f} s" if p["file"] else "",
         "" if p["file"] is None else
         '<span class="good">heard</span>' if p["heard"] else '<span class="bad">not heard</span>')
        for p in result.prompts]))
    missing = sorted({(p["id"], p["language"]) for p in result.prompts if p["file"] is None})
    out.append("<h3>Missing files</h3>" + (
        "<ul>" + "".join(f'<li class="bad">{e(i)} in {e(lang or "the disc root")} and gener/</li>' for i, lang in missing)
        + "</ul>" if missing else "<p>none</p>"))
    out.append("<h3>Silences longer than 2 s</h3>")
    out.append(table(["from", "to", "length", "cause"], [
        (f"{s['start'] / 1000:.2f} s", f"{s['end'] / 1000:.2f} s", f"{(s['end'] - s['start']) / 1000:.1f} s", e(s["cause"]))
        for s in result.silences]) if result.silences else "<p>none</p>")
    out.append("<h3>Key presses and their clicks</h3>")
    out.append(f"<p>From the press as the simulator logged it to the click's start in the recording. At "
               f"speed {e(result.run.speed)} a busy PC shifts both by some 10 ms times the speed: a negative "
               "time is a press logged late.</p>")
    out.append(table(["time", "key", "click after"], [
        (f"{k['t'] / 1000:.2f} s", e(KEY_NAMES.get(k["code"], k["code"])),
         f"{k['click_ms']:.0f} ms" if k["click_ms"] is not None else '<span class="bad">no click heard</span>')
        for k in result.keys]) if result.keys else "<p>no key pressed</p>")
    return "\n".join(out)


def page(disc, results):
    title = f"Listening report: {os.path.basename(os.path.abspath(disc))}"
    problems = sum(len(r.problems) for r in results)
    index = "".join(f'<li><a href="#run{n}">{e(r.run.plan.title)}</a>'
                    f'{" — " + str(len(r.problems)) + " problems" if r.problems else ""}</li>'
                    for n, r in enumerate(results, 1))
    body = "\n".join(run_section(n, r) for n, r in enumerate(results, 1))
    summary = (f'<span class="bad">{problems} problems</span>' if problems
               else '<span class="good">every prompt said was heard, every key clicked</span>')
    return (f"<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>{e(title)}</title>"
            f"<style>{STYLE}</style></head><body>\n<h1>{e(title)}</h1>\n"
            f"<p>Disc {e(os.path.abspath(disc))}: {len(results)} runs in the simulator; {summary}. "
            f"Times are the device's own.</p>\n<ol>{index}</ol>\n{body}\n</body></html>\n")
