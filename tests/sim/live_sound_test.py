#!/usr/bin/env python3
"""--play: what the device plays reaches the PC's sound output, live.

A PulseAudio server of the test's own, with a null sink, stands in for the sound card; what
reaches the sink is read back from its monitor. In the language menu of a disc without
languages, the person at the terminal presses the leave key once the live output runs; the
device then says one prompt, a pure tone. The device's clock runs eight times faster, so the
tone must be heard eight times higher and for an eighth of its length. Without a sound server
the run must say so and go on. The test fails (never skips) when the server cannot start.

    live_sound_test.py UPDATER_SIM ADPCM_ENCODE
"""
import json
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import wave

SPEED = 8
TONE_HZ = 500           # in the prompt; heard at TONE_HZ * SPEED
TONE_SECONDS = 2.0      # in the prompt; heard for TONE_SECONDS / SPEED
SINK_RATE = 44100
SERVER_START_SECONDS = 20
RUN_SECONDS = 60
TAIL_SECONDS = 1.0      # what the server still plays after the simulator ended
WINDOW = 0.01           # seconds per level measurement
HAND_OVER = "upd026"    # said before the program becomes kel1

failures = []


def check(ok, what):
    print(("ok      " if ok else "FAILED  ") + what, flush=True)
    if not ok:
        failures.append(what)


def make_device(root, encoder, prompt, firmware):
    """A firmware disc whose controller never reports (the update gives up waiting and hands
    over), or a disc without languages (the language menu waits for a key); `prompt` is the
    tone."""
    device = os.path.join(root, "device")
    for folder in ("cdrom/kel", "cdrom/gener", "kel", "message", "dev"):
        os.makedirs(os.path.join(device, folder))
    for n in range(4):
        with open(os.path.join(device, "dev", f"flh{n}"), "wb") as f:
            f.write(b"\xff" * 4 * 65536)
    if firmware:
        with open(os.path.join(device, "cdrom/kel/update.img"), "w") as f:
            f.write("image")
    kel1 = os.path.join(device, "kel/kel1")
    with open(kel1, "w") as f:
        f.write('#!/bin/sh\necho "kel1 started: $*"\n')
    os.chmod(kel1, 0o755)
    tone = os.path.join(root, "tone.wav")
    with wave.open(tone, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(22050)
        frames = int(22050 * TONE_SECONDS)
        w.writeframes(b"".join(struct.pack("<h", int(12000 * math.sin(2 * math.pi * TONE_HZ * n / 22050)))
                               for n in range(frames)))
    subprocess.run([encoder, tone, os.path.join(device, "cdrom/gener", prompt + ".m"), "--beam", "1"],
                   check=True, stdout=subprocess.DEVNULL, timeout=60)
    if prompt != HAND_OVER:
        # The hand-over's own prompt, silent: what the server still holds is played out before
        # the program becomes kel1 and its connection goes.
        silence = os.path.join(root, "silence.wav")
        with wave.open(silence, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(22050)
            w.writeframes(b"\0\0" * 22050 * 2)
        subprocess.run([encoder, silence, os.path.join(device, "cdrom/gener", HAND_OVER + ".m"), "--beam", "1"],
                       check=True, stdout=subprocess.DEVNULL, timeout=60)
    return device


def start_server(root):
    """PulseAudio with a null sink on a socket of its own; returns (process, server, log)."""
    runtime = os.path.join(root, "pulse")
    os.makedirs(runtime)
    socket = os.path.join(runtime, "native")
    env = dict(os.environ, HOME=runtime, XDG_RUNTIME_DIR=runtime, PULSE_RUNTIME_PATH=runtime)
    log_path = os.path.join(root, "pulseaudio.log")
    log = open(log_path, "w")
    process = subprocess.Popen(
        ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
         "--log-target=stderr", "--disallow-module-loading",
         f"--load=module-native-protocol-unix socket={socket} auth-anonymous=1",
         f"--load=module-null-sink sink_name=ear rate={SINK_RATE} channels=2"],
        stdout=log, stderr=subprocess.STDOUT, env=env, stdin=subprocess.DEVNULL)
    server = "unix:" + socket
    deadline = time.monotonic() + SERVER_START_SECONDS
    while time.monotonic() < deadline:
        if process.poll() is not None:
            break
        info = subprocess.run(["pactl", "--server", server, "info"], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True, timeout=10, env=env)
        if info.returncode == 0:
            return process, server, log_path
        time.sleep(0.1)
    stop(process)
    with open(log_path) as f:
        sys.exit("FAILED  the PulseAudio server did not start:\n" + f.read())


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=10)


def read_log(log):
    events = []
    if os.path.exists(log):
        with open(log) as f:
            for line in f:
                try:
                    events.append(json.loads(line))
                except ValueError:
                    pass  # a line being written
    return events


def run_sim(sim, device, root, args, env):
    log = os.path.join(root, "device-log.jsonl")
    result = subprocess.run([sim, device, "--controller", "silent", "--speed", str(SPEED),
                             "--log", log] + args,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, timeout=RUN_SECONDS, env=env)
    return result, read_log(log)


def run_at_terminal(sim, device, root, env):
    """--interactive --play; the leave key is typed once the live output has started."""
    log = os.path.join(root, "device-log.jsonl")
    sim_process = subprocess.Popen([sim, device, "--interactive", "--play", "--speed", str(SPEED),
                                    "--log", log], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=env)
    deadline = time.monotonic() + RUN_SECONDS
    while time.monotonic() < deadline and sim_process.poll() is None:
        if any(e["event"] == "play" for e in read_log(log)):
            break
        time.sleep(0.05)
    try:
        sim_process.stdin.write(b"x")  # leave the menu
        sim_process.stdin.flush()
        out, err = sim_process.communicate(timeout=RUN_SECONDS)
    except (subprocess.TimeoutExpired, BrokenPipeError):
        sim_process.kill()
        out, err = sim_process.communicate(timeout=RUN_SECONDS)
    result = subprocess.CompletedProcess(sim_process.args, sim_process.returncode,
                                         out.decode(errors="replace"), err.decode(errors="replace"))
    return result, read_log(log)


