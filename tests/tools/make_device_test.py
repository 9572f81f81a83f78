#!/usr/bin/env python3
"""make-device, as built: each option case read back from the folder (partition sizes and
erased bytes, the serial record's bytes, versions, language), the disc copied as the device
meets it (a FIFO stays a FIFO, a link a link, a sparse image sparse), kel1 saying how it was
started without writing (the root is read-only then), and bad values refused with status 2 before anything is made.

    make_device_test.py SOURCE_DIR BUILD_DIR
"""
import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import unittest

ROOT, BUILD = sys.argv[1], sys.argv[2]
MAKE_DEVICE = os.path.join(BUILD, "tools", "make-device", "make-device")
BLOCK = 65536
SECONDS = 60
ERASED_SERIAL = b"\xff" * 12


def make(*args):
    return subprocess.run([MAKE_DEVICE, *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, timeout=SECONDS)


def read(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


class Options(unittest.TestCase):
    # options, then what the folder holds: blocks of flh0..flh3, serial bytes, version,
    # message-set version, language
    CASES = [
        ([], (4, 32, 256, 2), ERASED_SERIAL, "0.0.0", "0000", "en-gb"),
        (["--partitions", "1,2,3,0", "--serial", "42-1999-123456"], (1, 2, 3, 0),
         struct.pack("<3i", 42, 1999, 123456), "0.0.0", "0000", "en-gb"),
        (["--serial", "0-0-2147483647"], (4, 32, 256, 2), struct.pack("<3i", 0, 0, 2 ** 31 - 1),
         "0.0.0", "0000", "en-gb"),
        (["--version", "2.4.0", "--messages-version", "7", "--language", "fr-fr"], (4, 32, 256, 2),
         ERASED_SERIAL, "2.4.0", "0007", "fr-fr"),
        (["--version", "999.999.999", "--messages-version", "9999"], (4, 32, 256, 2), ERASED_SERIAL,
         "999.999.999", "9999", "en-gb"),
    ]

    def test_each_case_reads_back(self):
        for options, blocks, serial, version, messages, language in self.CASES:
            with self.subTest(options=options), tempfile.TemporaryDirectory() as tmp:
                device = os.path.join(tmp, "device")
                done = make(device, *options)
                self.assertEqual(done.returncode, 0, done.stderr)
                for index, want in enumerate(blocks):
                    data = read(os.path.join(device, "dev", f"flh{index}"), "rb")
                    self.assertEqual(len(data), want * BLOCK, f"flh{index}")
                    rest = data[:16] + data[28:] if index == 0 else data
                    self.assertEqual(rest.count(0xFF), len(rest), f"flh{index} is erased")
                    if index == 0:
                        self.assertEqual(data[16:28], serial)
                self.assertEqual(read(os.path.join(device, "kel", "version.dat")).strip(), version)
                self.assertEqual(read(os.path.join(device, "message", "version.dat")).strip(), messages)
                self.assertEqual(read(os.path.join(device, "language.dat")).strip(), language)
                self.assertEqual(os.listdir(os.path.join(device, "cdrom")), [])

    def test_kel1_says_how_it_was_started_and_writes_nothing(self):
        with tempfile.TemporaryDirectory() as tmp:
            device = os.path.join(tmp, "device")
            self.assertEqual(make(device).returncode, 0)
            kel = os.path.join(device, "kel")
            files = sorted(os.listdir(kel))
            for args in (["-x", "2"], []):
                done = subprocess.run([os.path.join(kel, "kel1"), *args], stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, text=True, timeout=SECONDS)
                self.assertEqual((done.returncode, done.stdout, done.stderr),
                                 (0, f"kel1 started:{' '.join(args)}\n", ""))
            # The device's root is read-only at the hand-over: a file beside kel1 cannot be made.
            self.assertEqual(sorted(os.listdir(kel)), files)


class DiscCopy(unittest.TestCase):
    def test_disc_is_copied_as_the_device_meets_it(self):
        with tempfile.TemporaryDirectory() as tmp:
            disc = os.path.join(tmp, "disc")
            os.makedirs(os.path.join(disc, "en-gb", "message"))
            os.makedirs(os.path.join(disc, "kel"))
            with open(os.path.join(disc, "en-gb", "upd005.m"), "wb") as f:
                f.write(b"\x22\x56\0\0" + bytes(range(256)))
            os.mkfifo(os.path.join(disc, "en-gb", "spe001.m"))
            os.symlink("../upd005.m", os.path.join(disc, "en-gb", "message", "msg001.m"))
            os.symlink("en-gb", os.path.join(disc, "fr-fr"))
            with open(os.path.join(disc, "kel", "update.img"), "wb") as f:
                f.truncate(4 << 30)
                f.seek(1 << 30)
                f.write(b"root")
            device = os.path.join(tmp, "device")
            done = make(device, "--from", disc)
            self.assertEqual(done.returncode, 0, done.stderr)
            cdrom = os.path.join(device, "cdrom")
            self.assertEqual(read(os.path.join(cdrom, "en-gb", "upd005.m"), "rb"), b"\x22\x56\0\0" + bytes(range(256)))
            self.assertTrue(stat.S_ISFIFO(os.lstat(os.path.join(cdrom, "en-gb", "spe001.m")).st_mode))
            self.assertEqual(os.readlink(os.path.join(cdrom, "en-gb", "message", "msg001.m")), "../upd005.m")
            self.assertEqual(os.readlink(os.path.join(cdrom, "fr-fr")), "en-gb")
            image = os.path.join(cdrom, "kel", "update.img")
            self.assertEqual(os.path.getsize(image), 4 << 30)
            self.assertLess(os.stat(image).st_blocks * 512, 1 << 24, "the image stays sparse")
            with open(image, "rb") as f:
                f.seek(1 << 30)
                self.assertEqual(f.read(4), b"root")


    def test_a_copy_across_file_systems_keeps_the_holes(self):
        # Hard links fail across file systems; the copy that replaces them must not fill holes.
        sys.path.insert(0, os.path.join(BUILD, "tools", "pylib"))  # the tools' package, as built
        from disctools import disc_copy
        with tempfile.TemporaryDirectory() as tmp:
            image, copy = os.path.join(tmp, "image"), os.path.join(tmp, "copy")
            with open(image, "wb") as f:
                f.write(b"head")
                f.truncate(1 << 32)
                f.seek(3 << 30)
                f.write(b"middle")
            disc_copy.copy_keeping_holes(image, copy)
            self.assertEqual(os.path.getsize(copy), 1 << 32)
            self.assertLess(os.stat(copy).st_blocks * 512, 1 << 24)
            with open(copy, "rb") as f:
                self.assertEqual(f.read(4), b"head")
                f.seek(3 << 30)
                self.assertEqual(f.read(6), b"middle")


class BadValues(unittest.TestCase):
    CASES = [
        (["--partitions", "1,2,3"], "--partitions"),
        (["--partitions", "1,2,x,4"], "--partitions"),
        (["--partitions", "0,1,1,1"], "--partitions"),
        (["--partitions", "1,-2,3,4"], "--partitions"),
        (["--version", "2.4"], "--version"),
        (["--version", "2.4.x"], "--version"),
        (["--messages-version", "10000"], "--messages-version"),
        (["--messages-version", "-1"], "--messages-version"),
        (["--language", "english"], "--language"),
        (["--language", "en/gb"], "--language"),
        (["--serial", "1-2"], "--serial"),
        (["--serial", "1-2-2147483648"], "--serial"),
        (["--serial", "a-b-c"], "--serial"),
        (["--from", "/nonexistent/disc"], "--from"),
    ]

    def test_refused_before_anything_is_made(self):
        for options, named in self.CASES:
            with self.subTest(options=options), tempfile.TemporaryDirectory() as tmp:
                device = os.path.join(tmp, "device")
                done = make(device, *[o for o in options])
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn(named, done.stderr)
                self.assertNotIn("Traceback", done.stderr)
                self.assertFalse(os.path.exists(device))

    def test_a_folder_in_use_is_refused(self):
        with tempfile.TemporaryDirectory() as tmp:
            with open(os.path.join(tmp, "something"), "w") as f:
                f.write("kept\n")
            done = make(tmp)
            self.assertEqual(done.returncode, 2)
            self.assertNotIn("Traceback", done.stderr)
            self.assertEqual(os.listdir(tmp), ["something"])

    def test_without_disc_check_nothing_is_made(self):
        # The layout comes from disc-check: a copy of the tool with no build beside it says so.
        with tempfile.TemporaryDirectory() as tmp:
            tools = os.path.join(tmp, "tools", "make-device")
            os.makedirs(tools)
            here = os.path.dirname(MAKE_DEVICE)
            for name in os.listdir(here):
                if name == "make-device" or name.endswith(".py"):
                    shutil.copy(os.path.join(here, name), tools)
            shutil.copytree(os.path.join(here, "..", "pylib"), os.path.join(tmp, "tools", "pylib"))
            device = os.path.join(tmp, "device")
            env = {k: v for k, v in os.environ.items() if k != "DISC_CHECK"}
            env["PATH"] = "/usr/bin:/bin"
            done = subprocess.run([os.path.join(tools, "make-device"), device], stdin=subprocess.DEVNULL,
                                  capture_output=True, text=True, timeout=SECONDS, env=env)
            self.assertEqual(done.returncode, 1, done.stderr)
            self.assertIn("disc-check not found", done.stderr)
            self.assertNotIn("Traceback", done.stderr)
            self.assertFalse(os.path.exists(device))

    def test_the_source_trees_package_finds_its_host_build(self):
        # The demo scripts take the package from the source tree, with no DISC_CHECK set.
        if os.path.realpath(BUILD) != os.path.realpath(os.path.join(ROOT, "build", "host")):
            self.skipTest("the build is not the source tree's build/host")
        env = {k: v for k, v in os.environ.items() if k != "DISC_CHECK"}
        env["PATH"] = "/usr/bin:/bin"
        code = ("import sys; sys.path.insert(0, sys.argv[1]); from disctools import device_layout; "
                "print(device_layout.get().mount_point)")
        done = subprocess.run([sys.executable, "-c", code, os.path.join(ROOT, "tools", "pylib")], cwd="/",
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=SECONDS, env=env)
        self.assertEqual((done.returncode, done.stdout), (0, "/cdrom\n"), done.stderr)

    def test_help(self):
        done = make("--help")
        self.assertEqual(done.returncode, 0)
        self.assertIn("--partitions", done.stdout)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
