// A caller of a text browser buys in the storefront: Debian's lynx, which
// runs no script, reads the page the script drives and finds the way to
// the plain pages; then, driven by a keystroke script (lynx's own
// -cmd_script) in a tmux window, it signs up, ticks two items, has a
// refused routing number corrected, authorizes, confirms and reaches the
// receipt. The store's files then hold the order, the upgrade and the
// sysop's message.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { execFileSync, spawnSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const s = require("./support");

// lynx's keystroke script: "down N", "enter", "clear" (the field) or a
// text to type.
function keyScript(steps) {
  const keys = [];
  for (const step of steps) {
    if (step.down) for (let i = 0; i < step.down; i++) keys.push("key Down Arrow");
    else if (step.enter) keys.push("key ^J");
    else if (step.clear) keys.push("key ^U");
    else for (const ch of step.type) keys.push(ch === " " ? "key <space>" : "key " + ch);
  }
  return keys.join("\n") + "\n";
}

const down = (n = 1) => ({ down: n });
const enter = { enter: true };
const clear = { clear: true };
const type = (text) => ({ type: text });

test("a text browser buys through the plain pages", async (t) => {
  const store = s.makeStore();
  const server = await s.startServer(store);
  t.after(async () => assert.deepEqual(await server.stop(), { code: 0, signal: null }));

  // The scripted page, as a browser without scripts shows it, leads on.
  const front = execFileSync("lynx", ["-dump", "-nolist", server.url + "/"], { encoding: "utf8" });
  assert.match(front, /The store without\s+scripts: enter the store\./);
  const links = execFileSync("lynx", ["-dump", "-listonly", server.url + "/"], { encoding: "utf8" });
  assert.match(links, new RegExp(server.url.replace(/[.]/g, "\\.") + "/shop\\n"));

  const f = s.goodForm(11);
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "vendoria-lynx-"));
  t.after(() => fs.rmSync(work, { recursive: true, force: true }));
  const script = path.join(work, "keys");
  fs.writeFileSync(script, keyScript([
    // The log-in page: the caller's first field is Name; Sign up's fields
    // are the fourth to seventh.
    down(3), type("Lynx Caller"), down(), type("correct horse"), down(),
    type("correct horse"), down(), enter,
    // The catalogue: Log out, items 1 to 18, the button.
    down(), enter, down(3), enter, down(15), enter,
    // The draft: Log out, three choices, then the fields in their order.
    down(5), type(f.firstName), down(), type(f.lastName), down(3), type(f.street),
    down(), type(f.city), down(), type(f.state), down(), type(f.zip), down(),
    type(f.phone), down(), type(f.checkNumber), down(), type("123456789"), down(),
    type(f.accountNumber), down(), enter,
    // Refused: the draft again, as typed, with the routing number marked.
    down(15), clear, type("011000015"), down(2), enter,
    // The authorization: Log out, two choices, the two numbers, the box.
    down(3), type(f.licenceNumber), down(2), enter, down(), enter,
    // The confirmation: Log out, then Place the order.
    down(), enter,
  ]));
  const session = "vendoria-lynx-" + process.pid;
  const tmux = (...args) => spawnSync("tmux", ["-L", session, ...args], { encoding: "utf8" });
  const started = tmux("new-session", "-d", "-x", "100", "-y", "70",
    "TERM=xterm HOME=" + work + " lynx -nopause -accept_all_cookies -cmd_script=" + script +
    " " + server.url + "/shop; sleep 60");
  assert.equal(started.status, 0, started.stderr);
  t.after(() => tmux("kill-server"));

  // The receipt, once lynx has played its keys (at most 30 s).
  let screen = "";
  const until = Date.now() + 30000;
  while (Date.now() < until) {
    screen = tmux("capture-pane", "-p").stdout || "";
    if (/Receipt/.test(screen) && /Total: \$40\.50/.test(screen)) break;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.match(screen, /Thank you! Your order has been placed\./, screen);
  assert.match(screen, /1\. Gold Membership \(90 days\)  \$25\.00/);
  assert.match(screen, /Your level is now 50, with an expiration date of /);

  const orders = s.readOrders(store);
  assert.equal(orders.length, 1);
  assert.equal(orders[0].routingNumber, "772477447");  // the corrected one, scrambled
  assert.equal(orders[0].licenceNumber, f.licenceNumber);
  assert.deepEqual(orders[0].items, [1, 4]);
  assert.deepEqual(s.userLine(store, "Lynx Caller"), { level: 50, expiry: s.dashDate(90) });
  assert.match(s.harbex("messages", store), /\| The Total is : +\$ +40\.50/);
});
