// The storefront's HTTP side: concurrent orders, CSRF, the field
// separator, logins and the request bounds.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const s = require("./support");

const generous = ["--requests-per-minute", "100000", "--logins-per-minute", "100000",
  "--connections-per-address", "1000"];

test("orders", async (t) => {
  const store = s.makeStore();
  const server = await s.startServer(store, generous);
  t.after(async () => assert.deepEqual(await server.stop(), { code: 0, signal: null }));

  await t.test("50 callers ordering at once each get only their own record, items and level", async () => {
    const count = 50;
    // Item 1 grants level 50, item 2 level 30, item 3 none (level 10 stays).
    const itemsOf = (i) => (i % 2 === 0 ? [(i % 3) + 1, 4] : [(i % 3) + 1]);
    const levelOf = (i) => [50, 30, 10][i % 3];
    const price = { 1: 25, 2: 10, 3: 1.25, 4: 15.5 };
    const callers = [];
    for (let i = 0; i < count; ++i) callers.push(new s.Caller(server.url));
    await Promise.all(callers.map(async (c, i) => {
      assert.equal((await c.signUp("Crowd " + s.letters(i), "password" + i)).status, 200);
      assert.equal((await c.request("POST", "/api/store", {})).status, 200);
    }));
    const before = s.readOrders(store).length;
    const results = await Promise.all(callers.map((c, i) => c.request("POST", "/api/order",
      { ...s.goodForm(i), items: itemsOf(i), authorized: true, confirmed: true })));
    results.forEach((r, i) => assert.equal(r.status, 200, "caller " + i + ": " + JSON.stringify(r.data)));

    const orders = s.readOrders(store).slice(before);
    assert.equal(orders.length, count);
    const seen = new Set();
    for (const o of orders) {
      const m = o.lastName.match(/^Doe([A-Z]+)$/);
      assert.ok(m, "last name " + o.lastName);
      let i = 0;
      for (const ch of m[1]) i = i * 26 + (ch.charCodeAt(0) - 65);
      assert.ok(!seen.has(i), "caller " + i + " stored twice");
      seen.add(i);
      const f = s.goodForm(i);
      assert.equal(o.street, f.street);
      assert.equal(o.checkNumber, f.checkNumber);
      assert.equal(o.accountNumber, f.accountNumber);
      assert.equal(o.licenceNumber, f.licenceNumber);
      assert.deepEqual(o.items, itemsOf(i).slice().sort((a, b) => a - b));
      assert.equal(o.amount, itemsOf(i).reduce((sum, n) => sum + price[n], 0));
      assert.equal(s.userLine(store, "Crowd " + s.letters(i)).level, levelOf(i));
    }
    const messages = s.harbex("messages", store).match(/Subject: PURCHASE/g) || [];
    assert.equal(messages.length, count);
    // The door's copies, each a module of its own, leave no file behind.
    const fs = require("node:fs");
    assert.deepEqual(fs.readdirSync(store).filter((f) => f.endsWith(".so")), ["libvndra.so"]);
  });

  await t.test("a missing or wrong CSRF token changes nothing", async () => {
    const c = new s.Caller(server.url);
    assert.equal((await c.signUp("Csrf Caller", "password1")).status, 200);
    assert.equal((await c.request("POST", "/api/store", {})).status, 200);
    const size = s.ordersFileSize(store);
    const messages = s.harbex("messages", store);
    const order = { ...s.goodForm(1), items: [1], authorized: true, confirmed: true };
    for (const csrf of [null, "", "0".repeat(64), c.csrf.slice(0, -1) + (c.csrf.endsWith("0") ? "1" : "0")]) {
      const r = await c.request("POST", "/api/order", order, { csrf });
      assert.equal(r.status, 403, "token " + csrf);
    }
    // A form post from another site carries no JSON type.
    const form = await c.request("POST", "/api/order", "firstName=Pat", { type: "application/x-www-form-urlencoded" });
    assert.notEqual(form.status, 200);
    assert.equal((await c.request("POST", "/api/logout", {}, { csrf: "wrong" })).status, 403);
    assert.equal(s.ordersFileSize(store), size);
    assert.equal(s.harbex("messages", store), messages);
    assert.equal(s.userLine(store, "Csrf Caller").level, 10);
    // The session is still good for a request that carries the token.
    assert.equal((await c.request("POST", "/api/check", order)).status, 200);
  });

  await t.test("a field holding ';' is refused and cannot shift the fields after it", async () => {
    const c = new s.Caller(server.url);
    assert.equal((await c.signUp("Semicolon Caller", "password1")).status, 200);
    assert.equal((await c.request("POST", "/api/store", {})).status, 200);
    const size = s.ordersFileSize(store);
    const cases = [
      ["firstName", "Pat;Evil;Doe"],
      ["street", "1 Main St;Elsewhere;ZZ;99999"],
      ["checkNumber", "12;011000015"],
      ["licenceNumber", "IL12345;123456789"],
    ];
    for (const [key, value] of cases) {
      const r = await c.request("POST", "/api/order",
        { ...s.goodForm(2), [key]: value, items: [1], authorized: true, confirmed: true });
      assert.equal(r.status, 422, key);
      assert.match(r.data.errors[key], /";"/, key);
    }
    assert.equal(s.ordersFileSize(store), size);
  });

  await t.test("only the chosen identity number and the asked names are stored", async () => {
    const c = new s.Caller(server.url);
    assert.equal((await c.signUp("Business Caller", "password1")).status, 200);
    assert.equal((await c.request("POST", "/api/store", {})).status, 200);
    const before = s.readOrders(store).length;
    const r = await c.request("POST", "/api/order", {
      ...s.goodForm(3), business: true, company: "Acme Goods", joint: true,
      jointFirstName: "Kim", jointLastName: "Lo", useSocialSecurity: true,
      socialSecurityNumber: "123456789", items: [3], authorized: true, confirmed: true,
    });
    assert.equal(r.status, 200, JSON.stringify(r.data));
    const [o] = s.readOrders(store).slice(before);
    assert.equal(o.company, "Acme Goods");
    assert.equal(o.jointFirstName, "");  // a business check has no joint names
    assert.equal(o.licenceNumber, "");
    assert.equal(o.socialSecurityNumber, "123456789");
  });

  await t.test("the amount is the door's price at the time of the order", async () => {
    const c = new s.Caller(server.url);
    assert.equal((await c.signUp("Price Caller", "password1")).status, 200);
    const front = await c.request("POST", "/api/store", {});
    assert.equal(front.data.items[3].price, "15.50");
    // The sysop changes a price while the caller has the catalogue open.
    const fs = require("node:fs");
    const changed = path.join(path.dirname(store), "changed.txt");
    fs.writeFileSync(changed, fs.readFileSync(path.join(__dirname, "store.txt"), "utf8")
      .replace("price = 15.50", "price = 20.00"));
    s.harbex("store", "build", changed, store);
    const before = s.readOrders(store).length;
    const r = await c.request("POST", "/api/order",
      { ...s.goodForm(5), items: [4], authorized: true, confirmed: true });
    s.harbex("store", "build", path.join(__dirname, "store.txt"), store);
    assert.equal(r.status, 200, JSON.stringify(r.data));
    assert.equal(r.data.total, "20.00");
    assert.equal(s.readOrders(store)[before].amount, 20);
  });

  await t.test("a sign-up with a name or password the board cannot keep is refused", async () => {
    const cases = [
      ["", "password1"], [" Pat", "password1"], ["Pat ", "password1"], ["Tab\tName", "password1"],
      ["x".repeat(36), "password1"], ["\u20acuro Caller", "password1"],
      ["Short Pass", "1234567"], ["Long Pass", "p".repeat(73)],
    ];
    for (const [name, password] of cases) {
      const r = await new s.Caller(server.url).signUp(name, password);
      assert.equal(r.status, 422, JSON.stringify(name) + " " + password.length);
    }
    assert.equal((await new s.Caller(server.url).signUp("x".repeat(35), "p".repeat(72))).status, 200);
  });

  await t.test("items 17 and 18 and unknown items are refused", async () => {
    const c = new s.Caller(server.url);
    assert.equal((await c.signUp("Item Caller", "password1")).status, 200);
    assert.equal((await c.request("POST", "/api/store", {})).status, 200);
    for (const items of [[17], [1, 18], [19], [0], []]) {
      const r = await c.request("POST", "/api/order",
        { ...s.goodForm(4), items, authorized: true, confirmed: true });
      assert.equal(r.status, 422, JSON.stringify(items));
      assert.ok(r.data.errors.items, JSON.stringify(items));
    }
  });
});

