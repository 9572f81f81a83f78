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
