"""viruzor-view: its page in a real headless Chromium against the simulator, its
endpoints, its command line, and the traffic it sends to a scripted controller.

One browser session serves the module, and one more at twice the pixel density.
Set VIRUZOR_VIEW_SCREENSHOT to a file name to keep that one's screenshot
(docs/view.png).
"""

from __future__ import annotations

import json
import os
import re
import signal
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.request
from collections.abc import Iterator, Sequence
from pathlib import Path

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains

from fake_controller import ACT_POS, FakeController, fail, ok
import simulator
from simulator import Simulator, View, cli, ready, tool

# The pages render in software (SwiftShader): on a machine whose cores are busy with
# other work, one page script (a pixel read-back after an orbit) has taken over 90 s.
# The bounds below are for that machine; on an idle one each step takes well under a second.
PAGE_TIME = 600


def wait_until(condition, timeout: float = PAGE_TIME) -> None:
    simulator.wait_until(condition, timeout)

PATHS = Path(__file__).resolve().parents[2] / "examples" / "paths"
STATE_READS = {
    *("ReadActPos", "ReadActJointVel", "ReadCurFSM"),  # every snapshot
    *("ReadCurTCP", "ReadRobotState", "ReadEmergencyInfo", "ReadAxisErrorCode"),  # once a second
}

BACKGROUND = (0x1D, 0x21, 0x26)
JOINT_ORANGE = (0xF2, 0x8C, 0x28)
PATH_COLOURS = [(0x59, 0xB7, 0xFF), (0xE8, 0xE3, 0x5C)]  # first and second previewed path
OFFENDING_RED = (0xFF, 0x3B, 0x3B)


@pytest.fixture(scope="module")
def sim() -> Iterator[Simulator]:
    sim = Simulator(time_scale=0.001)
    yield sim
    sim.stop()


@pytest.fixture(scope="module")
def view(sim: Simulator) -> Iterator[View]:
    view = View(sim.port, "--path", str(PATHS / "joint_wave.json"), "--path", str(PATHS / "cartesian_square.json"))
    yield view
    assert view.stop() == 0


def chromium(*flags: str, size: str = "1000,640") -> webdriver.Chrome:
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", f"--window-size={size}",
                 "--use-angle=swiftshader", "--enable-unsafe-swiftshader", *flags):
        options.add_argument(flag)
    # The tests wait for what they need themselves (a snapshot drawn), not for every
    # resource of a page whose event stream never ends.
    options.page_load_strategy = "eager"
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.set_page_load_timeout(PAGE_TIME)
    driver.set_script_timeout(PAGE_TIME)
    # Software WebGL on a machine whose cores are busy may take minutes over one command
    # (a click that waits for a frame): the client's default 120 s would end the test,
    # not the page. (Selenium takes this time-out from the connection's configuration.)
    driver.command_executor._client_config.timeout = PAGE_TIME
    return driver


@pytest.fixture(scope="module")
def browser() -> Iterator[webdriver.Chrome]:
    driver = chromium()
    yield driver
    driver.quit()


def open_page(browser: webdriver.Chrome, view: View) -> None:
    if browser.current_url != view.url:
        browser.get(view.url)
    # The first load parses three.js and starts the software renderer: slow on a busy machine.
    wait_until(lambda: int(browser.execute_script("return document.body.dataset.snapshots || 0")) > 0)


def text(browser: webdriver.Chrome, element_id: str) -> str:
    return browser.find_element("id", element_id).text


def joint_cells(browser: webdriver.Chrome) -> list[str]:
    return browser.execute_script(
        "return [...document.querySelectorAll('#joints tr')].map(r => r.cells[1].textContent)"
    )


READ_PIXELS = """
// The 3D canvas's pixels, read back through a 2D copy.
const pixels = () => {
    const source = document.querySelector('#scene canvas');
    const copy = document.createElement('canvas');
    copy.width = source.width;
    copy.height = source.height;
    const context = copy.getContext('2d');
    context.drawImage(source, 0, 0);
    return {copy, data: context.getImageData(0, 0, copy.width, copy.height).data};
};
"""

