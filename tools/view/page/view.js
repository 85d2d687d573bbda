// The live page: the arm drawn from the frame origins each snapshot carries
// (the server does the kinematics), the readings as text, plots of the last 10 s
// (of the view's history, which the page fetches first: a page opened late or
// reloaded draws what happened before it).
import * as THREE from "/three/build/three.module.js";
import { OrbitControls } from "/three/examples/jsm/controls/OrbitControls.js";

const HISTORY_SECONDS = 10; // the plots' width
let keptSeconds = 300; // what the page keeps: the view's history window, once known
const COLORS = ["#ff6b6b", "#f7b84b", "#e8e35c", "#6fcf7a", "#59b7ff", "#c58cff"];
const JOINT_NAMES = ["J1", "J2", "J3", "J4", "J5", "J6"];
const POSE_NAMES = ["x", "y", "z", "rx", "ry", "rz"];
const DEGREE = Math.PI / 180;

const sceneBox = document.getElementById("scene");
// The drawing buffer is kept so that the picture can be read back (tests, screenshots).
const renderer = new THREE.WebGLRenderer({ antialias: true, preserveDrawingBuffer: true });
renderer.setPixelRatio(window.devicePixelRatio);
renderer.setClearColor(0x1d2126);
sceneBox.appendChild(renderer.domElement);

const scene = new THREE.Scene();
const camera = new THREE.PerspectiveCamera(45, 1, 10, 20000);
camera.up.set(0, 0, 1); // the controller's z points up
camera.position.set(1700, -1500, 1200);
const controls = new OrbitControls(camera, renderer.domElement);
controls.target.set(250, 0, 350);
controls.update();
// Where the camera looks from, towards what it frames: front right, from above.
const VIEW_DIRECTION = new THREE.Vector3(1450, -1500, 850).normalize();

scene.add(new THREE.AmbientLight(0xffffff, 0.45));
const sun = new THREE.DirectionalLight(0xffffff, 0.8);
sun.position.set(1000, -2000, 3000);
scene.add(sun);
const grid = new THREE.GridHelper(2000, 20, 0x56606b, 0x353c44);
grid.rotation.x = Math.PI / 2; // into the controller's x-y plane
scene.add(grid);
scene.add(new THREE.AxesHelper(250));

// The arm: one cylinder from each frame's origin to the next, a ball at each joint.
// Without a controller it is drawn faded and grey: what it shows is the last sample.
const LINK_COLOR = 0xd0d6dd;
const JOINT_COLOR = 0xf28c28;
const STALE_COLOR = 0x6d7782;
const STALE_OPACITY = 0.3;
const linkMaterial = new THREE.MeshLambertMaterial({ color: LINK_COLOR });
const jointMaterial = new THREE.MeshLambertMaterial({ color: JOINT_COLOR });
const linkGeometry = new THREE.CylinderBufferGeometry(32, 32, 1, 24);
const jointGeometry = new THREE.SphereBufferGeometry(45, 24, 16);
const links = [];
const joints = [];
for (let i = 0; i < 6; i++) {
  links.push(new THREE.Mesh(linkGeometry, linkMaterial));
  joints.push(new THREE.Mesh(jointGeometry, jointMaterial));
  scene.add(links[i], joints[i]);
}
const flange = new THREE.Mesh(new THREE.SphereBufferGeometry(25, 16, 12), linkMaterial);
scene.add(flange);
const tool = new THREE.AxesHelper(150); // the tool frame, at the pose the controller reports
scene.add(tool);

// Live or stale: the colours, and the label beside the arm with the last sample's age.
const ageLabel = document.getElementById("arm-age");
let armStale = null;
function showStaleness(snapshot) {
  const stale = !snapshot.connected;
  if (stale !== armStale) {
    armStale = stale;
    for (const [material, color] of [[linkMaterial, LINK_COLOR], [jointMaterial, JOINT_COLOR]]) {
      material.color.setHex(stale ? STALE_COLOR : color);
      material.transparent = stale;
      material.opacity = stale ? STALE_OPACITY : 1;
      material.depthWrite = !stale;
      material.needsUpdate = true;
    }
    tool.material.transparent = stale;
    tool.material.opacity = stale ? STALE_OPACITY : 1;
    ageLabel.hidden = !stale;
    document.body.dataset.arm = stale ? "stale" : "live";
  }
  if (stale) ageLabel.textContent = sampleAge(snapshot);
}

function sampleAge(snapshot) {
  if (snapshot.last_sample === null) return "no sample yet";
  return `last sample ${Math.round(snapshot.time - snapshot.last_sample)} s ago`;
}

