"""The disc under test: its folder (an ISO image is unpacked first), its volume label, and its
facts and errors as disc-check tells them."""
import json
import os
import re
import subprocess
from dataclasses import dataclass, field

CHECK_SECONDS = 300
ISO_SECONDS = 300


@dataclass
class Disc:
    folder: str
    label: str
    facts: dict = field(default_factory=dict)   # disc-check --json, or {} when it could not say
    broken: list = field(default_factory=list)  # what kept disc-check from saying it

    @property
    def errors(self):
        return [f for f in self.facts.get("findings", []) if f.get("severity") == "error"]

    @property
    def warnings(self):
        return [f for f in self.facts.get("findings", []) if f.get("severity") == "warning"]

    def image_for(self, partition):
        return next((i for i in self.facts.get("images", []) if i.get("partition") == partition), None)

    @property
    def version(self):
        return (self.facts.get("versions") or {}).get("disc")


class DiscError(Exception):
    pass


def run_tool(command, seconds):
    try:
        return subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, errors="replace", timeout=seconds)
    except subprocess.TimeoutExpired:
        raise DiscError(f"{os.path.basename(command[0])} did not end within {seconds} s") from None
    except OSError as error:
        raise DiscError(f"{command[0]}: {error.strerror}") from None


def unpack_iso(iso, into):
    """The image's tree as the device mounts it (Rock Ridge names and links), and its label."""
    done = run_tool(["xorriso", "-osirrox", "on", "-indev", iso, "-extract", "/", into], ISO_SECONDS)
    if done.returncode != 0:
        raise DiscError(f"xorriso could not read {iso}: {done.stderr.strip()[-300:]}")
    info = run_tool(["xorriso", "-indev", iso, "-pvd_info"], ISO_SECONDS)
    found = re.search(r"^Volume Id\s*:\s*(.*?)\s*$", info.stdout + info.stderr, re.MULTILINE)
    return found.group(1) if found and found.group(1) else os.path.basename(iso)


def open_disc(path, work):
    """A disc folder as it is, or an ISO image unpacked into the work folder; the page's title
    is the image's volume label (make-disc writes one), or the folder's name."""
    if os.path.isdir(path):
        return Disc(os.path.abspath(path), os.path.basename(os.path.abspath(path)))
    if os.path.isfile(path):
        folder = os.path.join(work, "disc")
        return Disc(folder, unpack_iso(path, folder))
    raise DiscError(f"{path} is neither a disc folder nor an ISO image")


def check(disc, disc_check, device=None):
    """disc-check's report on the disc (against the device folder when given)."""
    command = [disc_check, disc.folder, "--json"] + (["--device", device] if device else [])
    try:
        done = run_tool(command, CHECK_SECONDS)
    except DiscError as error:
        disc.broken.append(str(error))
        return
    try:
        disc.facts = json.loads(done.stdout)
    except ValueError:
        disc.broken.append(f"disc-check ended with status {done.returncode} and no report: "
                           f"{done.stderr.strip()[-300:]}")
        return
    if done.returncode not in (0, 1):
        disc.broken.append(f"disc-check ended with status {done.returncode}: {done.stderr.strip()[-300:]}")