# Reads the 3D canvas back: how many pixels are not background, how many are
# near each given colour, and (against the picture kept by the previous call
# with keep=true) how many changed.
PROBE = READ_PIXELS + """
const [colours, keep] = arguments;
const {data} = pixels();
const kept = window.keptPixels;
const near = (i, c, j, tolerance) =>
    Math.abs(data[i] - c[j]) <= tolerance && Math.abs(data[i + 1] - c[j + 1]) <= tolerance &&
    Math.abs(data[i + 2] - c[j + 2]) <= tolerance;
const background = [0x1d, 0x21, 0x26];
let drawn = 0, changed = 0;
const counts = colours.map(() => 0);
for (let i = 0; i < data.length; i += 4) {
    if (!near(i, background, 0, 8)) drawn++;
    colours.forEach((c, k) => { if (near(i, c, 0, 24)) counts[k]++; });
    if (kept && !near(i, kept, i, 24)) changed++;
}
if (keep) window.keptPixels = data;
return {pixels: data.length / 4, drawn, counts, changed};
"""


def probe(browser: webdriver.Chrome, colours: Sequence[tuple[int, int, int]] = (), keep: bool = False) -> dict:
    return browser.execute_script(PROBE, [list(c) for c in colours], keep)


# Where on the 3D canvas each given colour shows: its pixel count and the box
# around those pixels, with the canvas's size.
WHERE = READ_PIXELS + """
const [colours] = arguments;
const {copy, data} = pixels();
const boxes = colours.map(() => ({count: 0, left: Infinity, right: -1, top: Infinity, bottom: -1}));
for (let i = 0; i < data.length; i += 4) {
    const x = (i / 4) % copy.width, y = Math.floor(i / 4 / copy.width);
    colours.forEach((c, k) => {
        if (Math.abs(data[i] - c[0]) > 24 || Math.abs(data[i + 1] - c[1]) > 24 || Math.abs(data[i + 2] - c[2]) > 24) return;
        const box = boxes[k];
        box.count++;
        box.left = Math.min(box.left, x); box.right = Math.max(box.right, x);
        box.top = Math.min(box.top, y); box.bottom = Math.max(box.bottom, y);
    });
}
return {width: copy.width, height: copy.height, boxes};
"""


def where(browser: webdriver.Chrome, colours: Sequence[tuple[int, int, int]]) -> dict:
    return browser.execute_script(WHERE, [list(c) for c in colours])


def dataset(browser: webdriver.Chrome, name: str) -> str | None:
    return browser.execute_script(f"return document.body.dataset.{name}")


def test_page_shows_the_arm_and_follows_a_move(browser, view, sim):
    open_page(browser, view)
    assert text(browser, "connection") == "connected"
    assert text(browser, "mode") == "standing still (33)"
    assert joint_cells(browser) == ["0.00", "0.00", "0.00", "0.00", "90.00", "0.00"]
    before = probe(browser, [JOINT_ORANGE], keep=True)
    assert before["drawn"] > before["pixels"] // 20, "the 3D canvas is blank"
    assert before["counts"][0] > 100, "no joint is drawn"

    target = [60, -30, 40, 0, 45, 0]
    ready(sim.port).move_joint(target)
    wait_until(lambda: joint_cells(browser) == [f"{v:.2f}" for v in target])
    after = probe(browser)
    assert after["changed"] > after["pixels"] // 100, "the drawing did not follow the move"
    plotted = browser.execute_script(
        "const c = document.getElementById('positions');"
        "return c.getContext('2d').getImageData(0, 0, c.width, c.height).data.filter((v, i) => i % 4 == 3 && v).length"
    )
    assert plotted > 100, "the joint plot is empty"


def test_previewed_paths_are_drawn_before_anything_runs(browser, view):
    open_page(browser, view)
    wait_until(lambda: browser.execute_script("return document.body.dataset.paths") == "2")
    # Short names in the panel (the whole name on hover), each with its dry run.
    listed = browser.execute_script(
        "return [...document.querySelectorAll('#paths .path')].map(p => [p.title, p.querySelector('.name').textContent,"
        " p.querySelector('.verdict').textContent, p.querySelectorAll('.problem').length])"
    )
    assert listed == [
        [str(PATHS / "joint_wave.json"), "joint_wave.json: 5 points", "passes, 2.79 s at 100 %", 0],
        [str(PATHS / "cartesian_square.json"), "cartesian_square.json: 5 points", "passes, 3.45 s at 100 %", 0],
    ]
    assert all(count > 20 for count in probe(browser, PATH_COLOURS)["counts"])
    paths = view.get("paths")
    square = [point["position"] for point in paths[1]["points"]]
    assert square[:2] == [[400, -100, 300], [400, 100, 300]]
    wave = paths[0]["points"]
    assert wave[0] == {"kind": "Joint", "position": [445, 0, 810]}  # the flange at home


