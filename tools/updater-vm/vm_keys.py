"""Plays a key script (parsed by the simulator's own parser, updater-vm-host keys) on the
emulated keyboard. Scan codes are sent as the emulator's key numbers, which for the keypad's
codes are the kernel's key codes, so the virtual terminal hands the program the same bytes."""
import threading
import time

# The kernel's keyboard repeats a held key itself: first after 250 ms, then every 33 ms.
REPEAT_DELAY = 0.250
REPEAT_PERIOD = 0.033


class Player(threading.Thread):
    def __init__(self, machine, commands, stop):
        super().__init__(daemon=True)
        self.machine, self.commands, self.stop = machine, commands, stop

    def _sleep(self, seconds):
        return not self.stop.wait(seconds)

    def run(self):
        taken = 0
        qmp = self.machine.qmp
        for words in self.commands:
            kind = words[0]
            if kind == "tap":
                qmp.keys([(int(words[1]), True), (int(words[1]), False)])
            elif kind == "press":
                qmp.keys([(int(words[1]), True)])
            elif kind == "release":
                qmp.keys([(int(words[1]), False)])
            elif kind == "hold":
                # The repeats come from the kernel while the key is down; it is let go after
                # the last one, or it would repeat on.
                qmp.keys([(int(words[1]), True)])
                repeats = int(words[2])
                if repeats > 0 and not self._sleep(REPEAT_DELAY + (repeats - 1) * REPEAT_PERIOD
                                                   + REPEAT_PERIOD / 2):
                    return
                qmp.keys([(int(words[1]), False)])
            elif kind == "wait":
                if not self._sleep(int(words[1]) / 1000):
                    return
            elif kind == "after":
                taken = self.machine.wait_for_message(set(words[1].split("|")), taken, self.stop)
                if taken is None:
                    return
            elif kind == "busy":
                self.machine.send_control(f"busy {words[1]}\n")


class Terminal(threading.Thread):
    """The person at the terminal (--interactive): each mapped PC key is a tap of its keypad
    key; the map is the simulator's (updater-vm-host keymap)."""

    def __init__(self, machine, keymap, stop):
        super().__init__(daemon=True)
        self.machine, self.keymap, self.stop = machine, keymap, stop

    def run(self):
        import os
        import select
        import sys
        import termios
        import tty
        fd = sys.stdin.fileno()
        saved = termios.tcgetattr(fd) if os.isatty(fd) else None
        try:
            if saved:
                tty.setcbreak(fd)
            while not self.stop.is_set():
                ready, _, _ = select.select([fd], [], [], 0.1)
                if not ready:
                    continue
                byte = os.read(fd, 1)
                if not byte:
                    return
                code = self.keymap.get(byte[0])
                if code is not None:
                    self.machine.qmp.keys([(code, True), (code, False)])
        finally:
            if saved:
                termios.tcsetattr(fd, termios.TCSADRAIN, saved)
