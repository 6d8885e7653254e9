#!/usr/bin/env python3
"""CPU and wake-ups per thread of a player while it plays, from the kernel's own accounting.

Starts the command, reads /proc/PID/task/*/schedstat (time on the CPU, times run) at --from and
--to seconds after the launch, and prints each thread's share of that window, per minute, and
the sum. The start and the end of the playback stay outside the window. For the menu bar:

  scripts/with-services.sh env VORLANE_UI=gtk NO_AT_BRIDGE=1 \\
      python3 bench/thread_cpu.py -- build/app/vorlane --wait FILE.wav
"""
import argparse
import os
import signal
import subprocess
import sys
import time


def threads_of(pid):
    """{tid: (name, ns on the CPU, times run)} of every thread of pid now."""
    out = {}
    base = f"/proc/{pid}/task"
    for tid in os.listdir(base):
        try:
            with open(f"{base}/{tid}/comm") as f:
                name = f.read().strip()
            with open(f"{base}/{tid}/schedstat") as f:
                ran_ns, _, times = f.read().split()[:3]
            out[int(tid)] = (name, int(ran_ns), int(times))
        except (FileNotFoundError, ProcessLookupError, ValueError):
            pass  # a thread that has just ended
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--from", dest="start", type=float, default=5.0)
    parser.add_argument("--to", dest="end", type=float, default=25.0)
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()

    proc = subprocess.Popen(args.command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            start_new_session=True)
    launched = time.monotonic()
    try:
        time.sleep(max(0.0, launched + args.start - time.monotonic()))
        before = threads_of(proc.pid)
        time.sleep(max(0.0, launched + args.end - time.monotonic()))
        after = threads_of(proc.pid)
        if proc.poll() is not None:
            sys.exit(f"thread_cpu: the command ended before {args.end} s")
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGTERM)
        proc.wait(timeout=10)

    window = args.end - args.start
    total_ns = 0
    print(f"{'thread':<18} {'tid':>8} {'CPU ms':>9} {'s/min':>8} {'runs':>6} {'runs/s':>7}")
    for tid, (name, ran, times) in sorted(after.items()):
        _, ran0, times0 = before.get(tid, (name, 0, 0))
        ran, times = ran - ran0, times - times0
        total_ns += ran
        print(f"{name:<18} {tid:>8} {ran / 1e6:9.2f} {ran / 1e9 * 60 / window:8.4f} "
              f"{times:6d} {times / window:7.2f}")
    print(f"{'all threads':<27} {total_ns / 1e6:9.2f} {total_ns / 1e9 * 60 / window:8.4f}")


if __name__ == "__main__":
    main()
