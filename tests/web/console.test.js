// The sysop's console in the browser (Debian's chromium, driven by
// playwright-core): two callers order on the storefront; a sysop logs in
// to harbex console by keyboard, finds an order, has its bank numbers
// shown, downloads the ACH export (the very file harbex orders writes),
// marks it processed and sees the orders marked; the sales page shows the
// day's sum. A caller's password opens no console, and a request without
// the CSRF token changes nothing. A screenshot of every page is kept.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { chromium } = require("playwright-core");
const s = require("./support");

// The tests' catalogue with the bank file's originator, which the store
// keeps when it is installed.
function storeWithAch() {
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), "vendoria-console-")), "store.txt");
  fs.writeFileSync(file, fs.readFileSync(path.join(__dirname, "store.txt"), "utf8") +
    "\n[ach]\ncompany_name = CONSOLE TEST\ncompany_id = 1234567890\n" +
    "immediate_origin = 1234567890\nimmediate_destination = 011000015\n" +
    "destination_name = TEST BANK\norigin_name = CONSOLE TEST STORE\n");
  return s.makeStore(file);
}

function todayText() {
  const d = new Date();
  const two = (n) => String(n).padStart(2, "0");
  return d.getFullYear() + "-" + two(d.getMonth() + 1) + "-" + two(d.getDate());
}

async function order(url, name, form, items) {
  const c = new s.Caller(url);
  assert.equal((await c.signUp(name, "correct horse")).status, 200);
  assert.equal((await c.request("POST", "/api/store", {})).status, 200);
  const r = await c.request("POST", "/api/order", { ...form, items, authorized: true, confirmed: true });
  assert.equal(r.status, 200, JSON.stringify(r.data));
}

