"""The machine's state beside a measurement: `with BusyBeside(n):` runs N
processes that spin on the CPU (a busy machine) until the block ends and
first prints the load average; load() is the figure printed beside each
line."""
import os
import subprocess
import sys


def load():
    return f"load {os.getloadavg()[0]:.1f}"


class BusyBeside:
    def __init__(self, count):
        self.count = count
        self.busy = []

    def __enter__(self):
        self.busy = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(self.count)]
        print(f"load average {' '.join(f'{x:.1f}' for x in os.getloadavg())}"
              f"{f', {len(self.busy)} busy processes beside' if self.busy else ''}", flush=True)
        return self

    def __exit__(self, *exc):
        for child in self.busy:
            child.kill()
            child.wait()
        return False
