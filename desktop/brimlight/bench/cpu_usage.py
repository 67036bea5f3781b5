#!/usr/bin/python3
"""CPU that brimlight spends on a private Xvfb, from its /proc CPU ticks (user + system).

  desktop/brimlight/bench/cpu_usage.py [--bin build/bin]... [--seconds 10] [--repeat 3] [scenario...]

With several --bin folders (for instance a build of the previous version first) the figures of each
brimlight are printed side by side, measured in turns under the same conditions.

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


def figure(scenario, runs):
    """The median and the runs of one scenario, as text."""
    if scenario == "bars":
        per = [used * 1000 / lines for used, _, _, lines in runs]
        xper = [x * 1000 / lines for _, x, _, lines in runs]
        return (f"{statistics.median(per):.3f} ms/line", ", ".join(f"{p:.3f}" for p in per),
                f"{statistics.median(xper):.3f} ms/line")
    pct = [100 * used / elapsed for used, _, elapsed, _ in runs]
    xpct = [100 * x / elapsed for _, x, elapsed, _ in runs]
    return f"{statistics.median(pct):.2f} %", ", ".join(f"{p:.2f}" for p in pct), f"{statistics.median(xpct):.2f} %"


def main():
    ap = argparse.ArgumentParser()
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument("--bin", action="append", help="a folder holding brimlight (repeatable)")
    ap.add_argument("--seconds", type=float, default=10)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("scenarios", nargs="*", default=list(SETUPS))
    args = ap.parse_args()
    bins = args.bin or [os.path.join(here, "..", "..", "..", "build", "bin")]
    server, display = start_xvfb()
    try:
        print(f"brimlight CPU (user + system ticks of its process) over {args.seconds:g} s, median of "
              f"{args.repeat} runs; tick {1000 // TICK} ms; load average {os.getloadavg()[0]:.1f} "
              f"on {os.cpu_count()} cores")
        for scenario in args.scenarios:
            runs = {b: [] for b in bins}
            for _ in range(args.repeat):
                for b in bins:  # in turns, so a change of load falls on each alike
                    runs[b].append(measure(os.path.join(b, "brimlight"), display, scenario, args.seconds, server.pid))
            cells = [figure(scenario, runs[b]) for b in bins]
            print(f"  {scenario:<11} " + "   |   ".join(f"{m:>14} (runs {r}; X server {x})" for m, r, x in cells))
        if len(bins) > 1:
            print("  columns: " + "  |  ".join(bins))
    finally:
        server.terminate()
        server.wait()


if __name__ == "__main__":
    sys.exit(main())