// The label sits beside the arm's top, wherever the camera looks from.
const labelAt = new THREE.Vector3();
function placeAgeLabel() {
  if (ageLabel.hidden) return;
  labelAt.copy(flange.position).project(camera);
  const { clientWidth: width, clientHeight: height } = sceneBox;
  const x = Math.min(Math.max((labelAt.x + 1) / 2 * width + 24, 0), Math.max(width - ageLabel.offsetWidth, 0));
  const y = Math.min(Math.max((1 - labelAt.y) / 2 * height - 12, 0), Math.max(height - ageLabel.offsetHeight, 0));
  ageLabel.style.left = `${x}px`;
  ageLabel.style.top = `${y}px`;
}

const UP = new THREE.Vector3(0, 1, 0);
function placeLink(mesh, from, to) {
  const along = new THREE.Vector3().subVectors(to, from);
  const length = along.length();
  mesh.visible = length > 1e-6;
  if (!mesh.visible) return;
  mesh.position.copy(from).addScaledVector(along, 0.5);
  mesh.scale.set(1, length, 1);
  mesh.quaternion.setFromUnitVectors(UP, along.divideScalar(length));
}

function drawArm(snapshot) {
  const origins = snapshot.origins.map(([x, y, z]) => new THREE.Vector3(x, y, z));
  for (let i = 0; i < 6; i++) {
    placeLink(links[i], origins[i], origins[i + 1]);
    joints[i].position.copy(origins[i]);
  }
  flange.position.copy(origins[6]);
  const [x, y, z, rx, ry, rz] = snapshot.pose;
  tool.position.set(x, y, z);
  tool.rotation.set(rx * DEGREE, ry * DEGREE, rz * DEGREE, "ZYX"); // R = Rz * Ry * Rx
}

function render() {
  renderer.render(scene, camera);
  placeAgeLabel();
}

// The camera frames the arm and every previewed path: on load, once both are
// known, and whenever "reset view" is pressed. It looks from VIEW_DIRECTION, at
// the middle of what it frames, from as near as shows all of it.
const pathPlaces = [];
function frameAll() {
  // Each place with how far around it something is drawn (balls, the tool's axes).
  const places = [
    ...joints.map((mesh) => [mesh.position, 60]),
    [flange.position, 40],
    [tool.position, 160],
    ...pathPlaces.map((place) => [place, 40]),
  ];
  const forward = VIEW_DIRECTION.clone().negate();
  const right = new THREE.Vector3().crossVectors(forward, camera.up).normalize();
  const up = new THREE.Vector3().crossVectors(right, forward);
  const target = new THREE.Box3().setFromPoints(places.map(([place]) => place)).getCenter(new THREE.Vector3());
  const offset = new THREE.Vector3();
  const across = (place, axis) => offset.subVectors(place, target).dot(axis);
  // Across the picture, the middle of what is framed.
  const sideways = places.map(([place, around]) => [across(place, right) - around, across(place, right) + around]);
  const upwards = places.map(([place, around]) => [across(place, up) - around, across(place, up) + around]);
  const middle = (spans) => (Math.min(...spans.map(([low]) => low)) + Math.max(...spans.map(([, high]) => high))) / 2;
  target.addScaledVector(right, middle(sideways)).addScaledVector(up, middle(upwards));
  // Near enough to fill the picture, far enough that every place fits in it.
  const tall = Math.tan((camera.fov * DEGREE) / 2);
  const wide = tall * camera.aspect;
  let distance = 300;
  for (const [place, around] of places) {
    const toward = across(place, VIEW_DIRECTION) + around;
    distance = Math.max(distance, toward + (Math.abs(across(place, right)) + around) / wide,
                        toward + (Math.abs(across(place, up)) + around) / tall);
  }
  distance *= 1.05;
  controls.target.copy(target);
  camera.position.copy(target).addScaledVector(VIEW_DIRECTION, distance);
  camera.near = Math.max(distance / 100, 1);
  camera.far = distance * 20;
  camera.updateProjectionMatrix();
  controls.update();
  document.body.dataset.framed = String(Number(document.body.dataset.framed || 0) + 1);
  render();
}
document.getElementById("reset-view").addEventListener("click", frameAll);

// Framed on load once the arm and the paths are in, unless the user has moved the camera by then.
let armKnown = false;
let pathsKnown = false;
let cameraMoved = false;
controls.addEventListener("start", () => (cameraMoved = true));
function frameOnLoad() {
  if (armKnown && pathsKnown && !cameraMoved) frameAll();
}