test("logins and request bounds", async (t) => {
  const store = s.makeStore();
  const server = await s.startServer(store, ["--logins-per-minute", "7", "--max-sessions", "2"]);
  t.after(async () => assert.deepEqual(await server.stop(), { code: 0, signal: null }));

  const a = new s.Caller(server.url);
  assert.equal((await a.signUp("Bound Caller", "password1")).status, 200);
  assert.equal((await a.signUp("Bound Caller", "password2")).status, 409);  // taken
  assert.equal((await new s.Caller(server.url).logIn("Bound Caller", "wrong pass")).status, 401);
  assert.equal((await new s.Caller(server.url).logIn("Nobody Here", "password1")).status, 401);
  const b = new s.Caller(server.url);
  assert.equal((await b.logIn("bound caller", "password1")).status, 200);
  // The newer log-in of the same caller ended the older session.
  assert.equal((await a.request("POST", "/api/store", {})).status, 401);
  // A second caller fills the store; a third is turned away.
  assert.equal((await new s.Caller(server.url).signUp("Second Caller", "password1")).status, 200);
  assert.equal((await new s.Caller(server.url).signUp("Third Caller", "password1")).status, 503);
  // The eighth attempt in a minute from one address is refused.
  assert.equal((await new s.Caller(server.url).logIn("Bound Caller", "password1")).status, 429);

  const session = await b.request("GET", "/api/session");
  assert.equal(session.status, 200);
  const cookie = session.headers.get("set-cookie");
  assert.equal(cookie, null);  // set once, at the log-in
  const big = await b.request("POST", "/api/check", JSON.stringify({ firstName: "x".repeat(20000) }));
  assert.equal(big.status, 413);
  assert.equal((await new s.Caller(server.url).request("POST", "/api/store", {})).status, 401);

  // A caller is on one node of the board at a time: another server on the
  // same database turns them away until they have left this one.
  const other = await s.startServer(s.makeStore(), ["--db", path.join(store, "harbex.db")]);
  t.after(async () => assert.deepEqual(await other.stop(), { code: 0, signal: null }));
  assert.match(s.harbex("nodes", store), /Bound Caller/);
  assert.equal((await new s.Caller(other.url).logIn("Bound Caller", "password1")).status, 409);
  assert.equal((await b.request("POST", "/api/logout", {})).status, 200);
  assert.doesNotMatch(s.harbex("nodes", store), /Bound Caller/);
  assert.equal((await new s.Caller(other.url).logIn("Bound Caller", "password1")).status, 200);
});

