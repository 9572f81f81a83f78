"""Where the device and its update disc keep what the program reads, as the program itself has
it: taken from `disc-check --layout` (which prints the program's own layout), so that no Python
tool repeats a path, a size or the serial record's place.

disc-check is looked for in this order: the one given to use(); $DISC_CHECK; beside this
package in a build's tools folder (tools/disc-check/disc-check); beside the tool that runs
(installed, the tools share one bin folder); the source tree's host build
(build/host/tools/disc-check/disc-check); the PATH.
"""
import json
import os
import shutil
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "..", "..")  # the tools folder of the source tree or of a build
COMMAND_SECONDS = 30

_given = None
_layout = None


class LayoutError(RuntimeError):
    """disc-check could not be found or run, so the layout is unknown."""


class Layout:
    """The JSON of `disc-check --layout`, with the names the tools use."""

    def __init__(self, facts):
        device, disc, read = facts["device"], facts["disc"], facts["bytes_read"]
        self.facts = facts
        self.partition_paths = tuple(device["partitions"])              # "dev/flh0", ...
        self.partitions = tuple(os.path.basename(p) for p in self.partition_paths)
        self.usual_blocks = tuple(device["usual_partition_blocks"])
        self.block = device["flash_block_bytes"]
        self.serial_partition_path = device["serial_record_partition"]  # "dev/flh0"
        self.serial_partition = os.path.basename(self.serial_partition_path)
        self.serial_offset = device["serial_record_offset"]
        order = "<" if device["serial_record_byte_order"] == "little" else ">"
        self.serial = struct.Struct(f"{order}{device['serial_record_bytes'] // 4}i")
        self.main_application = device["main_application"]
        self.firmware_version_file = device["firmware_version_file"]
        self.language_file = device["language_file"]
        self.manual_file = device["manual_file"]
        self.message_folder = device["message_folder"]
        self.message_version_file = device["message_version_file"]
        self.update_key_folder = device["update_key_folder"]
        self.disc_folder = device["disc_folder"]
        self.disc = disc                    # the disc's files, from its root ("kel/flh0", ...);
                                            # message_set(_version) from a language folder
        self.mount_point = disc["mount_point"]
        self.prompt_extensions = tuple(disc["prompt_extensions"])   # in the order looked for
        self.read = read                    # how many bytes of each control file the device reads

    def on_disc(self, device_path):
        """A path the device reads on the disc, as the disc names it ("/cdrom/a/b" -> "a/b"),
        or None when it is not on the disc."""
        prefix = self.mount_point + "/"
        return device_path[len(prefix):] if device_path.startswith(prefix) else None


def use(disc_check):
    """Takes the layout from this disc-check (a tool that knows its build's folder)."""
    global _given, _layout
    _given, _layout = disc_check, None


def candidates():
    found = shutil.which("disc-check")
    return [c for c in (_given, os.environ.get("DISC_CHECK"),
                        os.path.join(TOOLS, "disc-check", "disc-check"),
                        os.path.join(os.path.dirname(os.path.abspath(sys.argv[0])), "disc-check"),
                        os.path.join(TOOLS, "..", "build", "host", "tools", "disc-check", "disc-check"),
                        found) if c]


def get():
    """The layout, read once."""
    global _layout
    if _layout is None:
        tried = candidates()
        tool = next((c for c in tried if os.access(c, os.X_OK)), None)
        if tool is None:
            raise LayoutError("disc-check not found (it gives the device's layout): build the tools, "
                              "or set DISC_CHECK; looked at " + ", ".join(tried))
        try:
            done = subprocess.run([tool, "--layout"], stdin=subprocess.DEVNULL, capture_output=True,
                                  text=True, timeout=COMMAND_SECONDS)
            _layout = Layout(json.loads(done.stdout))
        except (OSError, subprocess.TimeoutExpired, ValueError, KeyError) as error:
            raise LayoutError(f"{tool} --layout gave no layout: {error}") from None
    return _layout
