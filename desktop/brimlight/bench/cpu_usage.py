#!/usr/bin/python3
"""CPU that brimlight spends on a private Xvfb, from its /proc CPU ticks (user + system).

  desktop/brimlight/bench/cpu_usage.py [--bin build/bin] [--seconds 10] [--repeat 3]

Scenarios, each in a fresh brimlight, measured over the same window after a settling second:
  idle        the idle pill wanted, pointer away from it, nothing changing
  recording   "show" with the controls allowed, pointer away, no levels arriving
  bars        "show", then "bars" lines with changing levels, 25 a second (CPU per line)
  processing  "processing": the outline pulses and the streak sweeps

Ticks count the process's own CPU whatever else runs on the machine, so a busy machine does
not inflate them; the X server's ticks are printed beside them (the painting it is asked to do).
"""
import argparse
import os
import random
import statistics
import subprocess
import sys
import time

TICK = os.sysconf("SC_CLK_TCK")


def ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def start_xvfb():
    r, w = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-nolisten", "tcp", "-screen", "0", "1280x800x24"],
                              pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(r, 16)
        if not chunk:
            raise RuntimeError("Xvfb did not start")
        number += chunk
    os.close(r)
    return server, ":" + number.decode().strip()


class Brimlight:
    def __init__(self, binary, display):
        env = dict(os.environ, DISPLAY=display)
        env.pop("TAVRO_APPKIT_TEST_SCREENS", None)
        self.proc = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=env, text=True, bufsize=1)
        if self.proc.stdout.readline().strip() != "ready":
            raise RuntimeError("brimlight did not start")

    def send(self, *lines):
        for line in lines:
            self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def close(self):
        self.send("quit")
        self.proc.wait(timeout=10)


SETUPS = {
    "idle": ["idlebuttons mic:mic.fill,gear:gearshape:menu,copy:doc.on.doc,globe:globe", "idle 1"],
    "recording": ["show", "controls 1", "bars 0.2 0.4 0.6 0.4 0.2"],
    "bars": ["show", "controls 1"],
    "processing": ["show", "processing"],
}


def measure(binary, display, scenario, seconds, xvfb_pid):
    b = Brimlight(binary, display)
    try:
        b.send(*SETUPS[scenario])
        time.sleep(1.0)  # opening animations end
        lines = 0
        t0, x0 = ticks(b.proc.pid), ticks(xvfb_pid)
        start = time.monotonic()
        if scenario == "bars":
            rng = random.Random(7)
            while time.monotonic() - start < seconds:
                b.send("bars " + " ".join(f"{rng.random():.3f}" for _ in range(5)))
                lines += 1
                time.sleep(0.04)
        else:
            time.sleep(seconds)
        elapsed = time.monotonic() - start
        used, xused = (ticks(b.proc.pid) - t0) / TICK, (ticks(xvfb_pid) - x0) / TICK
    finally:
        b.close()
    return used, xused, elapsed, lines


def main():
    ap = argparse.ArgumentParser()
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument("--bin", default=os.path.join(here, "..", "..", "..", "build", "bin"))
    ap.add_argument("--seconds", type=float, default=10)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("scenarios", nargs="*", default=list(SETUPS))
    args = ap.parse_args()
    binary = os.path.join(args.bin, "brimlight")
    server, display = start_xvfb()
    try:
        print(f"brimlight CPU over {args.seconds:g} s, {args.repeat} runs each (median; tick = {1000 // TICK} ms)")
        for scenario in args.scenarios:
            runs = [measure(binary, display, scenario, args.seconds, server.pid) for _ in range(args.repeat)]
            if scenario == "bars":
                per = [used * 1000 / lines for used, _, _, lines in runs]
                print(f"  bars        {statistics.median(per):6.3f} ms CPU per line "
                      f"(runs {', '.join(f'{p:.3f}' for p in per)}; {runs[0][3]} lines a run; "
                      f"X server {statistics.median(x * 1000 / n for _, x, _, n in runs):.3f} ms)")
            else:
                pct = [100 * used / elapsed for used, _, elapsed, _ in runs]
                xpct = [100 * x / elapsed for _, x, elapsed, _ in runs]
                print(f"  {scenario:<11} {statistics.median(pct):6.2f} % of a core "
                      f"(runs {', '.join(f'{p:.2f}' for p in pct)}; X server {statistics.median(xpct):.2f} %)")
    finally:
        server.terminate()
        server.wait()


if __name__ == "__main__":
    sys.exit(main())
