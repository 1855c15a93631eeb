// What the storefront tests share: a fresh store, a harbex web server on a
// free loopback port, an HTTP caller with its own session, and readers of
// the orders file and of the sysop's commands.
"use strict";

const { spawn, execFileSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");

const build = process.env.VENDORIA_BUILD_DIR ||
  path.resolve(__dirname, "../../build/default");
const harbexBin = path.join(build, "harbex/harbex");
const doorFile = path.join(build, "door/libvndra.so");
const artifacts = process.env.WEB_ARTIFACTS ||
  path.join(build, "web-artifacts");

// The routing numbers of these tests are scrambled with the built-in key.
const env = { ...process.env };
delete env.VENDORIA_ROUTING_KEY;

function harbex(...args) {
  return execFileSync(harbexBin, args, { env, encoding: "utf8" });
}

// harbex with `input` on its standard input.
function harbexWithInput(input, ...args) {
  return execFileSync(harbexBin, args, { env, encoding: "utf8", input });
}

// A new store directory with the tests' catalogue (or the store text file
// `from`).
function makeStore(from = path.join(__dirname, "store.txt")) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "vendoria-web-"));
  const store = path.join(dir, "store");
  harbex("store", "install", store, "--from", from, "--door", doorFile);
  return store;
}

// Starts harbex web (or another of its servers, `command`: console) on a
// free port; resolves once it says where it listens. stop() ends it and
// waits for its exit.
function startServer(store, extra = [], command = "web") {
  const child = spawn(harbexBin, [command, store, "--listen", "127.0.0.1:0", ...extra],
    { env, stdio: ["ignore", "pipe", "pipe"] });
  let errors = "";
  child.stderr.on("data", (d) => { errors += d; });
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  const ready = new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error("harbex " + command + " did not start: " + errors)), 20000);
    child.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/(https?:\/\/127\.0\.0\.1:\d+)\/\n/);
      // A redirecting listener is named on the line after.
      const r = out.match(/(http:\/\/127\.0\.0\.1:\d+)\/ redirects/);
      if (m && (r || !extra.includes("--redirect-http"))) {
        clearTimeout(timer);
        resolve({ url: m[1], redirectUrl: r ? r[1] : null });
      }
    });
    exited.then((e) => { clearTimeout(timer); reject(new Error("harbex " + command + " ended: " + JSON.stringify(e) + " " + errors)); });
  });
  return ready.then(({ url, redirectUrl }) => ({
    url, redirectUrl,
    async stop() {
      child.kill("SIGTERM");
      const timer = setTimeout(() => child.kill("SIGKILL"), 10000);
      const e = await exited;
      clearTimeout(timer);
      return e;
    },
  }));
}

// One caller over HTTP with its own session cookie and CSRF token.
class Caller {
  constructor(url) { this.url = url; this.cookie = ""; this.csrf = ""; }

  async request(method, route, body, { csrf = this.csrf, type = "application/json" } = {}) {
    const headers = {};
    if (this.cookie) headers.Cookie = this.cookie;
    if (method !== "GET") {
      if (type) headers["Content-Type"] = type;
      if (csrf !== null) headers["X-CSRF-Token"] = csrf;
    }
    const init = {
      method, headers,
      body: method === "GET" ? undefined : (typeof body === "string" ? body : JSON.stringify(body || {})),
    };
    let response;
    try {
      response = await fetch(this.url + route, init);
    } catch (e) {
      // A kept-alive connection that the server closes for idleness just as
      // a request goes out on it fails before any reply ("other side
      // closed"); the server never saw that request. A browser sends it
      // again on a new connection, and so does this caller, once.
      if (e.cause?.code !== "UND_ERR_SOCKET") throw e;
      response = await fetch(this.url + route, init);
    }
    const setCookie = response.headers.get("set-cookie");
    if (setCookie) this.cookie = setCookie.split(";")[0];
    let data = {};
    try { data = await response.json(); } catch (e) { data = {}; }
    return { status: response.status, data, headers: response.headers };
  }

  async signUp(name, password) {
    const r = await this.request("POST", "/api/register", { name, password });
    if (r.status === 200) this.csrf = r.data.csrf;
    return r;
  }

  async logIn(name, password) {
    const r = await this.request("POST", "/api/login", { name, password });
    if (r.status === 200) this.csrf = r.data.csrf;
    return r;
  }
}

// The order record's fields: offset and width, as the orders file holds
// them (text fields zero-terminated inside their width).
const orderFields = {
  orderDate: [1, 4], processed: [5, 1], processedDate: [6, 4],
  company: [10, 41], firstName: [51, 21], lastName: [72, 21],
  jointFirstName: [93, 21], jointLastName: [114, 21], street: [135, 41],
  city: [176, 31], state: [207, 3], zip: [210, 6], accountNumber: [216, 19],
  routingNumber: [235, 10], checkNumber: [245, 7], phone: [252, 12],
  socialSecurityNumber: [264, 10], licenceNumber: [274, 29], amount: [303, 4],
  itemBought: [307, 18],
};
const orderSize = 375;

