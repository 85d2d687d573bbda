"""What viruzor-view costs: exchanges per second to the controller and the share
of one core the program uses while one page is open in headless Chromium.

The controller is the scripted one of the Python tests, which counts every
request; the page is opened with Selenium as the tests do.

    python3 -m pip install .
    python3 bench/view_cost.py [--rate 30] [--seconds 20]
"""

from __future__ import annotations

import argparse
import os
import sys
import time
from collections import Counter
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "python"))

from fake_controller import FakeController  # noqa: E402
from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from test_view import View  # noqa: E402


def cpu_seconds(pid: int) -> float:
    """User and system time of a process so far."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rate", default="30")
    parser.add_argument("--seconds", type=float, default=20.0)
    options = parser.parse_args()

    controller = FakeController()
    view = View(controller.port, "--rate", options.rate)
    chrome = webdriver.ChromeOptions()
    chrome.binary_location = "/usr/bin/chromium"
    for flag in ("--headless=new", "--no-sandbox", "--use-angle=swiftshader", "--enable-unsafe-swiftshader"):
        chrome.add_argument(flag)
    browser = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=chrome)
    try:
        browser.get(view.url)
        time.sleep(2.0)  # the page has loaded and settled
        controller.reset()
        cpu_before, start = cpu_seconds(view.process.pid), time.monotonic()
        time.sleep(options.seconds)
        cpu_after, elapsed = cpu_seconds(view.process.pid), time.monotonic() - start
        requests = Counter(request.split(",", 1)[0] for request in controller.requests())
        snapshots = int(browser.execute_script("return document.body.dataset.snapshots"))
    finally:
        browser.quit()
        view.stop()
        controller.close()

    total = sum(requests.values())
    print(f"--rate {options.rate}, one page open, {elapsed:.1f} s:")
    print(f"  exchanges to the controller: {total / elapsed:.1f} per second ({dict(requests)})")
    print(f"  viruzor-view CPU: {100 * (cpu_after - cpu_before) / elapsed:.2f} % of one core")
    print(f"  snapshots the page received in all: {snapshots}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