def test_a_path_with_an_unreachable_point_is_marked(browser, fake: FakeController, tmp_path):
    path = tmp_path / "too-far.json"
    targets = [[400, 0, 300], [1100, 0, 300], [500, 0, 300]]
    path.write_text(json.dumps([{"CartesianEuler": [*at, 180, 0, 90]} for at in targets]))
    view = View(fake.port, "--path", str(path))
    try:
        check = view.get("paths")[0]["check"]
        assert (check["passes"], [p["point"] for p in check["problems"]], check["hints"]) == (False, [1], [])
        open_page(browser, view)
        wait_until(lambda: browser.execute_script("return document.body.dataset.offending") == "1")
        problems = browser.execute_script(
            "return [...document.querySelectorAll('#paths .problem')].map(p => p.textContent)"
        )
        assert problems == ["point 2: out of reach (no joints within their limits put the tool there)"]
        assert probe(browser, [OFFENDING_RED])["counts"][0] > 20, "the unreachable point is not marked"
    finally:
        assert view.stop() == 0


def test_sharp_at_twice_the_pixel_density(view, sim):
    """The page on a HiDPI screen: the 3D drawing and the plots have a pixel for
    every device pixel. Set VIRUZOR_VIEW_SCREENSHOT to keep the picture."""
    hidpi = chromium("--force-device-scale-factor=2", size="1100,960")
    try:
        open_page(hidpi, view)
        ready(sim.port).move_joint([30, -20, 35, 10, 70, 15])
        wait_until(lambda: int(hidpi.execute_script("return document.body.dataset.snapshots")) > 30)
        sizes = hidpi.execute_script(
            "return [...document.querySelectorAll('#scene canvas, canvas.plot')].map(c => [c.width, c.clientWidth])"
        )
        assert len(sizes) == 3 and all(width == 2 * css and css > 100 for width, css in sizes), sizes
        if screenshot := os.environ.get("VIRUZOR_VIEW_SCREENSHOT"):
            assert hidpi.save_screenshot(screenshot)
    finally:
        hidpi.quit()


def test_state_matches_the_console(view, sim):
    robot = ready(sim.port)
    robot.move_joint([-20, 10, 15, 30, 60, -45])
    wait_until(lambda: view.get("state")["joints"][0] == -20)
    state = view.get("state")
    printed = [float(v) for v in cli(sim.port, "--fields", "state_read_act_pos", "0").stdout.strip().split(",")]
    assert state["joints"] == printed[:6]
    assert state["pose"] == printed[6:12]
    assert state["joint_velocities"] == [0] * 6
    assert (state["connected"], state["mode"], state["mode_text"]) == (True, 33, "standing still")
    assert state["origins"][0] == [0, 0, 0] and len(state["origins"]) == 7
    assert [row["a"] for row in view.get("model")["joints"]] == [25, 455, 35, 0, 0, 0]


def test_only_state_reads_reach_the_controller(browser, fake: FakeController):
    view = View(fake.port, "--path", str(PATHS / "joint_wave.json"))
    try:
        open_page(browser, view)
        wait_until(lambda: int(browser.execute_script("return document.body.dataset.snapshots")) > 5)
        for endpoint in ("state", "model", "paths"):
            view.get(endpoint)
        browser.find_element("css selector", "#scene canvas").click()
        assert view.get("state")["joints"] == ACT_POS[:6]
    finally:
        assert view.stop() == 0
    names = [request.split(",", 1)[0] for request in fake.requests()]
    assert set(names) == STATE_READS
    assert all(request == f"{request.split(',', 1)[0]},0,;" for request in fake.requests())


