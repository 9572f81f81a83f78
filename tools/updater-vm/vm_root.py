"""The device's root file system for updater-vm: an ext2 image made from the device folder's
own files (not the disc, not the flash partitions), and the files the run changed copied back."""
import os
import shutil
import subprocess

from disctools import device_layout

# Added beside the device's files: the guest's process 1, its helper, the program and a shell.
GUEST_FOLDER = "vm"
APPLETS = ["sh", "mount", "umount", "mkdir", "ln", "cat", "sleep", "echo", "ls", "sync", "rm", "cp"]
SPARE_BYTES = 4 << 20     # room for a new message set


def changed():
    """What the program and kel1 may change on the root file system: the message set, the
    language file, and the main application's folder."""
    at = device_layout.get()
    return [at.message_folder, at.language_file, os.path.dirname(at.main_application)]


def not_root():
    """The device folder's parts that are no files of the root: the disc and the partitions."""
    at = device_layout.get()
    return (at.disc_folder, os.path.dirname(at.partition_paths[0]))


def make_root_image(device, image, cache, updater, work):
    stage = os.path.join(work, "root")
    shutil.copytree(device, stage, symlinks=True,
                    ignore=lambda folder, names: [n for n in names if folder == device and n in not_root()])
    for folder in (*not_root(), "proc", "sys", GUEST_FOLDER + "/bin", "bin"):
        os.makedirs(os.path.join(stage, folder), exist_ok=True)
    guest = os.path.join(stage, GUEST_FOLDER)
    for name in ("busybox", "vm-guest", "device-init"):
        shutil.copy(os.path.join(cache, name), os.path.join(guest, name))
    os.chmod(os.path.join(guest, "device-init"), 0o755)
    shutil.copy(updater, os.path.join(guest, "updater"))
    for applet in APPLETS:
        os.symlink("../busybox", os.path.join(guest, "bin", applet))
    if not os.path.lexists(os.path.join(stage, "bin", "sh")):
        os.symlink("/vm/busybox", os.path.join(stage, "bin", "sh"))
    used = sum(os.lstat(os.path.join(d, f)).st_size for d, _, fs in os.walk(stage) for f in fs)
    kib = (used + SPARE_BYTES) // 1024
    open(image, "wb").close()
    subprocess.run(["mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024", "-E", "root_owner=0:0",
                    "-d", stage, image, str(kib)], check=True)


def copy_back(image, device, work):
    out = os.path.join(work, "after")
    os.makedirs(out)
    for name in changed():
        subprocess.run(["debugfs", "-R", f"rdump /{name} {out}", image],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        source, target = os.path.join(out, name), os.path.join(device, name)
        if os.path.isdir(source):
            shutil.rmtree(target, ignore_errors=True)
            shutil.copytree(source, target, symlinks=True)
        elif os.path.lexists(source):
            shutil.copy2(source, target, follow_symlinks=False)
        elif os.path.lexists(target) and not os.path.isdir(target):
            os.remove(target)
