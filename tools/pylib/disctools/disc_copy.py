"""A disc folder copied into a device's cdrom/ as the device would meet it: links stay links,
a FIFO stays a FIFO (never opened: a read would wait for a writer forever), and files are hard
links where the file system allows, or copies that keep their holes (a sparse 4 GiB image
stays a few blocks on the PC). A linked file is the disc's own: replace it, never write
into it."""
import os
import shutil
import stat

CHUNK = 1 << 20


def copy_keeping_holes(source, target):
    with open(source, "rb") as src, open(target, "wb") as dst:
        size = os.fstat(src.fileno()).st_size
        at = 0
        while at < size:
            try:
                data_at = os.lseek(src.fileno(), at, os.SEEK_DATA)
            except OSError:   # nothing but a hole up to the end
                break
            hole_at = os.lseek(src.fileno(), data_at, os.SEEK_HOLE)
            src.seek(data_at)
            dst.seek(data_at)
            left = hole_at - data_at
            while left:
                piece = src.read(min(CHUNK, left))
                if not piece:
                    break
                dst.write(piece)
                left -= len(piece)
            at = hole_at
        dst.truncate(size)
    shutil.copymode(source, target)


def copy_file(source, target):
    try:
        os.link(source, target)
        return
    except OSError:
        pass
    try:
        copy_keeping_holes(source, target)
    except OSError:
        # Unreadable on the disc, unreadable in the copy: the device meets the same failure.
        if os.path.exists(target):
            os.remove(target)
        os.close(os.open(target, os.O_WRONLY | os.O_CREAT, 0))


def copy(disc, cdrom):
    os.makedirs(cdrom)
    for folder, dirs, files in os.walk(disc):
        into = os.path.join(cdrom, os.path.relpath(folder, disc))
        for name in dirs + files:
            source, target = os.path.join(folder, name), os.path.join(into, name)
            mode = os.lstat(source).st_mode
            if stat.S_ISLNK(mode):
                os.symlink(os.readlink(source), target)
                if name in dirs:
                    dirs.remove(name)  # walked as a link, not followed
            elif stat.S_ISDIR(mode):
                os.mkdir(target)
            elif stat.S_ISFIFO(mode):
                os.mkfifo(target)
            elif stat.S_ISREG(mode):
                copy_file(source, target)
            # Sockets and device nodes have no place on a disc: left out.