def test_a_model_file_moves_the_frames(fake: FakeController, tmp_path):
    rows = [{"a": 0, "alpha": 0, "d": 100 * (i + 1), "theta_offset": 0} for i in range(6)]
    model = tmp_path / "tower.json"
    model.write_text(json.dumps({"name": "tower", "joints": rows}))
    view = View(fake.port, "--model", str(model))
    try:
        assert view.get("model") == {"name": "tower", "joints": rows}
        heights = [origin[2] for origin in view.get("state")["origins"]]
        assert heights == [0, 100, 300, 600, 1000, 1500, 2100]
    finally:
        view.stop()


def test_a_path_file_name_that_is_not_utf8_is_served_replaced(fake: FakeController, tmp_path):
    name = os.fsdecode(tmp_path / os.fsdecode(b"wave-\xff.json"))
    Path(name).write_bytes((PATHS / "joint_wave.json").read_bytes())
    view = View(fake.port, "--path", name)
    try:
        assert view.get("paths")[0]["file"] == name.replace("\udcff", "\ufffd")
    finally:
        assert view.stop() == 0


@pytest.mark.parametrize(
    ("mode", "shown"),
    [(33, "standing still"), (34, "moving"), (35, "paused"), (0, "moving"), (99, "moving")],
)
def test_the_mode_as_text(mode, shown, fake: FakeController):
    fake.script("ReadCurFSM", f"ReadCurFSM,OK,{mode},;")
    view = View(fake.port)
    try:
        state = view.get("state")
        assert (state["mode"], state["mode_text"]) == (mode if mode <= 42 else 0, shown)
    finally:
        view.stop()


def test_status_records_are_keyed_by_their_members_names(fake: FakeController):
    fake.script("ReadRobotState", ok("ReadRobotState", 0, 1, 1, 7, 2, 0, 0, 0, 0, 1, 1, 0))
    fake.script("ReadEmergencyInfo", ok("ReadEmergencyInfo", 1, 2, 0, 3))
    view = View(fake.port)
    try:
        wait_until(lambda: (view.get("state").get("status") or {}).get("emergency") is not None)
        status = view.get("state")["status"]
    finally:
        view.stop()
    assert status["flags"] == {
        "moving": False, "enabled": True, "error": True, "error_code": 7, "error_axis": 2, "braking": False,
        "holding": False, "emergency_stop": False, "safety_guard": False, "powered": True, "connected_to_box": True,
        "blending_done": False}
    assert status["emergency"] == {"active": True, "source": 2, "safety_active": False, "code": 3}


def test_a_refused_read_shows_as_lost_with_its_reason(fake: FakeController):
    view = View(fake.port)
    try:
        assert view.get("state")["connected"] is True
        fake.script("ReadActJointVel", fail("ReadActJointVel", 40000))
        wait_until(lambda: view.get("state")["connected"] is False)
        assert view.get("state")["error"].startswith("Unprocessable instruction error: ")
        lost = view.get("state")
        assert (lost["mode"], lost["mode_text"]) == (None, None)
        assert 0 < lost["last_sample"] <= lost["time"]
        fake.script("ReadActJointVel", ok("ReadActJointVel", *[0] * 6))
        wait_until(lambda: view.get("state")["connected"] is True)
        back = view.get("state")
        assert back["error"] == "" and back["mode"] == 33 and back["last_sample"] > lost["last_sample"]
    finally:
        assert view.stop() == 0
    # Once each, however many reads failed in between.
    lines = view.output.splitlines()
    assert len(lines) == 2 and lines[1] == "controller back"
    assert lines[0].startswith("controller lost: Unprocessable instruction error: ")


@pytest.mark.parametrize("host", ["::1", "[::1]"])
def test_an_ipv6_controller_is_named_bracketed_once(closed_port, host):
    view = View(closed_port, "--host", host)
    try:
        assert view.get("state")["error"].startswith(f"cannot connect to [::1]:{closed_port}: ")
    finally:
        assert view.stop() == 0
    assert view.output.startswith(f"controller lost: cannot connect to [::1]:{closed_port}: ")


def test_without_a_controller_it_serves_and_keeps_trying(closed_port):
    view = View(closed_port)
    try:
        state = view.get("state")
        assert (state["connected"], state["mode"], state["last_sample"]) == (False, None, None)
        assert state["error"].startswith(f"cannot connect to 127.0.0.1:{closed_port}: ")
        sim = Simulator("--port", str(closed_port), time_scale=0.001)
        try:
            wait_until(lambda: view.get("state")["connected"] is True)
            assert view.get("state")["joints"] == [0, 0, 0, 0, 90, 0]
        finally:
            assert sim.stop() == 0
    finally:
        assert view.stop() == 0
    lines = view.output.splitlines()
    assert len(lines) >= 2 and lines[0].startswith(f"controller lost: cannot connect to 127.0.0.1:{closed_port}: ")
    assert lines[1] == "controller back"


