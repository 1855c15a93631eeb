// The whole purchase without scripts: Debian's chromium with JavaScript
// turned off (driven by playwright-core) goes from the page the script
// would drive to the plain pages, signs up (the password twice), chooses
// two items, has a refused routing number and a missing agreement
// corrected, corrects the draft from the confirmation, places the order
// and saves the receipt; the store's files then say what a scripted
// purchase's would. A form without its token changes nothing. A
// screenshot of each page at 1280x800 and 390x844 is kept.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { chromium } = require("playwright-core");
const s = require("./support");

test("a caller orders through the plain pages with scripts off", async (t) => {
  const store = s.makeStore();
  const server = await s.startServer(store);
  t.after(async () => assert.deepEqual(await server.stop(), { code: 0, signal: null }));
  const browser = await chromium.launch({
    executablePath: s.chromiumPath(),
    args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"],
  });
  t.after(() => browser.close());
  fs.mkdirSync(s.artifacts, { recursive: true });
  const context = await browser.newContext({ javaScriptEnabled: false, acceptDownloads: true,
                                             viewport: { width: 1280, height: 800 } });
  t.after(() => context.close());
  const page = await context.newPage();
  // Each page at both sizes.
  const shot = async (name) => {
    for (const size of [{ width: 1280, height: 800 }, { width: 390, height: 844 }]) {
      await page.setViewportSize(size);
      assert.ok(await page.evaluate(() => document.documentElement.scrollWidth) <= size.width,
        name + " is wider than " + size.width);
      await page.screenshot({ path: path.join(s.artifacts,
        "plain-" + name + "-" + size.width + "x" + size.height + ".png"), fullPage: true });
    }
    await page.setViewportSize({ width: 1280, height: 800 });
  };
  const heading = (name) => page.getByRole("heading", { name, exact: true }).waitFor();

  await page.goto(server.url + "/");
  await heading("Log in");
  assert.equal(new URL(page.url()).pathname, "/shop");
  assert.equal(await page.title(), "Log in - Storefront Test Goods");
  await shot("login");

  // A name nobody has is told how to sign up.
  await page.locator("#login-name").fill("Pat Plain");
  await page.locator("#login-password").fill("correct horse");
  await page.getByRole("button", { name: "Log in" }).click();
  assert.match(await page.locator("#login-error").textContent(), /sign up as a new caller/);
  // The sign-up wants the same password twice.
  await page.locator("#signup-name").fill("Pat Plain");
  await page.locator("#signup-password").fill("correct horse");
  await page.locator("#signup-again").fill("correct horsf");
  await page.getByRole("button", { name: "Sign up" }).click();
  assert.match(await page.locator("#signup-error").textContent(), /passwords differ/);
  assert.equal(s.userLine(store, "Pat Plain"), null);
  await page.locator("#signup-name").fill("Pat Plain");
  await page.locator("#signup-password").fill("correct horse");
  await page.locator("#signup-again").fill("correct horse");
  await page.getByRole("button", { name: "Sign up" }).click();

  await heading("Catalogue");
  assert.equal(await page.locator("#title").textContent(), "Storefront Test Goods");
  assert.equal(await page.locator("#items li").count(), 18);
  assert.ok(await page.locator("#item-17").isDisabled());
  // The door's texts, markup included, show as text.
  assert.equal(await page.locator("#items script, #items img, .info img").count(), 0);
  await shot("catalogue");
  await page.getByRole("button", { name: "Pay by check draft" }).click();
  assert.equal(await page.locator("#items-error").textContent(), "Please choose at least one item");
  await page.locator("#item-1").check();
  await page.locator("#item-4").check();
  await page.getByRole("button", { name: "Pay by check draft" }).click();

  await heading("Check draft");
  const f = s.goodForm(3);
  const fill = {
    firstName: f.firstName, lastName: f.lastName, street: f.street, city: f.city, state: "il",
    zip: f.zip, phone: f.phone, checkNumber: f.checkNumber, routingNumber: "123456789",
    accountNumber: f.accountNumber,
  };
  for (const [id, value] of Object.entries(fill)) await page.locator("#" + id).fill(value);
  await page.getByRole("button", { name: "Continue" }).click();
  await heading("Check draft");
  assert.match(await page.locator("#error-routingNumber").textContent(), /Invalid Routing Number/);
  assert.equal(await page.locator("#routingNumber").getAttribute("aria-invalid"), "true");
  // What was typed stays in the fields.
  assert.equal(await page.locator("#lastName").inputValue(), f.lastName);
  await shot("draft");
  await page.locator("#routingNumber").fill("011000015");
  await page.getByRole("button", { name: "Continue" }).click();

  await heading("Authorization");
  await page.locator("#licenceNumber").fill(f.licenceNumber);
  await page.getByRole("button", { name: "Continue" }).click();
  assert.equal(await page.locator("#authorize-error").textContent(), "Please agree to the statement to go on.");
  await shot("authorize");
  await page.locator("#agree").check();
  await page.getByRole("button", { name: "Continue" }).click();

  await heading("Confirm your order");
  assert.equal(await page.locator("#confirm-total").textContent(), "$40.50");
  await shot("confirm");
  // A correction from the confirmation goes through the draft again.
  await page.getByRole("link", { name: "Correct the check draft" }).click();
  await heading("Check draft");
  assert.equal(await page.locator("#accountNumber").inputValue(), f.accountNumber);
  await page.locator("#street").fill("9 Elm St");
  await page.getByRole("button", { name: "Continue" }).click();
  await heading("Authorization");
  await page.locator("#agree").check();
  await page.getByRole("button", { name: "Continue" }).click();
  await heading("Confirm your order");

  // A form without the session's token places nothing.
  const forged = await page.request.post(server.url + "/shop/order", { form: { csrf: "0".repeat(64) }, maxRedirects: 0 });
  assert.equal(forged.status(), 403);
  assert.equal(s.readOrders(store).length, 0);

  await page.getByRole("button", { name: "Place the order" }).click();
  await heading("Receipt");
  const receipt = await page.locator("#receipt").textContent();
  assert.match(receipt, /^WELCOME TO THE TEST STOREFRONT\nReceipt of /);
  assert.match(receipt, /9 Elm St\n/);
  assert.match(receipt, /1\. Gold Membership \(90 days\)  \$25\.00/);
  assert.match(receipt, /Total: \$40\.50/);
  assert.match(receipt, /from account \*+5555 to Storefront Test Goods\./);
  assert.match(receipt, new RegExp("Your level is now 50, with an expiration date of " + s.dashDate(90)));
  await shot("receipt");
  const [download] = await Promise.all([
    page.waitForEvent("download"),
    page.getByRole("link", { name: "Save as a text file" }).click(),
  ]);
  assert.equal(fs.readFileSync(await download.path(), "utf8"), receipt);

  // The store's files: one order, the upgrade, the sysop's message.
  const orders = s.readOrders(store);
  assert.equal(orders.length, 1);
  assert.equal(orders[0].street, "9 Elm St");
  assert.equal(orders[0].routingNumber, "772477447");
  assert.deepEqual(orders[0].items, [1, 4]);
  assert.deepEqual(s.userLine(store, "Pat Plain"), { level: 50, expiry: s.dashDate(90) });
  assert.match(s.harbex("messages", store), /\| The Total is : +\$ +40\.50/);

  // Back in the store nothing is chosen; the log-out ends the session.
  await page.getByRole("link", { name: "Back to the store" }).click();
  await heading("Catalogue");
  assert.equal(await page.locator("#items input:checked").count(), 0);
  await page.getByRole("button", { name: "Log out" }).click();
  await heading("Log in");
  await page.goto(server.url + "/shop/catalogue");
  await heading("Log in");
});
