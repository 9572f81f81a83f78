"""The report page: disc-check's errors first, then per run what was written, the serial
number, the hand-over, the recording, its timelines and tables."""
import html
import os
import shutil

import listen_device
import listen_speech
from listen_timeline import overview, svg

# Plays a run's recording from the place of the prompt or key clicked (data-at, in seconds).
SCRIPT = """
document.addEventListener("click", function (event) {
  var target = event.target.closest("[data-at]");
  var run = target && target.closest("section");
  var audio = run && run.querySelector("audio");
  if (!audio) return;
  audio.currentTime = parseFloat(target.getAttribute("data-at"));
  audio.play();
});
"""

STYLE = """
body { font-family: sans-serif; margin: 1.5em; color: #222; }
h1 { font-size: 1.5em; } h2 { font-size: 1.2em; margin-top: 2em; border-top: 2px solid #888; padding-top: .5em; }
.timeline { overflow-x: auto; border: 1px solid #ccc; background: #fcfcfc; }
table { border-collapse: collapse; margin: .5em 0 1em; font-size: .9em; }
td, th { border: 1px solid #bbb; padding: 2px 8px; text-align: left; }
th { background: #eee; }
.bad { color: #b00; font-weight: bold; } .good { color: #070; }
.summary { font-size: 1.05em; }
.seek { cursor: pointer; } .overview { display: block; max-width: 1400px; border: 1px solid #ccc; }
audio { width: 100%; max-width: 1400px; }
.new { color: #1a5276; font-weight: bold; } .old { color: #555; } .refused, .unreadable { color: #b00; font-weight: bold; }
.disc-errors { border: 2px solid #b00; padding: .2em 1em; background: #fff4f4; }
.disc-errors h2 { border-top: none; margin-top: .5em; }
"""


def e(text):
    return html.escape(str(text))


def table(headers, rows):
    out = ["<table><tr>" + "".join(f"<th>{e(h)}</th>" for h in headers) + "</tr>"]
    for row in rows:
        out.append("<tr>" + "".join(f"<td>{cell}</td>" for cell in row) + "</tr>")
    return "\n".join(out) + "</table>"


def files_folder(out):
    """The folder beside the page that holds its recordings: report.html, report-files/."""
    return os.path.splitext(os.path.abspath(out))[0] + "-files"


def place_recording(wav, folder, number):
    """The run's recording beside the page (linked where the file system allows); its name
    relative to the page."""
    os.makedirs(folder, exist_ok=True)
    target = os.path.join(folder, f"run{number}.wav")
    if os.path.lexists(target):
        os.remove(target)
    try:
        os.link(wav, target)
    except OSError:
        shutil.copyfile(wav, target)
    return f"{os.path.basename(folder)}/run{number}.wav"


def device_facts(result):
    run = result.run
    out = []
    if result.partitions:
        out.append("<h3>What was written</h3>")
        out.append(table(["partition", "", "what"], [
            (e(name), f'<span class="{e(verdict)}">{e(verdict)}</span>', e(detail))
            for name, verdict, detail in result.partitions]))
    if run.before is not None and run.after is not None:
        before, after = run.before.serial, run.after.serial
        change = "unchanged" if before == after else "rewritten"
        out.append(f"<p>Serial number: {e(listen_device.serial_text(before))} before, "
                   f"{e(listen_device.serial_text(after))} after ({change}).</p>")
    if result.handover:
        out.append(f"<p>Handed over: {e(result.handover)}.</p>")
    return out


def run_section(number, result):
    plan = result.run.plan
    out = ["<section>", f'<h2 id="run{number}">Run {number}: {e(plan.title)}</h2>']
    ended = "did not end (stopped)" if result.run.timed_out else f"ended with status {result.run.status}"
    verdict = (f'<span class="bad">{len(result.problems)} problems</span>' if result.problems
               else '<span class="good">nothing wrong heard</span>')
    device = plan.device
    out.append(f'<p class="summary">Installed version {e(device.version)}, language {e(device.language)}, '
               f'partitions of {", ".join(str(b) for b in device.partitions)} blocks; the simulator {ended}; '
               f'{verdict}.</p>')
    if result.problems:
        out.append("<h3>Problems</h3><ul>" + "".join(f'<li class="bad">{e(p)}</li>' for p in result.problems) + "</ul>")
    out += device_facts(result)
    if result.recording:
        out.append(f'<audio controls preload="none" src="{e(result.recording)}"></audio>')
    if not result.run.events:
        out.append("</section>")
        return "\n".join(out)
    out.append(overview(result))
    out.append('<div class="timeline">' + svg(result) + "</div>")
    out.append("<p>Blue: the recording's loudness and prompts heard; orange: prompts not heard; red: missing "
               "files; black: key presses, green: their clicks; purple: flash blocks written; yellow: silences "
               "longer than 2 s; red bars under the loudness: join ramps longer than "
               f"{result.ramp_ms:g} ms (thumps).</p>")
    out.append("<h3>Prompts</h3>")
    out.append(table(["time", "id", "language", "file", "length", "in the recording", "loudness",
                      "intelligibility (STOI)"], [
        (f"{p['t'] / 1000:.2f} s", e(p["id"]), e(p["language"] or "-"),
         e(p["file"]) if p["file"] else '<span class="bad">missing</span>',
         f"{p['seconds']:.2f} s" if p["file"] else "",
         "" if p["file"] is None else
         '<span class="good">heard</span>' if p["heard"] else '<span class="bad">not heard</span>',
         lufs_cell(p.get("lufs")), stoi_cell(p.get("stoi")))
        for p in result.prompts]))
    out.append(f"<h3>Join ramps longer than {result.ramp_ms:g} ms</h3>")
    out.append(table(["time", "in the recording", "length", "offset", "where"], [
        (f"{r['t'] / 1000:.2f} s", f'<span{at_attr(r["at_s"])}>{r["at_s"]:.2f} s</span>',
         f'<span class="bad">{r["ms"]} ms</span>', f"{r['offset']}", e(r.get("join", "")))
        for r in result.ramps]) if result.ramps else "<p>none: no join was heard as a thump</p>")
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
        (f"{k['t'] / 1000:.2f} s", e(k["name"]),
         f"{k['click_ms']:.0f} ms" if k["click_ms"] is not None else '<span class="bad">no click heard</span>')
        for k in result.keys]) if result.keys else "<p>no key pressed</p>")
    out.append("</section>")
    return "\n".join(out)