BAD_PATH = '[\n  {"Joint": [1, 2, 3]}\n]\n'
BAD_MODEL = '{"joints": [{"a": 1}]}'
BROKEN_JSON = '{"joints": [\n  {"a": 1,}\n]}'


@pytest.mark.parametrize(
    ("args", "status", "message"),
    [
        (["--rate", "0"], 2, "bad value for --rate: 0"),
        (["--http-port", "http"], 2, "bad value for --http-port: http"),
        (["--colour"], 2, "unknown option --colour"),
        (["--path"], 2, "missing value after --path"),
        (["--path", "{bad_path}"], 2, "bad_path.json:2:21: invalid length 3, expected an array of 6 numbers"),
        (["--path", "{missing}"], 2, "missing.json: no such file"),
        (["--model", "{bad_model}"], 2, 'needs "joints", an array of six rows'),
        (["--model", "{broken}"], 2, "broken.json:2:11: syntax error while parsing object key"),
        (["--port", "{fake}", "--http-port", "{busy}"], 1, "cannot listen on 127.0.0.1:"),
    ],
    ids=lambda v: " ".join(v) if isinstance(v, list) else None,
)
def test_command_line_refusals(args, status, message, fake, closed_port, tmp_path):
    (tmp_path / "bad_path.json").write_text(BAD_PATH)
    (tmp_path / "bad_model.json").write_text(BAD_MODEL)
    (tmp_path / "broken.json").write_text(BROKEN_JSON)
    with socket.create_server(("127.0.0.1", 0)) as busy:
        values = {
            "bad_path": tmp_path / "bad_path.json",
            "bad_model": tmp_path / "bad_model.json",
            "broken": tmp_path / "broken.json",
            "missing": tmp_path / "missing.json",
            "closed_port": closed_port,
            "fake": fake.port,
            "busy": busy.getsockname()[1],
        }
        command = [tool("viruzor-view"), "--http-port", "0", *(arg.format(**values) for arg in args)]
        done = subprocess.run(command, capture_output=True, text=True, timeout=30)
    assert (done.returncode, done.stdout) == (status, "")
    assert done.stderr.startswith("viruzor-view: ") and message in done.stderr


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM], ids=["SIGINT", "SIGTERM"])
def test_stops_cleanly_on_a_signal(sig, fake):
    view = View(fake.port)
    assert view.get("state")["connected"] is True
    assert view.stop(sig) == 0