test("a sysop finds, exports and marks the day's orders in the console", async (t) => {
  const store = storeWithAch();
  const web = await s.startServer(store);
  t.after(async () => assert.deepEqual(await web.stop(), { code: 0, signal: null }));
  await order(web.url, "Pat Web", s.goodForm(7), [1, 4]);  // $40.50
  await order(web.url, "Sam Web", s.goodForm(8), [2]);     // $10.00
  s.harbexWithInput("sysop secret\n", "sysop", "add", store, "Boss", "--stdin");

  const consoleServer = await s.startServer(store, [], "console");
  // The exports are kept in the store until they are marked or deleted:
  // the CSV export, never marked, outlives the console.
  const exportsFolder = path.join(store, "console-exports");
  const keptExports = () => fs.readdirSync(exportsFolder).filter((f) => /^\d+$/.test(f))
    .map((f) => path.join(exportsFolder, f));
  t.after(async () => {
    assert.deepEqual(await consoleServer.stop(), { code: 0, signal: null });
    assert.ok(keptExports().some((d) => fs.existsSync(path.join(d, "file.csv"))),
      "the export not marked is gone with the console");
  });
  const url = consoleServer.url;
  const browser = await chromium.launch({
    executablePath: s.chromiumPath(),
    args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"],
  });
  t.after(() => browser.close());
  fs.mkdirSync(s.artifacts, { recursive: true });
  const shot = (page, name) => page.screenshot({ path: path.join(s.artifacts, "console-" + name + ".png"), fullPage: true });
  const log = () => fs.readFileSync(path.join(store, "harbex.log"), "utf8");

  await t.test("a caller's log-in does not open the console", async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(url + "/orders");
    assert.equal(new URL(page.url()).pathname, "/login");
    await page.getByLabel("Sysop name").fill("Pat Web");
    await page.getByLabel("Password").fill("correct horse");
    await page.getByRole("button", { name: "Log in" }).click();
    assert.equal(await page.locator("#login-error").textContent(), "Wrong name or password");
    await page.goto(url + "/sales");
    assert.equal(new URL(page.url()).pathname, "/login");
    await context.close();
  });

  const context = await browser.newContext({ acceptDownloads: true });
  t.after(() => context.close());
  const page = await context.newPage();
  const pageErrors = [];
  page.on("pageerror", (e) => pageErrors.push(e));
  await page.goto(url + "/");
  await page.getByRole("heading", { name: "Log in" }).waitFor();
  await shot(page, "login");
  // The log-in by keyboard alone.
  await page.getByLabel("Sysop name").focus();
  await page.keyboard.type("boss");
  await page.keyboard.press("Tab");
  await page.keyboard.type("sysop secret");
  await page.keyboard.press("Enter");
  await page.getByRole("heading", { name: "Orders" }).waitFor();
  assert.equal(await page.locator("#orders tbody tr").count(), 2);
  // Newest first.
  assert.match(await page.locator("#orders tbody tr").first().textContent(), /Pat DoeI/);

  // The order Pat placed, by name; its bank numbers masked.
  await page.getByLabel("Name").fill("doeh");
  await page.getByRole("button", { name: "Show" }).click();
  await page.locator("#order-count").filter({ hasText: "1 order, $40.50." }).waitFor();
  const row = await page.locator("#orders tbody tr").textContent();
  assert.match(row, new RegExp(todayText()));
  assert.match(row, /Pat DoeH.*\$40\.50.*Gold Membership \(90 days\), Vendoria T-Shirt\*{5}5555no/);
  assert.doesNotMatch(await page.content(), /900755555/);
  await shot(page, "orders");
  await page.getByRole("link", { name: "0", exact: true }).click();
  await page.getByRole("heading", { name: "Order 0" }).waitFor();
  assert.match(await page.locator("#order").textContent(), /Account number\*{5}5555/);
  assert.equal(await page.locator("#items tbody tr").count(), 2);
  assert.doesNotMatch(log(), /shown the bank numbers/);
  await page.getByRole("button", { name: "Show the bank numbers (logged)" }).click();
  await page.getByRole("heading", { name: "Order 0" }).waitFor();
  const shown = await page.locator("#order").textContent();
  assert.match(shown, /Routing number011000015/);
  assert.match(shown, /Account number900755555/);
  assert.match(log(), /console: sysop Boss was shown the bank numbers of order 0\n/);
  await shot(page, "order");

  await t.test("requests without the CSRF token change nothing", async () => {
    for (const form of [{}, { csrf: "0".repeat(64) }]) {
      for (const route of ["/export", "/orders/1/show", "/export/1/mark", "/export/1/delete", "/logout"]) {
        const r = await page.request.post(url + route, { form, maxRedirects: 0 });
        assert.equal(r.status(), 403, route);
      }
    }
    assert.doesNotMatch(log(), /made export|bank numbers of order 1/);
    await page.goto(url + "/export");
    assert.equal(await page.locator("#exports tbody tr").count(), 0);
  });

  // The bank export: the ACH file of the orders not processed, with the
  // store's originator.
  await page.goto(url + "/export");
  assert.equal(await page.locator("#open-orders").textContent(), "2 orders not processed, $50.50.");
  assert.match(await page.locator("#originator").textContent(), /CONSOLE TEST \(1234567890\), to TEST BANK/);
  await shot(page, "export");
  // The CSV file of the same orders is the one harbex orders writes too.
  await page.getByLabel("CSV file").check();
  await page.getByRole("button", { name: "Export the orders not processed" }).click();
  await page.locator("#export-summary").filter({ hasText: /^CSV file made/ }).waitFor();
  const [csv] = await Promise.all([
    page.waitForEvent("download"),
    page.getByRole("link", { name: "Download the CSV file" }).click(),
  ]);
  const csvFile = path.join(path.dirname(store), "orders.csv");
  s.harbex("orders", store, "--export", "csv", csvFile);
  assert.ok(fs.readFileSync(await csv.path()).equals(fs.readFileSync(csvFile)),
    "the console's CSV file differs from harbex orders'");

  // The ACH file names the minute it was made: a minute that turns
  // between the two files is tried again.
  let exported = null;
  let written = null;
  for (let attempt = 1; attempt <= 2 && !(exported && exported.equals(written)); ++attempt) {
    await page.goto(url + "/export");
    await page.getByRole("button", { name: "Export the orders not processed" }).click();
    await page.locator("#export-summary").filter({ hasText: /^ACH file made/ }).waitFor();
    const [download] = await Promise.all([
      page.waitForEvent("download"),
      page.getByRole("link", { name: "Download the ACH file" }).click(),
    ]);
    exported = fs.readFileSync(await download.path());
    const file = path.join(path.dirname(store), "orders-" + attempt + ".ach");
    s.harbex("orders", store, "--export", "ach", file);
    written = fs.readFileSync(file);
  }
  assert.ok(exported.equals(written), "the console's ACH file differs from harbex orders'");
  // Each export is kept as files of the sysop's alone, in folders of theirs alone.
  assert.equal(fs.statSync(exportsFolder).mode & 0o777, 0o700);
  const kept = [];
  for (const d of keptExports()) {
    assert.equal(fs.statSync(d).mode & 0o777, 0o700, d);
    for (const f of fs.readdirSync(d)) kept.push(path.join(d, f));
  }
  for (const f of kept) assert.equal(fs.statSync(f).mode & 0o777, 0o600, f);
  assert.ok(kept.some((f) => fs.readFileSync(f).equals(exported)), "no kept file holds the ACH download");
  assert.equal(exported.length % 95, 0);
  assert.match(exported.toString("latin1"), /^101 0110000151234567890\d{10}A094101TEST BANK +CONSOLE TEST STORE/);
  assert.match(await page.locator("#export-summary").textContent(), /ACH file made .* by Boss: 2 orders, \$50\.50\./);
  await shot(page, "export-file");

  await page.getByRole("button", { name: "Mark these orders processed" }).click();
  await page.locator("#marked").filter({ hasText: /Marked processed on \d\d\/\d\d\/\d\d by Boss: 0, 1\./ }).waitFor();
  assert.deepEqual(s.readOrders(store).map((o) => o.processed), [1, 1]);
  assert.match(log(), /console: sysop Boss made export \d: ach, 2 orders \(\$50\.50\)\n/);
  assert.match(log(), /console: sysop Boss downloaded export \d \(ach, 2 orders\)\n/);
  assert.match(log(), /console: sysop Boss marked export \d processed: 0, 1\n/);
  await page.goto(url + "/orders?processed=yes");
  assert.equal(await page.locator("#orders tbody tr").count(), 2);
  for (const text of await page.locator("#orders tbody tr td:last-child").allTextContents()) {
    assert.equal(text, "yes, " + todayText());
  }
  await page.goto(url + "/orders?processed=no");
  assert.equal(await page.locator("#orders tbody tr").count(), 0);

  // The day's two orders in the chart and in the table beside it.
  await page.getByRole("link", { name: "Sales" }).click();
  await page.getByRole("heading", { name: "Sales" }).waitFor();
  const day = todayText().slice(5);
  assert.equal(await page.locator(`#daily-charts rect[data-label="${day}"][data-value="$50.50"]`).count(), 1);
  assert.equal(await page.locator(`#daily-charts rect[data-label="${day}"][data-value="2"]`).count(), 1);
  assert.deepEqual(await page.locator("#daily-table tbody tr").first().locator("td").allTextContents(),
    [todayText(), "2", "$50.50"]);
  assert.ok(await page.locator("#daily-charts svg text").filter({ hasText: /^\$40$/ }).count() > 0, "an axis label");
  assert.deepEqual(await page.locator("#best tbody tr").first().locator("td").allTextContents().then((c) => c.slice(0, 2)),
    ["1", "Gold Membership (90 days)"]);
  await shot(page, "sales");

  await page.getByRole("link", { name: "Callers" }).click();
  const pat = page.locator("#callers tbody tr").filter({ hasText: "Pat Web" });
  assert.match(await pat.textContent(), new RegExp("^Pat Web50" + s.isoDate(90) + "\\d{4}-.*Gold Membership \\(90 days\\), Vendoria T-Shirt"));
  await shot(page, "callers");
  await page.getByRole("link", { name: "Messages" }).click();
  assert.equal(await page.locator("#messages article").count(), 2);
  assert.match(await page.locator("#messages article").first().textContent(), /PURCHASE.*the visit of Sam Web/s);
  await shot(page, "messages");
  await page.getByRole("link", { name: "Now" }).click();
  assert.equal(await page.locator('meta[http-equiv="refresh"]').getAttribute("content"), "5");
  assert.equal(await page.locator("#nodes tbody tr").filter({ hasText: "Pat Web" }).count(), 1);
  await shot(page, "now");
  assert.deepEqual(pageErrors, []);
});
