// The sysop's console on a desktop and on a phone (Debian's chromium,
// driven by playwright-core): every page fits the screen's width, wide
// tables and charts scroll inside their own box, each filter label sits
// over its own field, a chart's title shows whole, and every date reads
// YYYY-MM-DD. A screenshot of each page at each size is kept.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { chromium } = require("playwright-core");
const s = require("./support");

const sizes = [{ width: 1280, height: 800 }, { width: 390, height: 844 }];
const pages = ["orders", "order", "export", "callers", "messages", "now", "sales"];

test("the console fits a desktop and a phone", async (t) => {
  const store = s.makeStore();
  const web = await s.startServer(store);
  for (let i = 0; i < 3; i++) {
    const c = new s.Caller(web.url);
    assert.equal((await c.signUp("Pat Web " + i, "correct horse")).status, 200);
    assert.equal((await c.request("POST", "/api/store", {})).status, 200);
    const r = await c.request("POST", "/api/order",
      { ...s.goodForm(i), items: [1, 4], authorized: true, confirmed: true });
    assert.equal(r.status, 200, JSON.stringify(r.data));
  }
  assert.deepEqual(await web.stop(), { code: 0, signal: null });
  s.harbexWithInput("sysop secret\n", "sysop", "add", store, "Boss", "--stdin");
  const consoleServer = await s.startServer(store, [], "console");
  t.after(async () => assert.deepEqual(await consoleServer.stop(), { code: 0, signal: null }));
  const browser = await chromium.launch({
    executablePath: s.chromiumPath(),
    args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"],
  });
  t.after(() => browser.close());
  fs.mkdirSync(s.artifacts, { recursive: true });

  for (const size of sizes) {
    await t.test(size.width + "x" + size.height, async () => {
      const context = await browser.newContext({ viewport: size });
      const page = await context.newPage();
      await page.goto(consoleServer.url + "/login");
      await page.getByLabel("Sysop name").fill("Boss");
      await page.getByLabel("Password").fill("sysop secret");
      await page.getByRole("button", { name: "Log in" }).click();
      await page.getByRole("heading", { name: "Orders" }).waitFor();
      for (const name of pages) {
        await page.goto(consoleServer.url + (name === "order" ? "/orders/0" : "/" + name));
        const shape = await page.evaluate(() => {
          const box = (e) => e.getBoundingClientRect();
          const labels = [...document.querySelectorAll("form label[for]")].map((l) => {
            const field = document.getElementById(l.htmlFor);
            const a = box(l), b = box(field);
            // Over its own field: above it, and starting where it starts.
            return { label: l.textContent, over: a.bottom <= b.top + 1 && Math.abs(a.left - b.left) < 2 };
          });
          const charts = [...document.querySelectorAll("svg.chart")].map((svg) => {
            const heading = svg.querySelector("text.heading").getBBox();
            return { title: svg.getAttribute("aria-label"),
                     whole: heading.x + heading.width <= svg.viewBox.baseVal.width };
          });
          return {
            page: document.documentElement.scrollWidth,
            header: box(document.querySelector("header")).width,
            labels, charts,
            // The page's own text: the messages' bodies stay as the door wrote them.
            text: [...document.querySelectorAll("main > *")]
              .filter((e) => !e.matches(".messages"))
              .map((e) => e.innerText).join("\n"),
          };
        });
        assert.ok(shape.page <= size.width, name + " is " + shape.page + " px wide");
        assert.equal(shape.header, size.width, name + ": the header band spans the screen");
        for (const l of shape.labels) {
          if (l.label.trim()) assert.ok(l.over, name + ": label " + l.label + " is not over its field");
        }
        for (const c of shape.charts) assert.ok(c.whole, name + ": title cut: " + c.title);
        // One date format: no MM-DD-YY in what the console writes.
        assert.doesNotMatch(shape.text, /\b\d\d-\d\d-\d\d\b/, name);
        if (name === "callers") assert.match(shape.text, new RegExp(s.isoDate(90)));
        await page.screenshot({
          path: path.join(s.artifacts, "console-" + name + "-" + size.width + "x" + size.height + ".png"),
          fullPage: true,
        });
      }
      await context.close();
    });
  }
});