def test_the_demo_starts_the_view_and_prints_its_address():
    demo = Path(__file__).resolve().parents[2] / "examples" / "demo.py"
    done = subprocess.run(
        [sys.executable, str(demo), "--view", "--time-scale", "0"],
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert done.returncode == 0, done.stderr
    assert re.search(r"^watch the arm at http://127\.0\.0\.1:\d+/$", done.stdout, re.MULTILINE)


def test_the_camera_frames_the_arm_and_every_path_on_load_and_on_reset(browser, fake: FakeController, tmp_path):
    """A path far off to the side of the arm is in the picture from the start, whole,
    and "reset view" brings the framed picture back after the user orbited away."""
    far = tmp_path / "far.json"
    far.write_text(json.dumps([{"CartesianEuler": [x, 1400, 200, 180, 0, 0]} for x in (-600, -200, 200)]))
    view = View(fake.port, "--path", str(PATHS / "joint_wave.json"), "--path", str(far))
    try:
        open_page(browser, view)
        wait_until(lambda: int(dataset(browser, "framed") or 0) >= 1)
        wait_until(lambda: dataset(browser, "paths") == "2")
        colours = [*PATH_COLOURS, JOINT_ORANGE]
        framed = where(browser, colours)
        for box in framed["boxes"]:
            assert box["count"] > 20, framed
            # whole: nothing of it touches the canvas's edges
            assert 0 < box["left"] and box["right"] < framed["width"] - 1, framed
            assert 0 < box["top"] and box["bottom"] < framed["height"] - 1, framed
        # and not tiny: the paths and the arm span a good part of the picture
        left = min(box["left"] for box in framed["boxes"])
        right = max(box["right"] for box in framed["boxes"])
        assert right - left > framed["width"] // 3, framed
        probe(browser, keep=True)

        canvas = browser.find_element("css selector", "#scene canvas")
        ActionChains(browser).move_to_element(canvas).click_and_hold().move_by_offset(180, 60).release().perform()
        wait_until(lambda: probe(browser)["changed"] > probe(browser)["pixels"] // 50)
        browser.find_element("id", "reset-view").click()
        wait_until(lambda: int(dataset(browser, "framed")) >= 2)
        back = probe(browser)
        assert back["changed"] < back["pixels"] // 200, "reset view did not bring the framed picture back"
    finally:
        assert view.stop() == 0


def test_a_host_without_a_port_names_port_80(fake: FakeController):
    """On --http-port 80 a browser sends `Host: 127.0.0.1`; elsewhere that Host names another port."""
    process = subprocess.Popen([tool("viruzor-view"), "--port", str(fake.port), "--http-port", "80"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert process.stdout is not None
        line = process.stdout.readline()
        if not line.startswith("viruzor-view serving"):
            pytest.skip(f"port 80 is not ours to listen on: {process.stderr.read() if process.stderr else ''}")
        assert line == "viruzor-view serving http://127.0.0.1:80/\n"
        for host, status in [("127.0.0.1", 200), ("localhost", 200), ("127.0.0.1:80", 200), ("127.0.0.1:8080", 421),
                             ("attacker.example", 421)]:
            request = urllib.request.Request("http://127.0.0.1:80/state", headers={"Host": host})
            try:
                with urllib.request.urlopen(request, timeout=10) as reply:
                    answered = reply.status
            except urllib.error.HTTPError as refused:
                answered = refused.code
            assert (host, answered) == (host, status)
    finally:
        process.terminate()
        process.communicate(timeout=30)


# Last: it replaces the module's simulator.
def test_connection_loss_shows_and_recovers(browser, view, sim):
    open_page(browser, view)
    assert text(browser, "connection") == "connected"
    wait_until(lambda: probe(browser, [JOINT_ORANGE])["counts"][0] > 100)
    assert dataset(browser, "arm") == "live"
    assert not browser.find_element("id", "arm-age").is_displayed()
    assert sim.stop() == 0
    wait_until(lambda: text(browser, "connection") == "connection lost")
    state = view.get("state")
    assert (state["connected"], state["mode"]) == (False, None)
    # The last numbers stay, greyed out, with their age; the mode is unknown.
    assert text(browser, "mode") == "unknown"
    assert browser.execute_script("return document.getElementById('joints').classList.contains('stale')")
    wait_until(lambda: re.fullmatch(r"last sample \d+ s ago", text(browser, "age")))
    # The arm itself is faded, its joints no longer orange, and its age is beside it.
    assert dataset(browser, "arm") == "stale"
    wait_until(lambda: probe(browser, [JOINT_ORANGE])["counts"][0] < 20)
    label = browser.find_element("id", "arm-age")
    assert label.is_displayed() and re.fullmatch(r"last sample \d+ s ago", label.text)
    scene = browser.find_element("id", "scene").rect
    box = label.rect
    assert scene["x"] <= box["x"] and box["x"] + box["width"] <= scene["x"] + scene["width"] + 1
    assert scene["y"] <= box["y"] and box["y"] + box["height"] <= scene["y"] + scene["height"] + 1
    back = Simulator("--port", str(sim.port), time_scale=0.001)
    try:
        wait_until(lambda: text(browser, "connection") == "connected")
        assert joint_cells(browser) == ["0.00", "0.00", "0.00", "0.00", "90.00", "0.00"]  # the new arm is at home
        assert text(browser, "age") == ""
        assert not browser.execute_script("return document.getElementById('joints').classList.contains('stale')")
        assert dataset(browser, "arm") == "live"
        assert not browser.find_element("id", "arm-age").is_displayed()
        wait_until(lambda: probe(browser, [JOINT_ORANGE])["counts"][0] > 100)
    finally:
        assert back.stop() == 0


def fetch_text(view: View, path: str) -> tuple[str, str]:
    with urllib.request.urlopen(view.url + path, timeout=10) as reply:
        return reply.headers["Content-Type"], reply.read().decode()


CSV_HEADER = ",".join(["time_s", "wall_time_s", *(f"joint{i}_deg" for i in range(1, 7)),
                       "x_mm", "y_mm", "z_mm", "rx_deg", "ry_deg", "rz_deg",
                       *(f"joint{i}_deg_s" for i in range(1, 7)), "mode", "mode_text"])


def test_the_view_keeps_a_bounded_history_and_serves_it_as_json_and_csv():
    sim = Simulator(time_scale=0.001)
    view = View(sim.port, "--history", "2")
    try:
        # The window is the samples' own times: once they span it, none older is kept.
        wait_until(lambda: (lambda s: s and s[-1]["time"] - s[0]["time"] > 1.5)(view.get("history")["samples"]))
        time.sleep(1)  # more than the window now went by: the first samples are dropped
        kept = view.get("history")
        samples = kept["samples"]
        assert kept["window"] == 2 and kept["started"] == view.get("state")["started"]
        assert samples[-1]["time"] - samples[0]["time"] <= 2
        assert all(s["joints"] == [0, 0, 0, 0, 90, 0] and s["mode"] == samples[0]["mode"] for s in samples)
        assert [s["time"] for s in samples] == sorted(s["time"] for s in samples)
        kind, text = fetch_text(view, "history.csv")
        assert kind == "text/csv; charset=utf-8"
        header, *rows = text.splitlines()
        assert header == CSV_HEADER
        fields = [row.split(",") for row in rows]
        assert all(len(f) == len(CSV_HEADER.split(",")) for f in fields)
        first = fields[0]
        assert float(first[1]) == pytest.approx(kept["started"] + float(first[0]))
        assert [float(v) for v in first[2:8]] == [0, 0, 0, 0, 90, 0]
        assert [float(v) for v in first[8:14]] == pytest.approx(view.get("state")["pose"])
        assert first[-2:] == [str(samples[0]["mode"]), view.get("state")["mode_text"]]
        # The controller goes away: a gap, as JSON and as CSV, and the samples before it stay.
        assert sim.stop() == 0
        wait_until(lambda: view.get("history")["samples"][-1] is None)
        assert view.get("history")["samples"][-2] is not None
        assert fetch_text(view, "history.csv")[1].splitlines()[-1].count(",") == 1
        wait_until(lambda: view.get("state")["error"].startswith("cannot connect to"))
    finally:
        sim.stop()
        assert view.stop() == 0
    lines = view.output.splitlines()
    # The terminal says what the page says: why the controller cannot be reached.
    assert lines[0].startswith(f"controller lost: cannot connect to 127.0.0.1:{sim.port}: ")
    assert "Connection refused" in lines[0]


def test_a_page_opened_after_the_controller_left_draws_what_happened(browser, fake: FakeController):
    fake.script("ReadCurTCP", ok("ReadCurTCP", 0, 0, 120, 0, 0, 90))
    view = View(fake.port)
    try:
        wait_until(lambda: len(view.get("history")["samples"]) > 20)
        assert view.get("state")["tool"] == [0, 0, 120, 0, 0, 90]
        open_page(browser, view)
        wait_until(lambda: text(browser, "tool") == "x 0.00, y 0.00, z 120.00, rx 0.00, ry 0.00, rz 90.00")
        fake.script("ReadActPos", "!close")
        wait_until(lambda: not view.get("state")["connected"])
        browser.get("about:blank")
        open_page(browser, view)  # opened anew while the controller is away
        wait_until(lambda: int(dataset(browser, "history") or 0) > 20)
        assert text(browser, "connection") == "connection lost"
        # The plots draw the joints up to the last sample: the velocities (all zero) as one line each.
        drawn = browser.execute_script(
            "const c = document.getElementById('velocities');"
            "const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
            "let n = 0; for (let i = 0; i < d.length; i += 4) if (d[i] > 200 && d[i + 1] < 140) n++; return n;"
        )
        assert drawn > 50, "the history is not drawn"
        link = browser.find_element("id", "history-csv")
        assert link.get_attribute("href") == view.url + "history.csv"
        assert link.text == "download the last 5 min as CSV"
    finally:
        assert view.stop() == 0