test("120 sign-ups at once never pass the session cap", async (t) => {
  const store = s.makeStore();
  const server = await s.startServer(store, [...generous, "--max-sessions", "20"]);
  t.after(async () => assert.deepEqual(await server.stop(), { code: 0, signal: null }));
  const results = await Promise.all(Array.from({ length: 120 }, (_, i) =>
    new s.Caller(server.url).signUp("Rush " + s.letters(i), "password" + i)));
  const statuses = results.map((r) => r.status);
  assert.equal(statuses.filter((x) => x === 200).length, 20, JSON.stringify(statuses));
  assert.equal(statuses.filter((x) => x === 503).length, 100);
  assert.equal((s.harbex("nodes", store).match(/Rush /g) || []).length, 20);
});

test("one address cannot starve the storefront", async (t) => {
  const net = require("node:net");
  const store = s.makeStore();
  const server = await s.startServer(store);
  t.after(async () => assert.deepEqual(await server.stop(), { code: 0, signal: null }));
  const { port } = new URL(server.url);

  // 64 connections from one address, each sending a header line every two
  // seconds and never finishing its request.
  const flood = [];
  for (let i = 0; i < 64; ++i) {
    const socket = net.createConnection({ host: "127.0.0.1", port: Number(port), localAddress: "127.0.0.1" });
    const entry = { socket, closedAt: null, data: "" };
    socket.on("error", () => {});
    socket.on("data", (d) => { entry.data += d; });
    socket.on("close", () => { entry.closedAt = Date.now(); });
    socket.on("connect", () => socket.write("GET /index.html HTTP/1.1\r\nHost: x\r\n"));
    flood.push(entry);
  }
  const started = Date.now();
  const drip = setInterval(() => {
    for (const f of flood) if (f.closedAt === null) f.socket.write("X-Drip: " + Date.now() + "\r\n");
  }, 2000);
  t.after(() => { clearInterval(drip); for (const f of flood) f.socket.destroy(); });

  // Another caller is served at once, again and again, while the flood lasts.
  const get = "GET /index.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  for (let round = 0; round < 4; ++round) {
    const t0 = Date.now();
    const r = await s.rawRequest(server.url, get, { from: "127.0.0.2", timeoutMs: 2000 });
    assert.ok(!r.timedOut, "round " + round);
    assert.match(r.data, /^HTTP\/1\.1 200 /, "round " + round);
    assert.ok(Date.now() - t0 < 1000, "round " + round + " took " + (Date.now() - t0) + " ms");
    await new Promise((resolve) => setTimeout(resolve, 1500));
  }
  // Past the per-address bound the connections are turned away; the rest
  // are closed once their headers have had their time (10 s), with 408.
  const refused = flood.filter((f) => /^HTTP\/1\.1 503 /.test(f.data));
  assert.equal(refused.length, 64 - 32);
  for (let i = 0; i < 60 && flood.some((f) => f.closedAt === null); ++i) {
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
  for (const f of flood) {
    assert.notEqual(f.closedAt, null);
    assert.ok(f.closedAt - started < 12500, "closed after " + (f.closedAt - started) + " ms");
    if (!/^HTTP\/1\.1 503 /.test(f.data)) assert.match(f.data, /^HTTP\/1\.1 408 /);
  }
});