function resize() {
  const { clientWidth: width, clientHeight: height } = sceneBox;
  renderer.setSize(width, height, false);
  camera.aspect = width / Math.max(height, 1);
  camera.updateProjectionMatrix();
  render();
}
window.addEventListener("resize", resize);
controls.addEventListener("change", render);
resize();

// Text.
// One row per joint: its name, value and velocity, then one pose value beside it.
const readings = document.getElementById("joints");
readings.innerHTML = JOINT_NAMES.map(
  (name, i) => `<tr><td class="name">${name}</td><td></td><td></td><td class="name">${POSE_NAMES[i]}</td><td></td></tr>`,
).join("");
const jointCells = [...readings.rows].map((row) => [row.cells[1], row.cells[2]]);
const poseCells = [...readings.rows].map((row) => [row.cells[4]]);
document.getElementById("legend").innerHTML = JOINT_NAMES.map(
  (name, i) => `<span style="color:${COLORS[i]}">${name}</span>`,
).join("");

// Without a controller the numbers are the last good sample's: they are greyed
// out and say how old they are, and the mode is unknown.
function showText(snapshot) {
  const connection = document.getElementById("connection");
  connection.textContent = snapshot.connected ? "connected" : "connection lost";
  connection.className = snapshot.connected ? "connected" : "lost";
  document.getElementById("mode").textContent =
    snapshot.mode === null ? "unknown" : `${snapshot.mode_text} (${snapshot.mode})`;
  document.getElementById("error").textContent = snapshot.error;
  document.getElementById("age").textContent = snapshot.connected ? "" : sampleAge(snapshot);
  readings.classList.toggle("stale", !snapshot.connected);
  snapshot.joints.forEach((value, i) => {
    jointCells[i][0].textContent = value.toFixed(2);
    jointCells[i][1].textContent = `${snapshot.joint_velocities[i].toFixed(2)}/s`;
  });
  snapshot.pose.forEach((value, i) => (poseCells[i][0].textContent = value.toFixed(2)));
  // The tool frame relative to the flange (ReadCurTCP), read once a second.
  const tool = document.getElementById("tool");
  tool.textContent = snapshot.tool
    ? snapshot.tool.map((value, i) => `${POSE_NAMES[i]} ${value.toFixed(2)}`).join(", ")
    : "not reported";
  tool.classList.toggle("stale", !snapshot.connected);
}

// Plots of the last 10 s, on the view's clock. A null entry is a gap: the
// controller was away, and no line crosses it. While it is away the plots end at
// the last sample, so that what happened before it went stays in sight.
const history = [];
let started = null;
let live = false;
function plot(id, pick, unit) {
  const canvas = document.getElementById(id);
  // As many pixels as the screen has, so that lines stay sharp at any density.
  const ratio = window.devicePixelRatio || 1;
  const width = Math.round(canvas.clientWidth * ratio);
  const height = Math.round(canvas.clientHeight * ratio);
  if (canvas.width !== width || canvas.height !== height) (canvas.width = width), (canvas.height = height);
  const context = canvas.getContext("2d");
  context.setTransform(ratio, 0, 0, ratio, 0, 0);
  const w = canvas.clientWidth;
  const h = canvas.clientHeight;
  context.clearRect(0, 0, w, h);
  const points = history.filter((entry) => entry !== null);
  if (points.length < 1) return;
  const end = live ? lastTime : points[points.length - 1].time;
  let low = Infinity;
  let high = -Infinity;
  for (const entry of points) for (const v of pick(entry)) (low = Math.min(low, v)), (high = Math.max(high, v));
  const margin = Math.max((high - low) * 0.1, 1);
  low -= margin;
  high += margin;
  const left = 34;
  const bottom = h - 12;
  const px = (time) => left + ((time - end + HISTORY_SECONDS) / HISTORY_SECONDS) * (w - left);
  const py = (value) => bottom - ((value - low) / (high - low)) * bottom;
  context.font = "10px system-ui, sans-serif";
  context.fillStyle = "#8d99a6";
  context.strokeStyle = "#353c44";
  context.lineWidth = 1;
  context.fillText(`${high.toFixed(0)} ${unit}`, 2, 10);
  context.fillText(`${low.toFixed(0)}`, 2, bottom - 2);
  for (let s = 0; s <= HISTORY_SECONDS; s += 2) {
    const x = left + (s / HISTORY_SECONDS) * (w - left);
    context.beginPath();
    context.moveTo(x, 0);
    context.lineTo(x, bottom);
    context.stroke();
    const last = live ? "now" : "last";
    context.fillText(s === HISTORY_SECONDS ? last : `-${HISTORY_SECONDS - s} s`, Math.min(x - 8, w - 22), h - 1);
  }
  context.lineWidth = 1.5;
  for (let j = 0; j < 6; j++) {
    context.strokeStyle = COLORS[j];
    context.beginPath();
    let drawing = false;
    for (const entry of history) {
      if (entry === null) {
        drawing = false;
        continue;
      }
      const point = [px(entry.time), py(pick(entry)[j])];
      drawing ? context.lineTo(...point) : context.moveTo(...point);
      drawing = true;
    }
    context.stroke();
  }
}