function readOrders(store) {
  const file = path.join(store, "VNDRAU.DAT");
  if (!fs.existsSync(file)) return [];
  const bytes = fs.readFileSync(file);
  const orders = [];
  for (let at = 0; at + orderSize <= bytes.length; at += orderSize) {
    const r = bytes.subarray(at, at + orderSize);
    const text = (name) => {
      const [o, w] = orderFields[name];
      const field = r.subarray(o, o + w);
      const end = field.indexOf(0);
      return field.subarray(0, end < 0 ? w : end).toString("latin1");
    };
    const order = { raw: r };
    for (const name of Object.keys(orderFields)) order[name] = text(name);
    order.orderDate = r.readInt32LE(1);
    order.processed = r[5];
    order.processedDate = r.readInt32LE(6);
    order.amount = r.readFloatLE(303);
    order.items = [];
    for (let j = 1; j <= 18; ++j) if (r[306 + j] === 1) order.items.push(j);
    orders.push(order);
  }
  return orders;
}

function ordersFileSize(store) {
  const file = path.join(store, "VNDRAU.DAT");
  return fs.existsSync(file) ? fs.statSync(file).size : 0;
}

// Today as the door packs it: two-digit year times 1000 plus the day of
// the year.
function packedToday() {
  const now = new Date();
  const start = new Date(now.getFullYear(), 0, 1);
  const day = Math.round((new Date(now.getFullYear(), now.getMonth(), now.getDate()) - start) / 86400000) + 1;
  return (now.getFullYear() % 100) * 1000 + day;
}

// MM-DD-YY of today plus `days`.
function dashDate(days) {
  const d = new Date();
  d.setDate(d.getDate() + days);
  const two = (n) => String(n).padStart(2, "0");
  return two(d.getMonth() + 1) + "-" + two(d.getDate()) + "-" + two(d.getFullYear() % 100);
}

// YYYY-MM-DD of today plus `days`.
function isoDate(days) {
  const d = new Date();
  d.setDate(d.getDate() + days);
  const two = (n) => String(n).padStart(2, "0");
  return d.getFullYear() + "-" + two(d.getMonth() + 1) + "-" + two(d.getDate());
}

// The level and expiry `harbex users` lists for `name`.
function userLine(store, name) {
  for (const line of harbex("users", store).split("\n")) {
    const m = line.match(/^(.*?)\s+(\d+)\s+(\S+)$/);
    if (m && m[1] === name) return { level: Number(m[2]), expiry: m[3] };
  }
  return null;
}

// A complete form that passes every rule, for caller number `i`.
function goodForm(i = 0) {
  return {
    business: false, joint: false, useSocialSecurity: false,
    firstName: "Pat", lastName: "Doe" + letters(i), street: i + " Main St",
    city: "Springfield", state: "IL", zip: "62701", phone: "5551234567",
    checkNumber: String(100 + i), routingNumber: "011000015",
    accountNumber: "9" + String(i).padStart(3, "0") + "55555",
    licenceNumber: "IL" + String(10000 + i),
  };
}

// 0 -> "A", 25 -> "Z", 26 -> "BA": letters only, so names pass the rules.
function letters(i) {
  let s = "";
  do { s = String.fromCharCode(65 + (i % 26)) + s; i = Math.floor(i / 26); } while (i > 0);
  return s;
}

// Debian's chromium, for playwright-core.
function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  return execFileSync("sh", ["-c", "command -v chromium || command -v chromium-browser"],
    { encoding: "utf8" }).trim();
}

module.exports = {
  chromiumPath,
  harbex, harbexWithInput, makeStore, startServer, Caller, readOrders, ordersFileSize,
  packedToday, dashDate, isoDate, userLine, goodForm, letters, artifacts,
};

// A raw HTTP exchange from the local address `from` (127.0.0.2 and the
// like act as other callers): sends `text`, resolves with what the server
// sent until it closed, or until `timeoutMs` passed ({ timedOut: true }).
function rawRequest(url, text, { from = "127.0.0.1", timeoutMs = 5000 } = {}) {
  const net = require("node:net");
  const { hostname, port } = new URL(url);
  return new Promise((resolve) => {
    const socket = net.createConnection({ host: hostname, port: Number(port), localAddress: from });
    let data = "";
    const timer = setTimeout(() => { socket.destroy(); resolve({ data, timedOut: true }); }, timeoutMs);
    socket.on("data", (d) => {
      data += d;
      // One whole reply with its body is enough.
      const m = data.match(/\r\nContent-Length: (\d+)\r\n[\s\S]*?\r\n\r\n/i);
      if (m && data.length >= data.indexOf("\r\n\r\n") + 4 + Number(m[1])) socket.end();
    });
    socket.on("error", () => {});
    socket.on("close", () => { clearTimeout(timer); resolve({ data, timedOut: false }); });
    socket.on("connect", () => socket.write(text));
  });
}

module.exports.rawRequest = rawRequest;