test("a request head is bounded in lines and bytes, and a body needs its length", async (t) => {
  const store = s.makeStore();
  const server = await s.startServer(store);
  t.after(async () => assert.deepEqual(await server.stop(), { code: 0, signal: null }));
  const hidden = "GET /hidden HTTP/1.1\r\nHost: x\r\n\r\n";
  const cases = [
    ["50,000 header lines of 12 bytes", "GET / HTTP/1.1\r\n" + "X-Line: 1234\r\n".repeat(50000) + "\r\n", 431],
    ["101 header lines", "GET / HTTP/1.1\r\n" + "X-Line: 1\r\n".repeat(100) + "\r\n", 431],
    ["a 40 kB header", "GET / HTTP/1.1\r\nX-Big: " + "b".repeat(40000) + "\r\n\r\n", 431],
    ["a chunked body", "POST /api/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 411],
    ["two lengths", "POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}", 400],
    // Framings two readers could read two ways; the body holds a request.
    ["a bare LF before a length", "POST /api/login HTTP/1.1\r\nHost: x\r\nX: a\nContent-Length: 40\r\n\r\n" + hidden, 400],
    ["a blank before the colon of a length", "POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Length : 40\r\n\r\n" + hidden, 400],
    ["a blank before the colon of a coding", "POST /api/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding : chunked\r\n\r\n" + hidden, 400],
    ["a head ended by LF CR LF", "GET /index.html HTTP/1.1\r\nHost: x\n\r\n" + hidden, 400],
    ["no Host", "GET /index.html HTTP/1.1\r\nConnection: close\r\n\r\n", 400],
    ["99 header lines", "GET /index.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + "X-Line: 1\r\n".repeat(96) + "\r\n", 200],
  ];
  for (const [name, text, status] of cases) {
    const r = await s.rawRequest(server.url, text, { from: "127.0.0.3" });
    assert.ok(!r.timedOut, name);
    assert.match(r.data, new RegExp("^HTTP/1\\.1 " + status + " "), name);
    assert.equal(r.data.split("HTTP/1.1 ").length, 2, name + ": one reply only");
  }
  // A body that comes after its head (the caller waiting for "100
  // Continue") is served once it is whole.
  const net = require("node:net");
  const body = JSON.stringify({ name: "Nobody Here", password: "password1" });
  const reply = await new Promise((resolve, reject) => {
    const socket = net.createConnection(Number(new URL(server.url).port), "127.0.0.1");
    let data = "";
    const timer = setTimeout(() => { socket.destroy(); reject(new Error("no reply: " + data)); }, 5000);
    socket.on("data", (d) => {
      data += d;
      if (data === "HTTP/1.1 100 Continue\r\n\r\n") socket.write(body);
      if (/\r\n\r\n\{.*\}$/s.test(data)) { clearTimeout(timer); socket.destroy(); resolve(data); }
    });
    socket.write("POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" +
      "Expect: 100-continue\r\nContent-Length: " + body.length + "\r\n\r\n");
  });
  assert.match(reply, /^HTTP\/1\.1 100 Continue\r\n\r\nHTTP\/1\.1 401 /);
  // The body was read: the name it holds is judged (a name nobody has).
  assert.match(reply, /No caller of that name/);
});

test("a sign-up's two passwords must match; a name nobody has is told how to sign up", async (t) => {
  const store = s.makeStore();
  const server = await s.startServer(store);
  t.after(async () => assert.deepEqual(await server.stop(), { code: 0, signal: null }));
  const c = new s.Caller(server.url);
  const differ = await c.request("POST", "/api/register",
    { name: "Twice Typed", password: "password1", again: "password2" });
  assert.equal(differ.status, 422);
  assert.match(differ.data.error, /passwords differ/);
  assert.equal(s.userLine(store, "Twice Typed"), null);
  assert.equal((await c.request("POST", "/api/register",
    { name: "Twice Typed", password: "password1", again: "password1" })).status, 200);
  const unknown = await new s.Caller(server.url).logIn("Nobody Here", "password1");
  assert.equal(unknown.status, 401);
  assert.match(unknown.data.error, /sign up as a new caller/);
  const wrong = await new s.Caller(server.url).logIn("Twice Typed", "password9");
  assert.equal(wrong.data.error, "Wrong name or password");
});
