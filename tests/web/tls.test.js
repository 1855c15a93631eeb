// The storefront over HTTPS: a throwaway certificate made with openssl,
// the checks at start, the Secure cookie and HSTS, the redirecting plain
// listener, and a whole order in Chromium.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const https = require("node:https");
const os = require("node:os");
const path = require("node:path");
const { execFileSync, spawnSync } = require("node:child_process");
const { chromium } = require("playwright-core");
const s = require("./support");

// A certificate for 127.0.0.1 and its key (owner-only), in a new directory.
function makeCertificate(dir, name) {
  const cert = path.join(dir, name + ".crt");
  const key = path.join(dir, name + ".key");
  execFileSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
    "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
    "-addext", "subjectAltName=IP:127.0.0.1"], { stdio: "ignore" });
  fs.chmodSync(key, 0o600);
  return { cert, key };
}

// One HTTPS request that trusts only `ca`: status, headers and body.
function httpsRequest(url, { method = "GET", headers = {}, body, ca }) {
  return new Promise((resolve, reject) => {
    const req = https.request(url, { method, headers, ca }, (res) => {
      let data = "";
      res.on("data", (d) => { data += d; });
      res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body: data }));
    });
    req.on("error", reject);
    req.end(body);
  });
}

test("HTTPS", async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "vendoria-tls-"));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const good = makeCertificate(dir, "good");
  const other = makeCertificate(dir, "other");
  const store = s.makeStore();

  await t.test("a key others can read, or one that does not match, is refused at start with one line", () => {
    const open = path.join(dir, "open.key");
    fs.copyFileSync(good.key, open);
    fs.chmodSync(open, 0o640);
    const cases = [
      [good.cert, open, /can be read by others/],
      [good.cert, other.key, /does not match the certificate/],
      [good.cert, path.join(dir, "missing.key"), /cannot read/],
      [good.key, good.key, /cannot use the certificate/],
    ];
    for (const [cert, key, why] of cases) {
      const r = spawnSync(path.join(process.env.VENDORIA_BUILD_DIR || path.resolve(__dirname, "../../build/default"), "harbex/harbex"),
        ["web", store, "--listen", "127.0.0.1:0", "--tls-cert", cert, "--tls-key", key], { encoding: "utf8", timeout: 10000 });
      assert.notEqual(r.status, 0, key);
      assert.match(r.stderr, why);
      assert.equal(r.stderr.trim().split("\n").length, 1, r.stderr);
      assert.equal(r.stdout, "");
    }
  });

  const server = await s.startServer(store, ["--tls-cert", good.cert, "--tls-key", good.key,
    "--redirect-http", "127.0.0.1:0"]);
  t.after(async () => assert.deepEqual(await server.stop(), { code: 0, signal: null }));
  const ca = fs.readFileSync(good.cert);

  await t.test("over HTTPS the cookie is Secure and every reply carries HSTS", async () => {
    assert.match(server.url, /^https:/);
    const page = await httpsRequest(server.url + "/index.html", { ca });
    assert.equal(page.status, 200);
    assert.equal(page.headers["strict-transport-security"], "max-age=31536000");
    const body = JSON.stringify({ name: "Tls Caller", password: "password1" });
    const signUp = await httpsRequest(server.url + "/api/register", {
      method: "POST", ca, body, headers: { "Content-Type": "application/json" },
    });
    assert.equal(signUp.status, 200, signUp.body);
    assert.equal(signUp.headers["strict-transport-security"], "max-age=31536000");
    const [cookie] = signUp.headers["set-cookie"];
    assert.match(cookie, /^harbex_session=[0-9a-f]{64}; Path=\/; HttpOnly; SameSite=Strict; Secure$/);
    // A caller that does not trust the certificate gets no reply.
    await assert.rejects(httpsRequest(server.url + "/index.html", {}));
  });

  await t.test("connections that never begin their handshake hold no one up", async () => {
    const net = require("node:net");
    const { port } = new URL(server.url);
    const stalled = [];
    for (let i = 0; i < 20; ++i) {
      const socket = net.createConnection({ host: "127.0.0.1", port: Number(port), localAddress: "127.0.0.8" });
      socket.on("error", () => {});
      stalled.push(socket);
    }
    t.after(() => stalled.forEach((socket) => socket.destroy()));
    await Promise.all(stalled.map((socket) => new Promise((resolve) => socket.on("connect", resolve))));
    const t0 = Date.now();
    const page = await httpsRequest(server.url + "/index.html", { ca });
    assert.equal(page.status, 200);
    assert.ok(Date.now() - t0 < 1000, "took " + (Date.now() - t0) + " ms");
  });

  await t.test("the plain listener only redirects, and never sends HSTS", async () => {
    const { port } = new URL(server.url);
    for (const [method, route] of [["GET", "/"], ["GET", "/index.html?a=1"], ["POST", "/api/login"]]) {
      const r = await fetch(server.redirectUrl + route, { method, redirect: "manual",
        body: method === "POST" ? "{}" : undefined, headers: { "Content-Type": "application/json" } });
      assert.equal(r.status, 301, route);
      assert.equal(r.headers.get("location"), "https://127.0.0.1:" + port + route);
      assert.equal(r.headers.get("strict-transport-security"), null);
      assert.equal(r.headers.get("set-cookie"), null);
    }
  });

  await t.test("a caller orders in Chromium over HTTPS", async () => {
    const browser = await chromium.launch({
      executablePath: s.chromiumPath(),
      args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"],
    });
    t.after(() => browser.close());
    const context = await browser.newContext({ ignoreHTTPSErrors: true });
    const page = await context.newPage();
    const pageErrors = [];
    page.on("pageerror", (e) => pageErrors.push(e));
    // From the plain address, redirected.
    await page.goto(server.redirectUrl + "/");
    assert.match(page.url(), /^https:\/\/127\.0\.0\.1:\d+\/index\.html$/);
    const c = await httpsRequest(server.url + "/api/register", {
      method: "POST", ca, body: JSON.stringify({ name: "Pat Secure", password: "correct horse" }),
      headers: { "Content-Type": "application/json" },
    });
    assert.equal(c.status, 200);
    await page.getByLabel("Name", { exact: true }).fill("Pat Secure");
    await page.getByLabel("Password", { exact: true }).fill("correct horse");
    await page.keyboard.press("Enter");
    await page.getByRole("heading", { name: "Catalogue" }).waitFor();
    const cookies = await context.cookies();
    assert.equal(cookies.length, 1);
    assert.equal(cookies[0].secure, true);
    await page.getByLabel(/Gold Membership/).check();
    await page.getByRole("button", { name: "Pay by check draft" }).click();
    const f = s.goodForm(9);
    const fill = {
      "First name, as it appears on your account": f.firstName,
      "Last name, as it appears on your account": f.lastName,
      "Street address": f.street, "City": f.city, "State": f.state, "Zip code": f.zip,
      "Daytime phone number (10 digits, no dashes)": f.phone,
      "Check number that you will be using": f.checkNumber,
      "Routing number": f.routingNumber, "Checking account number": f.accountNumber,
    };
    for (const [label, value] of Object.entries(fill)) {
      await page.getByLabel(label, { exact: true }).fill(value);
    }
    await page.getByRole("button", { name: "Continue" }).click();
    await page.getByRole("heading", { name: "Authorization" }).waitFor();
    await page.getByLabel(/DL number/).fill(f.licenceNumber);
    await page.getByLabel("I agree to the statement above").check();
    await page.getByRole("button", { name: "Continue" }).click();
    await page.getByRole("heading", { name: "Confirm your order" }).waitFor();
    await page.getByRole("button", { name: "Place the order" }).click();
    await page.getByRole("heading", { name: "Receipt" }).waitFor();
    assert.match(await page.locator("#receipt").textContent(), /Total: \$25\.00/);
    assert.deepEqual(pageErrors, []);
    const orders = s.readOrders(store);
    assert.equal(orders.length, 1);
    assert.equal(orders[0].lastName, f.lastName);
    assert.deepEqual(s.userLine(store, "Pat Secure").level, 50);
  });
});