def level(samples, frequency):
    """Amplitude of `frequency` in mono samples at SINK_RATE (Goertzel, Hann window)."""
    n = len(samples)
    coefficient = 2 * math.cos(2 * math.pi * frequency / SINK_RATE)
    s1 = s2 = 0.0
    total = 0.0
    for i, x in enumerate(samples):
        hann = 0.5 - 0.5 * math.cos(2 * math.pi * i / n)
        total += hann
        s0 = hann * x + coefficient * s1 - s2
        s2, s1 = s1, s0
    return 2 * math.sqrt(max(s1 * s1 + s2 * s2 - coefficient * s1 * s2, 0.0)) / total


def heard_tone(raw):
    """Seconds of the capture where the tone, at its played pitch, is clearly there, and its
    strongest level as a fraction of full scale."""
    values = struct.unpack(f"<{len(raw) // 2}h", raw[:len(raw) // 2 * 2])
    left = values[0::2]
    step = int(SINK_RATE * WINDOW)
    levels = [level(left[i:i + step], TONE_HZ * SPEED) / 32768
              for i in range(0, len(left) - step + 1, step)]
    loud = [x for x in levels if x > 0.05]
    return len(loud) * WINDOW, max(levels, default=0.0)


def played_live(sim, device, root, environment):
    process, server, _ = start_server(root)
    try:
        env = dict(environment, PULSE_SERVER=server)
        capture_path = os.path.join(root, "monitor.raw")
        with open(capture_path, "wb") as capture_file:
            capture = subprocess.Popen(
                ["parec", "--server", server, "-d", "ear.monitor", "--raw", "--format=s16le",
                 f"--rate={SINK_RATE}", "--channels=2", "--latency-msec=20"],
                stdout=capture_file, stderr=subprocess.DEVNULL, env=env)
            try:
                # The monitor delivers once the capture stream runs: only then may the device play.
                deadline = time.monotonic() + SERVER_START_SECONDS
                while os.path.getsize(capture_path) == 0 and time.monotonic() < deadline:
                    time.sleep(0.05)
                check(os.path.getsize(capture_path) > 0, "the sink's monitor is captured")
                result, events = run_at_terminal(sim, device, root, env)
                time.sleep(TAIL_SECONDS)
            finally:
                stop(capture)
        with open(capture_path, "rb") as f:
            raw = f.read()
    finally:
        stop(process)
    check(result.returncode == 0, f"--interactive --play: the run ends as without it (status {result.returncode})")
    check(any(e["event"] == "key" and e.get("key") == "leave" for e in events), "the leave key was typed at the terminal")
    starts = [e for e in events if e["event"] == "play"]
    check(len(starts) == 1 and starts[0].get("rate") == SINK_RATE * SPEED,
          f"the live stream runs at {SINK_RATE} Hz times the clock's speed: {starts}")
    check("no sound output" not in result.stderr, "no complaint about the sound output: " + result.stderr.strip())
    seconds, strongest = heard_tone(raw)
    expected = TONE_SECONDS / SPEED
    print(f"        captured {len(raw) / 4 / SINK_RATE:.2f} s; the {TONE_HZ * SPEED} Hz tone heard for "
          f"{seconds:.2f} s (expected {expected:.2f} s), strongest {20 * math.log10(max(strongest, 1e-9)):.1f} dBFS")
    check(abs(seconds - expected) <= 0.05, "the prompt reached the sound output whole, at the clock's pitch")
    check(strongest > 0.2, "the prompt reached the sound output at its level")


def no_server(sim, device, root, environment):
    env = dict(environment, PULSE_SERVER="unix:" + os.path.join(root, "no-such-server"))
    keys = os.path.join(root, "none.keys")
    with open(keys, "w") as f:
        f.write("# no key at all\n")
    wav = os.path.join(root, "heard.wav")
    result, events = run_sim(sim, device, root, ["--keys", keys, "--play", "--wav", wav], env)
    check(result.returncode == 0, f"without a sound server the run goes on and ends as usual (status {result.returncode})")
    check("--play: no sound output" in result.stderr, "and says there is no sound output: " + result.stderr.strip())
    check(any(e["event"] == "play" and "error" in e for e in events), "the device log says so too")
    check(any(e["event"] == "message" and e.get("id") == HAND_OVER for e in events), "the prompt was still played")
    check(os.path.getsize(wav) > 44 + 4 * SINK_RATE * TONE_SECONDS * 0.9, "and recorded")


def too_fast(sim, device, root, environment):
    result = subprocess.run([sim, device, "--play", "--speed", "9"], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=RUN_SECONDS,
                            env=environment)
    check(result.returncode == 2 and "--play follows the device's clock up to --speed 8" in result.stderr,
          "--play refuses a clock too fast for a sound server: " + result.stderr.strip().split("\n")[0])


def main():
    sim, encoder = sys.argv[1], sys.argv[2]
    root = tempfile.mkdtemp(prefix="updater-live-")
    try:
        environment = dict(os.environ)
        for case, prompt, firmware in ((played_live, "upd019", False), (no_server, HAND_OVER, True),
                                       (too_fast, HAND_OVER, True)):
            folder = os.path.join(root, case.__name__)
            os.makedirs(folder)
            case(sim, make_device(folder, encoder, prompt, firmware), folder, environment)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    if failures:
        sys.exit(f"{len(failures)} checks failed")


if __name__ == "__main__":
    main()
