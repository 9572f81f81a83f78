"""The timeline of a run: an overview of the whole run that fits the page, and the detailed
strip below it (inline SVG). Prompts and keys carry their place in the recording (data-at, in
seconds): the page's script plays the recording from there when one is clicked."""
import html

PX_PER_SECOND = 40
LABEL_LINES = 3      # prompt names take turns on three lines, so short prompts stay legible
LEFT = 70            # room for the row names
ROWS = {"sound": 20, "prompts": 100, "keys": 170, "flash": 205}
HEIGHT = 240
LEVEL_FLOOR = -60    # dBFS at the bottom of the loudness row
LEVEL_HEIGHT = 60

def e(text):
    return html.escape(str(text))


def x_of(result, t_ms):
    return LEFT + (t_ms - result.start_ms) / 1000 * PX_PER_SECOND


def at(seconds):
    return f' data-at="{seconds:.3f}" class="seek"'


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
                     f'opacity="0.8"{at(p["at_s"])}><title>{e(p["id"])} {e(p["language"])}: {state} '
                     f'(click to hear)</title></rect>')
        line = ROWS["prompts"] + 18 + (number % LABEL_LINES) * 12
        parts.append(f'<text x="{x + 1:.1f}" y="{line}" fill="#333"{at(p["at_s"])}>{e(p["id"])}</text>')
    for k in result.keys:
        x = x_of(result, k["t"])
        parts.append(f'<line x1="{x:.1f}" y1="{ROWS["keys"] - 10}" x2="{x:.1f}" y2="{ROWS["keys"] + 10}" '
                     f'stroke="#222" stroke-width="4"{at(k["at_s"])}><title>key {e(k["name"])} '
                     f'(click to hear)</title></line>')
        parts.append(f'<text x="{x + 3:.1f}" y="{ROWS["keys"] - 2}"{at(k["at_s"])}>'
                     f'{e(k["name"])}</text>')
        if k["click_ms"] is not None:
            cx = x_of(result, k["t"] + k["click_ms"])
            parts.append(f'<circle cx="{cx:.1f}" cy="{ROWS["keys"] + 6}" r="3" fill="#27ae60">'
                         f'<title>click {k["click_ms"]:.0f} ms after the press</title></circle>')
    for r in result.ramps:  # a join ramp long enough to thump: its length on the sound row
        x = x_of(result, r["t"])
        w = max(2.0, r["ms"] / 1000 * PX_PER_SECOND)
        parts.append(f'<rect x="{x:.1f}" y="{ROWS["sound"] + LEVEL_HEIGHT + 2}" width="{w:.1f}" height="5" '
                     f'fill="#c0392b"{at(r["at_s"])}><title>join ramp of {r["ms"]} ms (offset {r["offset"]}): '
                     f'a thump (click to hear)</title></rect>')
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




OVERVIEW_WIDTH = 1000   # drawn in these units, scaled to the page's width
OVERVIEW_LANES = {"sound": 4, "prompts": 30, "keys": 46, "flash": 62}
OVERVIEW_HEIGHT = 84


def overview(result):
    """The whole run in the page's width: loudness, prompts, keys and flash writes, so that the
    writing is seen without scrolling; a click plays the recording from that prompt or key."""
    span = max(result.end_ms - result.start_ms, 1.0)

    def x(t_ms):
        return LEFT + (t_ms - result.start_ms) / span * (OVERVIEW_WIDTH - LEFT - 10)

    parts = [f'<svg class="overview" xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {OVERVIEW_WIDTH} '
             f'{OVERVIEW_HEIGHT}" width="100%" font-size="9" font-family="sans-serif" '
             f'preserveAspectRatio="xMinYMin meet">']
    for name, y in OVERVIEW_LANES.items():
        parts.append(f'<text x="4" y="{y + 10}" fill="#444">{name}</text>')
    columns = OVERVIEW_WIDTH - LEFT - 10
    step = max(1, len(result.levels) // columns)
    for column in range(0, len(result.levels), step):
        level = max(result.levels[column:column + step])
        height = max(0.0, min(1.0, (level - LEVEL_FLOOR) / -LEVEL_FLOOR)) * 20
        if height > 0:
            cx = x(result.start_ms + column * 10)
            parts.append(f'<rect x="{cx:.1f}" y="{OVERVIEW_LANES["sound"] + 20 - height:.1f}" width="1" '
                         f'height="{height:.1f}" fill="#4a7fc1"/>')
    for p in result.prompts:
        colour = "#c0392b" if p["file"] is None else ("#2e86c1" if p["heard"] else "#e67e22")
        w = max(1.5, p["seconds"] * 1000 / span * (OVERVIEW_WIDTH - LEFT - 10))
        parts.append(f'<rect x="{x(p["t"]):.1f}" y="{OVERVIEW_LANES["prompts"]}" width="{w:.1f}" height="12" '
                     f'fill="{colour}"{at(p["at_s"])}><title>{e(p["id"])}</title></rect>')
    for k in result.keys:
        parts.append(f'<rect x="{x(k["t"]) - 1:.1f}" y="{OVERVIEW_LANES["keys"]}" width="3" height="12" '
                     f'fill="#222"{at(k["at_s"])}><title>key {e(k["name"])}</title></rect>')
    if result.flash:
        first, last = min(result.flash), max(result.flash)
        parts.append(f'<rect x="{x(first):.1f}" y="{OVERVIEW_LANES["flash"]}" width="{max(2.0, x(last) - x(first)):.1f}" '
                     f'height="12" fill="#8e44ad"><title>{len(result.flash)} flash blocks written, '
                     f'{first / 1000:.1f} s to {last / 1000:.1f} s</title></rect>')
    parts.append("</svg>")
    return "\n".join(parts)
