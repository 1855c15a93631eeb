// A caller's whole order in the browser (Debian's chromium, driven by
// playwright-core): log in, browse, fill the check draft, have a refused
// routing number corrected, order two items and see the receipt; then the
// store's files say the same.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { chromium } = require("playwright-core");
const s = require("./support");

test("a caller orders two items in the browser", async (t) => {
  const store = s.makeStore();
  const server = await s.startServer(store);
  t.after(async () => assert.deepEqual(await server.stop(), { code: 0, signal: null }));
  const browser = await chromium.launch({
    executablePath: s.chromiumPath(),
    args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"],
  });
  t.after(() => browser.close());
  fs.mkdirSync(s.artifacts, { recursive: true });

  assert.equal((await new s.Caller(server.url).signUp("Pat Web", "correct horse")).status, 200);
  const page = await browser.newPage({ viewport: { width: 1000, height: 900 } });
  const pageErrors = [];
  page.on("pageerror", (e) => pageErrors.push(e));
  await page.goto(server.url + "/");

  // The log-in by keyboard alone.
  await page.getByLabel("Name", { exact: true }).focus();
  await page.keyboard.type("Pat Web");
  await page.keyboard.press("Tab");
  await page.keyboard.type("correct horse");
  await page.keyboard.press("Enter");
  await page.getByRole("heading", { name: "Catalogue" }).waitFor();

  // The door's texts, markup included, show as text.
  // The page names the store (the payee its checks are made out to).
  assert.equal(await page.title(), "Storefront Test Goods");
  assert.equal(await page.locator("#title").textContent(), "Storefront Test Goods");
  assert.equal(await page.locator("#start-text-1").textContent(), "WELCOME TO THE TEST STOREFRONT");
  assert.match(await page.locator("#info").textContent(), /<img src=x onerror="window.pwned=2">/);
  assert.equal(await page.locator("#items li").count(), 18);
  assert.equal(await page.locator("#items li").nth(2).locator(".name").textContent(),
    "3. <script>window.pwned=1</script>");
  assert.equal(await page.locator("#items script, #items img, #info img").count(), 0);
  assert.equal(await page.evaluate(() => window.pwned), undefined);
  // Items 17 and 18 are shown, but for a text visit only.
  for (const n of [17, 18]) {
    assert.ok(await page.locator("#item-" + n).isDisabled(), "item " + n);
    assert.match(await page.locator("#items li").nth(n - 1).textContent(), /text visit only/);
  }
  assert.ok(await page.locator("#item-16").isEnabled());

  await page.locator("#item-1").focus();
  await page.keyboard.press("Space");
  await page.getByLabel(/Vendoria T-Shirt/).check();
  assert.equal(await page.locator("#total").textContent(), "$40.50");
  await page.screenshot({ path: path.join(s.artifacts, "catalogue.png"), fullPage: true });
  await page.getByRole("button", { name: "Pay by check draft" }).click();

  await page.getByRole("heading", { name: "Check draft" }).waitFor();
  const f = s.goodForm(7);
  const fill = {
    "First name, as it appears on your account": f.firstName,
    "Last name, as it appears on your account": f.lastName,
    "Street address": f.street, "City": f.city, "State": "il", "Zip code": f.zip,
    "Daytime phone number (10 digits, no dashes)": f.phone,
    "Check number that you will be using": f.checkNumber,
    "Routing number": "123456789", "Checking account number": f.accountNumber,
  };
  for (const [label, value] of Object.entries(fill)) {
    await page.getByLabel(label, { exact: true }).fill(value);
  }
  await page.getByRole("button", { name: "Continue" }).click();
  const routingError = page.locator("#error-routingNumber");
  await routingError.filter({ hasText: "Invalid Routing Number" }).waitFor();
  assert.equal(await page.getByLabel("Routing number").getAttribute("aria-invalid"), "true");
  assert.equal(await page.locator("#step-draft .error:not(:empty)").count(), 2);  // and the summary
  await page.screenshot({ path: path.join(s.artifacts, "form.png"), fullPage: true });

  await page.getByLabel("Routing number").fill("011000015");
  await page.getByRole("button", { name: "Continue" }).click();
  await page.getByRole("heading", { name: "Authorization" }).waitFor();
  // Refused at the field, then accepted.
  await page.getByLabel(/DL number/).fill("12345");
  await page.getByLabel("I agree to the statement above").check();
  await page.getByRole("button", { name: "Continue" }).click();
  await page.locator("#error-licenceNumber").filter({ hasText: "Invalid State Code in DL Number, Please Re-enter" }).waitFor();
  await page.getByLabel(/DL number/).fill(f.licenceNumber);
  await page.getByRole("button", { name: "Continue" }).click();

  await page.getByRole("heading", { name: "Confirm your order" }).waitFor();
  assert.equal(await page.locator("#confirm-total").textContent(), "$40.50");
  await page.getByRole("button", { name: "Place the order" }).click();
  await page.getByRole("heading", { name: "Receipt" }).waitFor();
  const receipt = await page.locator("#receipt").textContent();
  assert.match(receipt, /1\. Gold Membership \(90 days\)  \$25\.00/);
  assert.match(receipt, /4\. Vendoria T-Shirt  \$15\.50/);
  assert.match(receipt, /Total: \$40\.50/);
  assert.match(receipt, /from account \*+5555 /);
  assert.match(receipt, new RegExp("Your level is now 50, with an expiration date of " + s.dashDate(90)));
  await page.screenshot({ path: path.join(s.artifacts, "receipt.png"), fullPage: true });
  // The same page on a phone's width.
  await page.setViewportSize({ width: 390, height: 800 });
  await page.getByRole("button", { name: "Back to the store" }).click();
  await page.screenshot({ path: path.join(s.artifacts, "catalogue-phone.png"), fullPage: true });
  // A log-in elsewhere ends this session: the page goes back to its log-in.
  assert.equal((await new s.Caller(server.url).logIn("Pat Web", "correct horse")).status, 200);
  await page.getByLabel(/Silver Membership/).check();
  await page.getByRole("button", { name: "Pay by check draft" }).click();
  await page.getByRole("button", { name: "Continue" }).click();
  await page.getByRole("heading", { name: "Log in" }).waitFor();
  assert.match(await page.locator("#status").textContent(), /session has ended/);
  assert.deepEqual(pageErrors, []);

  // The orders file holds the one record, every field at its offset.
  const orders = s.readOrders(store);
  assert.equal(orders.length, 1);
  const o = orders[0];
  assert.equal(o.orderDate, s.packedToday());
  assert.equal(o.processed, 0);
  assert.equal(o.processedDate, 0);
  assert.equal(o.company, "");
  assert.equal(o.firstName, f.firstName);
  assert.equal(o.lastName, f.lastName);
  assert.equal(o.jointFirstName, "");
  assert.equal(o.jointLastName, "");
  assert.equal(o.street, f.street);
  assert.equal(o.city, f.city);
  assert.equal(o.state, "il");  // the graphical order keeps the case it was given
  assert.equal(o.zip, f.zip);
  assert.equal(o.accountNumber, f.accountNumber);
  assert.equal(o.routingNumber, "772477447");  // 011000015 scrambled
  assert.equal(o.checkNumber, f.checkNumber);
  assert.equal(o.phone, f.phone);
  assert.equal(o.socialSecurityNumber, "");
  assert.equal(o.licenceNumber, f.licenceNumber);
  assert.equal(o.amount, 40.5);
  assert.deepEqual(o.items, [1, 4]);

  assert.deepEqual(s.userLine(store, "Pat Web"), { level: 50, expiry: s.dashDate(90) });
  const messages = s.harbex("messages", store);
  assert.match(messages, /From: VENDORIA {2}To: SYSOP {2}Subject: PURCHASE/);
  assert.match(messages, new RegExp("\\| " + f.firstName + " " + f.lastName));
  assert.match(messages, /\| Gold Membership \(90 days\) +\$ +25\.00/);
  assert.match(messages, /\| The Total is : +\$ +40\.50/);
});