let lastTime = 0;
function showPlots(snapshot) {
  // Another view (a restart) counts its time anew: what was drawn before is not
  // this view's history.
  if (snapshot.started !== started || snapshot.time < lastTime) (history.length = 0), (started = snapshot.started);
  lastTime = snapshot.time;
  live = snapshot.connected;
  if (snapshot.connected) history.push(snapshot);
  else if (history.length && history[history.length - 1] !== null) history.push(null);
  while (history.length && (history[0] === null || history[0].time < snapshot.time - keptSeconds)) history.shift();
  plot("positions", (entry) => entry.joints, "deg");
  plot("velocities", (entry) => entry.joint_velocities, "deg/s");
}

// Previewed paths: the tool's polyline and its points, a ball at the start and an
// arrow along the first step, and the dry run's offending points in red. The
// panel lists each path under its short name, in its colour.
const PATH_COLORS = [0x59b7ff, 0xe8e35c, 0xc58cff, 0x6fcf7a];
const OFFENDING = 0xff3b3b;
const hex = (color) => `#${color.toString(16).padStart(6, "0")}`;

function shortName(file) {
  const name = file.split("/").pop();
  return name.length > 32 ? `${name.slice(0, 14)}\u2026${name.slice(-14)}` : name;
}

function checkText(check) {
  if (!check) return "";
  if (check.refused) return `refused: ${check.refused}`;
  if (check.passes) return `passes, ${check.time} at ${check.speed} %`;
  return `${check.problems.length} problem${check.problems.length === 1 ? "" : "s"}`;
}

async function showPaths() {
  const paths = await (await fetch("/paths")).json();
  const list = document.getElementById("paths");
  list.replaceChildren();
  paths.forEach((path, i) => {
    const color = PATH_COLORS[i % PATH_COLORS.length];
    const places = path.points.map((point) => new THREE.Vector3(...point.position));
    pathPlaces.push(...places);
    const geometry = new THREE.BufferGeometry().setFromPoints(places);
    scene.add(new THREE.Line(geometry, new THREE.LineBasicMaterial({ color })));
    scene.add(new THREE.Points(geometry, new THREE.PointsMaterial({ color, size: 9, sizeAttenuation: false })));
    if (places.length) {
      const start = new THREE.Mesh(new THREE.SphereBufferGeometry(18, 16, 12), new THREE.MeshLambertMaterial({ color }));
      start.position.copy(places[0]);
      scene.add(start);
    }
    if (places.length > 1 && places[1].distanceTo(places[0]) > 1e-6) {
      const step = new THREE.Vector3().subVectors(places[1], places[0]);
      const length = Math.min(step.length(), 120);
      scene.add(new THREE.ArrowHelper(step.normalize(), places[0], length, color, 40, 24));
    }
    const problems = path.check ? path.check.problems : [];
    const offending = problems.map((problem) => places[problem.point]).filter(Boolean);
    if (offending.length) {
      const marks = new THREE.BufferGeometry().setFromPoints(offending);
      scene.add(new THREE.Points(marks, new THREE.PointsMaterial({ color: OFFENDING, size: 16, sizeAttenuation: false })));
    }
    const item = document.createElement("div");
    item.className = "path";
    item.title = path.file;
    const key = document.createElement("span");
    key.className = "key";
    key.style.background = hex(color);
    const name = document.createElement("span");
    name.className = "name";
    name.textContent = `${shortName(path.file)}: ${path.points.length} points`;
    const verdict = document.createElement("div");
    verdict.className = path.check && path.check.passes ? "verdict passes" : "verdict fails";
    verdict.textContent = checkText(path.check);
    item.append(key, name, verdict);
    for (const problem of problems) {
      const line = document.createElement("div");
      line.className = "problem";
      line.textContent = `point ${problem.point + 1}: ${problem.text}`;
      item.append(line);
    }
    list.append(item);
  });
  if (!paths.length) list.textContent = "none";
  document.body.dataset.paths = String(paths.length);
  document.body.dataset.offending = String(paths.reduce((n, p) => n + (p.check ? p.check.problems.length : 0), 0));
  render();
}

