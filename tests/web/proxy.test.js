// The storefront behind Debian's nginx, started here on loopback with a
// configuration of its own: callers behind the proxy are counted apart,
// and X-Forwarded-For or X-Forwarded-Proto from anyone else are ignored.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const https = require("node:https");
const net = require("node:net");
const os = require("node:os");
const path = require("node:path");
const { execFileSync, spawn } = require("node:child_process");
const s = require("./support");

// The proxy connects to the storefront from this address, which alone is
// trusted.
const proxyAddress = "127.0.0.5";

function freePort() {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function startNginx(dir, upstream, cert) {
  const plain = await freePort();
  const tls = await freePort();
  const conf = path.join(dir, "nginx.conf");
  fs.writeFileSync(conf, `
daemon off;
master_process off;
worker_processes 1;
pid ${dir}/nginx.pid;
error_log ${dir}/error.log warn;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path ${dir}/body;
  proxy_temp_path ${dir}/proxy;
  fastcgi_temp_path ${dir}/fastcgi;
  uwsgi_temp_path ${dir}/uwsgi;
  scgi_temp_path ${dir}/scgi;
  server {
    listen 127.0.0.1:${plain};
    listen 127.0.0.1:${tls} ssl;
    ssl_certificate ${cert.cert};
    ssl_certificate_key ${cert.key};
    location / {
      proxy_pass ${upstream};
      proxy_bind ${proxyAddress};
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header Host $host;
      proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;
      proxy_set_header X-Forwarded-Proto $scheme;
    }
  }
}
`);
  const child = spawn(process.env.NGINX || "/usr/sbin/nginx", ["-p", dir, "-c", conf, "-e", path.join(dir, "error.log")],
    { stdio: ["ignore", "ignore", "pipe"] });
  let errors = "";
  child.stderr.on("data", (d) => { errors += d; });
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  // Ready once both ports take connections.
  for (const port of [plain, tls]) {
    for (let i = 0; ; ++i) {
      const ok = await new Promise((resolve) => {
        const socket = net.createConnection(port, "127.0.0.1");
        socket.on("connect", () => { socket.destroy(); resolve(true); });
        socket.on("error", () => resolve(false));
      });
      if (ok) break;
      if (i > 100) throw new Error("nginx did not start: " + errors);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }
  return {
    plainUrl: "http://127.0.0.1:" + plain,
    tlsUrl: "https://127.0.0.1:" + tls,
    async stop() {
      child.kill("SIGTERM");
      const timer = setTimeout(() => child.kill("SIGKILL"), 10000);
      const e = await exited;
      clearTimeout(timer);
      return e;
    },
  };
}

// A GET of the page from local address `from`: its status and headers.
async function get(url, from, headers = {}) {
  const lines = Object.entries(headers).map(([k, v]) => k + ": " + v + "\r\n").join("");
  const r = await s.rawRequest(url, "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n" + lines +
    "Connection: close\r\n\r\n", { from });
  assert.ok(!r.timedOut);
  const status = Number(r.data.slice(9, 12));
  return { status, hsts: /\r\nStrict-Transport-Security:/i.test(r.data.split("\r\n\r\n")[0]) };
}

function httpsRequest(url, { method = "GET", headers = {}, body, ca, from }) {
  return new Promise((resolve, reject) => {
    const req = https.request(url, { method, headers, ca, localAddress: from }, (res) => {
      let data = "";
      res.on("data", (d) => { data += d; });
      res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body: data }));
    });
    req.on("error", reject);
    req.end(body);
  });
}

test("behind nginx", async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "vendoria-proxy-"));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const cert = { cert: path.join(dir, "proxy.crt"), key: path.join(dir, "proxy.key") };
  execFileSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
    "-nodes", "-keyout", cert.key, "-out", cert.cert, "-days", "2", "-subj", "/CN=127.0.0.1",
    "-addext", "subjectAltName=IP:127.0.0.1"], { stdio: "ignore" });
  const store = s.makeStore();
  const server = await s.startServer(store, ["--requests-per-minute", "5", "--trusted-proxy", proxyAddress,
    "--trusted-proxy", "2001:db8::/32"]);
  t.after(async () => assert.deepEqual(await server.stop(), { code: 0, signal: null }));
  const proxy = await startNginx(dir, server.url, cert);
  t.after(async () => assert.deepEqual(await proxy.stop(), { code: 0, signal: null }));

  await t.test("two callers behind the proxy are counted as two by the rate limit", async () => {
    for (let i = 0; i < 5; ++i) assert.equal((await get(proxy.plainUrl, "127.0.0.2")).status, 200, "request " + i);
    assert.equal((await get(proxy.plainUrl, "127.0.0.2")).status, 429);
    assert.equal((await get(proxy.plainUrl, "127.0.0.3")).status, 200);
    // A caller behind the proxy who names another caller is still counted
    // as themselves: the proxy's own hop is the last one.
    for (let i = 0; i < 4; ++i) {
      const r = await get(proxy.plainUrl, "127.0.0.6", { "X-Forwarded-For": "127.0.0.3", "X-Forwarded-Proto": "https" });
      assert.equal(r.status, 200, "request " + i);
      assert.equal(r.hsts, false);  // the proxy says the caller came over HTTP
    }
    assert.equal((await get(proxy.plainUrl, "127.0.0.3")).status, 200);
    // Two hops of the caller's own, others each time, before the proxy's:
    // still counted by the proxy's hop, so the sixth is over the bound.
    for (let i = 0; i < 5; ++i) {
      const hops = "10.1.0." + i + ", 10.2.0." + i;
      assert.equal((await get(proxy.plainUrl, "127.0.0.8", { "X-Forwarded-For": hops })).status, 200, "request " + i);
    }
    assert.equal((await get(proxy.plainUrl, "127.0.0.8", { "X-Forwarded-For": "10.1.0.9, 10.2.0.9" })).status, 429);
  });

  await t.test("forwarded headers from an address not trusted are ignored", async () => {
    for (let i = 0; i < 5; ++i) {
      const r = await get(server.url, "127.0.0.4", { "X-Forwarded-For": "10.0.0." + i, "X-Forwarded-Proto": "https" });
      assert.equal(r.status, 200, "request " + i);
      assert.equal(r.hsts, false);
    }
    assert.equal((await get(server.url, "127.0.0.4", { "X-Forwarded-For": "10.0.0.99" })).status, 429);
  });

  await t.test("HTTPS at the proxy: HSTS, a Secure cookie, the caller's own address on the node", async () => {
    const ca = fs.readFileSync(cert.cert);
    const page = await httpsRequest(proxy.tlsUrl + "/index.html", { ca, from: "127.0.0.7" });
    assert.equal(page.status, 200);
    assert.equal(page.headers["strict-transport-security"], "max-age=31536000");
    const signUp = await httpsRequest(proxy.tlsUrl + "/api/register", {
      method: "POST", ca, from: "127.0.0.7", headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ name: "Proxied Caller", password: "password1" }),
    });
    assert.equal(signUp.status, 200, signUp.body);
    assert.match(signUp.headers["set-cookie"][0], /; Secure$/);
    assert.match(s.harbex("nodes", store), /Proxied Caller\s+127\.0\.0\.7\b/);
  });
});
