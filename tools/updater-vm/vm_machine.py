"""The emulated device for updater-vm: qemu-system-arm with the device's disks, disc drive,
keyboard, serial line and the guest's ports, and the host's end of each."""
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import threading
import time

from disctools import device_layout
import vm_keys
import vm_sound

POWER_CUT_STATUS = 99     # as updater-sim: the power failed, nothing more was written
NO_END_STATUS = 98        # the run did not end (or the program never started) in the time allowed
# The guest's ports (virtio-serial), each a Unix socket the emulator connects to.
PORTS = ["control", "events", "sound", "console"]
SECTOR = 512
CONNECT_SECONDS = 30
# the emulator connects to every socket within this


class Qmp:
    """The emulator's control line: commands and their answers, and its events."""

    def __init__(self, connection):
        self.connection = connection
        self.lock = threading.Lock()
        self.answers = []
        self.events = []
        self.changed = threading.Condition()
        self.reader = connection.makefile("r")
        self.reader.readline()  # the greeting
        threading.Thread(target=self._read, daemon=True).start()
        self.execute("qmp_capabilities")

    def _read(self):
        for line in self.reader:
            message = json.loads(line)
            with self.changed:
                (self.events if "event" in message else self.answers).append(message)
                self.changed.notify_all()
        with self.changed:
            self.events.append({"event": "CLOSED"})
            self.changed.notify_all()

    def execute(self, command, **arguments):
        with self.lock:
            request = {"execute": command}
            if arguments:
                request["arguments"] = arguments
            with self.changed:
                self.answers.clear()
            try:
                self.connection.sendall((json.dumps(request) + "\n").encode())
            except OSError:
                return None
            with self.changed:
                self.changed.wait_for(lambda: self.answers or any(e["event"] == "CLOSED" for e in self.events), 10)
                return self.answers.pop(0) if self.answers else None

    def wait_event(self, names, timeout):
        """The first event of `names` (taken off the list), or None after `timeout` s."""
        with self.changed:
            found = self.changed.wait_for(
                lambda: next((e for e in self.events if e["event"] in names), None), timeout)
            if found:
                self.events.remove(found)
            return found

    def keys(self, codes_down):
        events = [{"type": "key", "data": {"down": down, "key": {"type": "number", "data": code}}}
                  for code, down in codes_down]
        self.execute("input-send-event", events=events)


def listen(path):
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(1)
    server.settimeout(CONNECT_SECONDS)
    return server