// The tool's trail over the last seconds, from the flange's place in each snapshot.
const TRAIL_SECONDS = 5;
const trail = [];
const trailGeometry = new THREE.BufferGeometry();
const trailLine = new THREE.Line(trailGeometry, new THREE.LineBasicMaterial({ color: 0xf28c28 }));
scene.add(trailLine);
function showTrail(snapshot) {
  if (!snapshot.connected) trail.length = 0; // no line across an outage
  else trail.push({ time: snapshot.time, at: new THREE.Vector3(...snapshot.origins[6]) });
  while (trail.length && trail[0].time < snapshot.time - TRAIL_SECONDS) trail.shift();
  trailGeometry.setFromPoints(trail.map((entry) => entry.at));
}

// The arm's flags, emergency information and axis error codes, read about once a second.
const FLAGS = [
  ["powered", "powered"], ["enabled", "enabled"], ["moving", "moving"], ["holding", "holding"],
  ["braking", "braking"], ["error", "error"], ["emergency_stop", "emergency stop"], ["safety_guard", "safety guard"],
];
const ALARMS = new Set(["error", "emergency_stop", "safety_guard", "braking"]);
function showStatus(snapshot) {
  const box = document.getElementById("status");
  box.classList.toggle("stale", !snapshot.connected);
  const { flags, emergency, axis_errors: axes, not_reported: missing } = snapshot.status;
  const chips = flags
    ? FLAGS.map(([key, label]) => {
        const on = flags[key];
        const kind = on ? (ALARMS.has(key) ? "alarm" : "on") : "off";
        return `<span class="chip ${kind}">${label}</span>`;
      }).join("")
    : `<span class="chip off">flags not reported</span>`;
  let emergencyText = "emergency: not reported";
  if (emergency) emergencyText = emergency.active ? `EMERGENCY (source ${emergency.source}, code ${emergency.code})` : "no emergency";
  let axesText = "axis errors: not reported";
  if (axes) {
    const failing = axes.map((code, i) => (code ? `J${i + 1}: ${code}` : "")).filter(Boolean);
    axesText = failing.length ? `axis errors: ${failing.join(", ")}` : "no axis errors";
  }
  const alarm = (emergency && emergency.active) || (axes && axes.some(Boolean));
  box.innerHTML = `${chips}<div class="${alarm ? "alarm" : ""}">${emergencyText}; ${axesText}</div>`;
  box.title = Object.entries(missing).map(([k, v]) => `${k}: ${v}`).join("\n");
}

// The 3D scene is drawn again only when the arm moved: a page left open on a
// standing arm costs next to nothing, also with a software renderer.
let snapshots = 0;
let drawn = "";
function receive(event) {
  const snapshot = JSON.parse(event.data);
  drawArm(snapshot);
  showStaleness(snapshot);
  if (!armKnown) (armKnown = true), frameOnLoad();
  showText(snapshot);
  showPlots(snapshot);
  showTrail(snapshot);
  showStatus(snapshot);
  // The age label changes every second while the arm is stale.
  const key = JSON.stringify([snapshot.origins, snapshot.pose, snapshot.connected, ageLabel.textContent]);
  if (key !== drawn) (drawn = key), render();
  document.body.dataset.snapshots = String(++snapshots);
}

// The view's history, before the live snapshots that came while it loaded.
async function loadHistory() {
  const kept = await (await fetch("/history")).json();
  keptSeconds = kept.window;
  if (started !== null && started !== kept.started) return; // another view by now
  started = kept.started;
  const first = history.find((entry) => entry !== null);
  const before = kept.samples.filter((entry) => entry === null || !first || entry.time < first.time);
  history.unshift(...before);
  while (history.length && history[0] === null) history.shift();
  plot("positions", (entry) => entry.joints, "deg");
  plot("velocities", (entry) => entry.joint_velocities, "deg/s");
  document.body.dataset.history = String(before.filter((entry) => entry !== null).length);
}
const minutes = (seconds) => (seconds % 60 === 0 ? `${seconds / 60} min` : `${seconds} s`);
loadHistory()
  .catch(() => {})
  .finally(() => {
    document.getElementById("history-csv").textContent = `download the last ${minutes(keptSeconds)} as CSV`;
  });

// Framed once the paths are in, or known not to come.
showPaths().finally(() => {
  pathsKnown = true;
  frameOnLoad();
});
const events = new EventSource("/events");
events.onmessage = receive;
events.onerror = () => {
  const connection = document.getElementById("connection");
  connection.textContent = "viewer not reachable";
  connection.className = "lost";
  readings.classList.add("stale");
  document.getElementById("mode").textContent = "unknown";
  showStaleness({ connected: false, last_sample: null });
  ageLabel.textContent = "viewer not reachable";
  render();
};
