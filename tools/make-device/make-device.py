#!/usr/bin/env python3
"""make-device DEVICE_DIR [--partitions BLOCKS,BLOCKS,BLOCKS,BLOCKS] [--version X.Y.Z]
            [--messages-version N] [--language FOLDER] [--serial A-B-C] [--from DISC_DIR]

Makes a device folder for updater-sim: the flash partitions dev/flh0..flh3 (of 64 KiB blocks,
erased), the serial record in flh0, the installed firmware version (kel/version.dat), message
set version (message/version.dat) and language (language.dat), a stand-in for the main
application (kel/kel1, which prints "kel1 started:" and its arguments, and writes nothing: the
root is read-only when the device is handed over), and the update disc in cdrom/ (empty
without --from).

Defaults: partitions 4,32,256,2 (256 KiB boot loader, 2 MiB kernel, 16 MiB root image, 128 KiB
settings: the sizes disc-check assumes), version 0.0.0 (older than any disc: no downgrade
question), message set 0, language en-gb, and no serial record (flh0 stays erased there).

Exit status: 0 made, 1 no disc-check beside it to give the device's layout, 2 a bad value or a
folder that cannot be made.
"""
import argparse
import os
import sys

# The tools' one Python package, disctools: in tools/pylib beside the tool's own folder (the
# source tree and a build), or in share/talking-updater/python once installed (the tool in bin/).
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, next((folder for folder in (os.path.join(HERE, "..", "pylib"),
                                               os.path.join(HERE, "..", "share", "talking-updater", "python"))
                         if os.path.isdir(os.path.join(folder, "disctools"))), os.path.join(HERE, "..", "pylib")))
from disctools import device_folder, device_layout  # noqa: E402
from disctools.device_folder import DeviceError  # noqa: E402

BAD_ARGUMENTS = 2
NO_LAYOUT = 1  # disc-check, which gives the device's layout, could not be run


def main():
    parser = argparse.ArgumentParser(prog="make-device", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("device", metavar="DEVICE_DIR", help="the folder to make (absent or empty)")
    parser.add_argument("--partitions", metavar="BLOCKS,BLOCKS,BLOCKS,BLOCKS",
                        help="sizes of flh0..flh3 in 64 KiB blocks")
    parser.add_argument("--version", metavar="X.Y.Z", help="the installed firmware version")
    parser.add_argument("--messages-version", metavar="N", help="the installed message set's version")
    parser.add_argument("--language", metavar="FOLDER", help="the installed language, as en-gb")
    parser.add_argument("--serial", metavar="A-B-C", help="the serial record in flh0")
    parser.add_argument("--from", dest="disc", metavar="DISC_DIR", help="the update disc, copied into cdrom/")
    args = parser.parse_args()
    try:
        device = device_folder.Device()
        if args.partitions is not None:
            device.partitions = device_folder.parse_partitions(args.partitions)
        if args.version is not None:
            device.version = device_folder.parse_version(args.version)
        if args.messages_version is not None:
            device.messages_version = device_folder.parse_messages_version(args.messages_version)
        if args.language is not None:
            device.language = device_folder.parse_language(args.language)
        if args.serial is not None:
            device.serial = device_folder.parse_serial(args.serial)
        if args.disc is not None and not os.path.isdir(args.disc):
            raise DeviceError(f"--from {args.disc}: not a folder")
        if os.path.exists(args.device) and (not os.path.isdir(args.device) or os.listdir(args.device)):
            raise DeviceError(f"{args.device}: not an empty folder")
        device_folder.make(args.device, device, args.disc)
    except (DeviceError, OSError) as error:
        print(f"make-device: {error}", file=sys.stderr)
        return BAD_ARGUMENTS
    except device_layout.LayoutError as error:
        print(f"make-device: {error}", file=sys.stderr)
        return NO_LAYOUT
    return 0


if __name__ == "__main__":
    sys.exit(main())