class Machine:
    def __init__(self, work, cache, device, disc, image, args, faults, host_tools):
        self.work, self.cache, self.device = work, cache, device
        self.disc, self.image, self.args, self.faults = disc, image, args, faults
        self.host_tools = host_tools
        self.kernel_log = os.path.join(work, "kernel.log")
        self.sound_runs = []
        self.opened = []                 # prompt files opened, in order: (message id, path)
        self.opened_changed = threading.Condition()
        self.exit_status = None
        self.started = threading.Event()
        self.start = None
        self.log_events = []             # the run's own events, in the device log's format
        self.ejected = False
        self.signalled = False
        self.ended = threading.Event()

    def _drive(self, name, path, extra=""):
        return ["-drive", f"file={path},format=raw,if=none,id={name}{extra}"]

    def command(self, sockets):
        kernel_log = self.kernel_log
        append = "console=ttyAMA0 quiet panic=-1"
        if self.args.pid1:
            append += " vm.pid1"
        if self.args.under_pid1:
            append += " vm.under-pid1"
        qemu = ["qemu-system-arm", "-M", "virt,highmem=off", "-cpu", "cortex-a15", "-m", "256",
                "-display", "none", "-nic", "none", "-no-reboot", "-monitor", "none",
                "-serial", f"file:{kernel_log}",
                "-kernel", os.path.join(self.cache, "vmlinuz"),
                "-initrd", os.path.join(self.cache, "initramfs.gz"), "-append", append,
                "-chardev", f"socket,id=qmp,path={sockets['qmp']}", "-mon", "chardev=qmp,mode=control"]
        if self.args.icount is not None:
            qemu += ["-icount", f"shift={self.args.icount},align=off,sleep=on"]
        qemu += self._drive("root", self.image) + ["-device", "virtio-blk-pci,drive=root,serial=root"]
        power_cut = self.faults["power-cut"]
        eject = self.faults["eject"] if isinstance(self.faults["eject"], tuple) else None
        at = device_layout.get()
        block = at.block
        for name, partition in zip(at.partitions, at.partition_paths):
            path = os.path.join(self.device, partition)
            struck = power_cut if power_cut and power_cut[0] == name else None
            struck = struck or (eject if eject and eject[0] == name else None)
            if struck:
                # The emulator stops at the first write into that block: the power is gone, or
                # (an eject) the tray opens and the write, failed once only, is made again.
                rules = os.path.join(self.work, "stop-at-block.conf")
                first = struck[1] * block // SECTOR
                once = 'once = "on"\n' if struck is eject else ""
                with open(rules, "w") as f:
                    for sector in range(first, first + block // SECTOR, 8):
                        f.write(f'[inject-error]\nevent = "none"\niotype = "write"\nsector = "{sector}"\n'
                                f'errno = "5"\n{once}\n')
                qemu += ["-drive", f"driver=blkdebug,config={rules},image.driver=raw,"
                         f"image.file.filename={path},if=none,id={name},werror=stop,cache=writethrough"]
            else:
                qemu += self._drive(name, path, ",cache=writethrough")
            qemu += ["-device", f"virtio-blk-pci,drive={name},serial={name}"]
        qemu += ["-device", "virtio-scsi-pci,id=scsi",
                 "-drive", f"file={self.disc},format=raw,if=none,id=disc,media=cdrom,readonly=on",
                 "-device", "scsi-cd,drive=disc,id=cd,bus=scsi.0",
                 "-device", "virtio-keyboard-pci",
                 "-device", "virtio-serial-pci"]
        for port in PORTS:
            qemu += ["-chardev", f"socket,id={port},path={sockets[port]}",
                     "-device", f"virtserialport,chardev={port},name={port}"]
        if self.args.controller != "absent":
            qemu += ["-chardev", "null,id=line0", "-chardev", f"socket,id=line1,path={sockets['line']}",
                     "-device", "pci-serial-2x,chardev1=line0,chardev2=line1"]
        return qemu

    def _start_controller(self, path):
        command = [os.path.join(self.host_tools, "updater-vm-host"), "controller", path,
                   self.args.controller]
        if self.args.log:
            command += ["--log", self.args.log]
        if self.faults["controller-hangup"] is not None:
            command += ["--fault", f"controller-hangup:{self.faults['controller-hangup']}"]
        controller = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        controller.stdout.readline()  # listening
        return controller

    # ---- the guest's ports ------------------------------------------------------------------

    def _console(self, connection):
        for chunk in iter(lambda: connection.recv(4096), b""):
            sys.stdout.buffer.write(chunk)
            sys.stdout.flush()

    def log(self, event, **fields):
        t_ms = round((time.monotonic() - self.start) * 1000, 3) if self.start else 0.0
        self.log_events.append(dict(t_ms=t_ms, event=event, **fields))

    def _events(self, connection):
        for line in connection.makefile("r", errors="replace"):
            kind, _, path = line.rstrip("\n").partition(" ")
            if kind == "open":
                if path == "/dev/dsp":
                    self.log("dsp_open")
                continue
            parts = path.split("/")
            at = device_layout.get()
            # The copy: a file of a disc message set read, but its version file, which the
            # version check reads before the update begins.
            copying = at.message_folder in parts and \
                parts[-1] != os.path.basename(at.message_version_file)
            if copying and self.faults["eject"] == "copy" and not self.ejected:
                self.ejected = True
                self.log("eject", file=path)
                self.qmp.execute("eject", id="cd", force=True)
            signal = self.faults["signal"]
            if copying and signal and signal[1] == "copy" and not self.signalled:
                self.signalled = True
                self.log("signal", signal=signal[0], file=path)
                self.send_control(f"signal {signal[0]}\n")
            stem, extension = os.path.splitext(parts[-1])
            # A prompt starts: a sound file of the disc opened, not one of a message set copied.
            if extension[1:] not in at.prompt_extensions or at.message_folder in parts \
                    or at.on_disc(path) is None:
                continue
            self.log("message", id=stem, language=parts[2] if len(parts) > 3 else "", file=path)
            with self.opened_changed:
                self.opened.append((stem, path))
                self.opened_changed.notify_all()

    def _control(self, connection):
        for line in connection.makefile("r", errors="replace"):
            words = line.split()
            if words[:1] == ["start"]:
                self.started.set()
            elif words[:1] == ["rw"]:
                # "/" was remounted read-write: the faults placed there strike.
                if self.faults["eject"] == "rw" and not self.ejected:
                    self.ejected = True
                    self.log("eject", at="rw")
                    self.qmp.execute("eject", id="cd", force=True)
                signal = self.faults["signal"]
                if signal and signal[1] == "rw" and not self.signalled:
                    self.signalled = True
                    self.log("signal", signal=signal[0], at="rw")
                    self.send_control(f"signal {signal[0]}\n")
            elif words[:1] == ["exit"] and len(words) == 2:
                self.exit_status = int(words[1])
        self.ended.set()

    def wait_for_message(self, ids, taken, stop):
        """Waits for a start of one of `ids` past the first `taken` starts; returns the new
        count of starts looked at, or None when the run ended first."""
        with self.opened_changed:
            while not stop.is_set():
                for index in range(taken, len(self.opened)):
                    if self.opened[index][0] in ids:
                        return index + 1
                self.opened_changed.wait(0.1)
        return None

    def send_control(self, text):
        try:
            self.control.sendall(text.encode())
        except OSError:
            pass

    # ---- the run ----------------------------------------------------------------------------

    def run(self, commands, timeout, keymap=None):
        sockets = {name: os.path.join(self.work, name + ".sock") for name in PORTS + ["qmp", "line"]}
        servers = {name: listen(sockets[name]) for name in PORTS + ["qmp"]}
        controller = None
        if self.args.controller != "absent":
            controller = self._start_controller(sockets["line"])
        self.launched = time.monotonic()
        qemu = subprocess.Popen(self.command(sockets), stdin=subprocess.DEVNULL)
        connections = {}
        try:
            for name, server in servers.items():
                connections[name], _ = server.accept()
                server.close()
        except OSError:
            qemu.kill()
            qemu.wait()
            sys.exit("updater-vm: the emulator did not start")
        self.control = connections["control"]
        self.qmp = Qmp(connections["qmp"])
        for name, target in (("console", self._console), ("events", self._events),
                             ("control", self._control)):
            threading.Thread(target=target, args=(connections[name],), daemon=True).start()
        self.sound_reader = vm_sound.Reader(connections["sound"], self.sound_runs,
                                             lambda: self.log("dsp_underrun"))
        self.sound_reader.start()
        status = self._supervise(qemu, controller, commands, timeout, keymap)
        self.sound_reader.join(5)
        return status

    def _supervise(self, qemu, controller, commands, timeout, keymap):
        deadline = time.monotonic() + timeout
        stop = threading.Event()
        while not self.started.wait(0.1):
            if qemu.poll() is not None or time.monotonic() > deadline:
                print("updater-vm: the device did not start the program", file=sys.stderr)
                qemu.kill()
                qemu.wait()
                return NO_END_STATUS
        start = self.start = time.monotonic()
        self.log("boot", seconds=round(start - self.launched, 1))
        if controller:
            controller.stdin.write("start\n")
            controller.stdin.flush()
        vm_keys.Player(self, commands, stop).start()
        if keymap is not None:
            vm_keys.Terminal(self, keymap, stop).start()
        timers = []
        if isinstance(self.faults["eject"], int):
            timers.append((self.faults["eject"], lambda: self.qmp.execute("eject", id="cd", force=True)))
        if self.faults["signal"] is not None and self.faults["signal"][1] not in ("copy", "rw"):
            name, at = self.faults["signal"]
            timers.append((at, lambda: self.send_control(f"signal {name}\n")))
        for at, action in timers:
            threading.Timer(max(0.0, start + at / 1000 - time.monotonic()), action).start()
        status = None
        while status is None:
            if qemu.poll() is not None:
                self.ended.wait(1)
                status = self.exit_status if self.exit_status is not None else self._init_status()
            elif self.qmp.wait_event({"BLOCK_IO_ERROR"}, 0.1):
                if isinstance(self.faults["eject"], tuple):
                    # The kernel writes that block out: the tray opens, the machine goes on.
                    if not self.ejected:
                        self.ejected = True
                        self.log("eject", at="%s:%d" % self.faults["eject"])
                        self.qmp.execute("eject", id="cd", force=True)
                    self.qmp.execute("cont")
                    continue
                # The power failed while the kernel wrote that block: stop as it stands.
                qemu.kill()
                status = POWER_CUT_STATUS
            elif time.monotonic() > deadline:
                print("updater-vm: the run did not end in time", file=sys.stderr)
                qemu.kill()
                status = NO_END_STATUS
        qemu.wait()
        stop.set()
        if controller:
            controller.stdin.close()
            controller.wait(10)
        self._write_log()
        if self.args.kernel_log:
            shutil.copy(self.kernel_log, self.args.kernel_log)
        return status

    def _init_status(self):
        """When the program was process 1, its end (or its kel1's) is the kernel's panic."""
        with open(self.kernel_log, errors="replace") as f:
            found = re.search(r"Attempted to kill init! exitcode=0x([0-9a-f]+)", f.read())
        if not found:
            return NO_END_STATUS
        wait_status = int(found.group(1), 16)
        return wait_status >> 8 if wait_status & 0x7f == 0 else 128 + (wait_status & 0x7f)

    def _write_log(self):
        """The controller model's log merged with the run's events, in time order."""
        if not self.args.log:
            return
        events = list(self.log_events)
        if os.path.exists(self.args.log):
            with open(self.args.log) as f:
                events += [json.loads(line) for line in f if line.strip()]
        events.sort(key=lambda e: e["t_ms"])
        with open(self.args.log, "w") as f:
            for e in events:
                f.write(json.dumps(e) + "\n")