def at_attr(seconds):
    return f' data-at="{seconds:.3f}" class="seek"'


def lufs_cell(lufs):
    return f"{lufs:.1f} LUFS" if lufs is not None else ""


def stoi_cell(value):
    if value is None:
        return ""
    if value < listen_speech.STOI_THRESHOLD:
        return f'<span class="bad">{value:.3f} (below {listen_speech.STOI_THRESHOLD})</span>'
    return f"{value:.3f}"


def speech_summary(results):
    """Per prompt language: each prompt's intelligibility (the mean over the runs that said it)
    and loudness, and the language's mean."""
    languages = listen_speech.by_language(results)
    if not languages:
        return ("<p>Intelligibility: not measured (give listen-report the file make-disc --sources "
                "wrote, to compare each prompt heard with the sound it was made from).</p>")
    out = ["<h2>Intelligibility and loudness per language</h2>",
           "<p>Intelligibility is STOI (short-time objective intelligibility, Taal et al. 2011) of the "
           "recording against the sound the prompt was made from: near 1 when the device's coding, "
           "resampling, mixer and joins leave the speech whole; prompts below "
           f"{listen_speech.STOI_THRESHOLD} are predicted to lose more than one word in ten. Loudness is "
           "disc-check's integrated loudness of the file as the device decodes it.</p>"]
    rows = []
    for language, files in sorted(languages.items()):
        values = [v for v, _ in files.values()]
        low = [f for f, (v, _) in files.items() if v < listen_speech.STOI_THRESHOLD]
        rows.append((e(language or "-"), f"{len(files)}", stoi_cell(sum(values) / len(values)),
                     stoi_cell(min(values)), e(", ".join(sorted(low))) or "none"))
    out.append(table(["language", "prompts", "mean STOI", "lowest", "below the threshold"], rows))
    for language, files in sorted(languages.items()):
        out.append(f"<h3>{e(language or '-')}</h3>")
        out.append(table(["file", "intelligibility (STOI)", "loudness"], [
            (e(f), stoi_cell(v), lufs_cell(lufs)) for f, (v, lufs) in sorted(files.items())]))
    return "\n".join(out)


def disc_errors(disc):
    """What disc-check found wrong, or what kept it from telling: before any run."""
    broken = [e(b) for b in disc.broken]
    errors = [f"{e(f.get('where'))}: {e(f.get('text'))}" for f in disc.errors]
    if not broken and not errors:
        warnings = len(disc.warnings)
        return f"<p>disc-check: no error{f', {warnings} warnings' if warnings else ''}.</p>"
    items = "".join(f'<li class="bad">{item}</li>' for item in broken + errors)
    return (f'<div class="disc-errors"><h2>What is wrong with the disc</h2><p>disc-check: {len(disc.errors)} '
            f"errors (the device would meet each of them).</p><ul>{items}</ul></div>")


def page(disc, results):
    title = f"Listening report: {disc.label}"
    problems = sum(len(r.problems) for r in results)
    index = "".join(f'<li><a href="#run{n}">{e(r.run.plan.title)}</a>'
                    f'{" — " + str(len(r.problems)) + " problems" if r.problems else ""}</li>'
                    for n, r in enumerate(results, 1))
    body = "\n".join(run_section(n, r) for n, r in enumerate(results, 1))
    wrong = problems or disc.errors or disc.broken
    summary = (f'<span class="bad">{problems} problems in the runs</span>' if problems
               else '<span class="bad">no run could be tried</span>' if not results
               else '<span class="good">every prompt said was heard, every key clicked</span>' if not wrong
               else '<span class="good">nothing wrong heard in the runs</span>')
    return (f"<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>{e(title)}</title>"
            f"<style>{STYLE}</style></head><body>\n<h1>{e(title)}</h1>\n"
            f"<p>Disc {e(disc.folder)}: {len(results)} runs in the simulator; {summary}. "
            f"Times are the device's own; click a prompt or a key to hear it.</p>\n{disc_errors(disc)}\n"
            f"<ol>{index}</ol>\n{speech_summary(results)}\n{body}\n<script>{SCRIPT}</script>\n</body></html>\n")
