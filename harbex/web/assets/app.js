// The storefront page. Every text that comes from the store is put on the
// page with textContent, never as markup. The server judges every field;
// this script only shows what it answers, at the field it names.
"use strict";

(() => {
  const $ = (id) => document.getElementById(id);
  const steps = ["login", "catalogue", "draft", "authorize", "confirm", "receipt"];
  const draftKeys = ["company", "firstName", "lastName", "jointFirstName",
    "jointLastName", "street", "city", "state", "zip", "phone", "checkNumber",
    "routingNumber", "accountNumber"];
  const identityKeys = ["licenceNumber", "socialSecurityNumber"];

  let csrf = "";
  let store = null;  // the catalogue as the door sent it
  let receiptText = "";

  function show(step) {
    for (const s of steps) $("step-" + s).hidden = s !== step;
    const heading = $("step-" + step).querySelector("h2");
    if (heading) heading.focus();
  }

  function say(text) { $("status").textContent = text; }

  async function call(method, path, body) {
    const options = { method, headers: {}, credentials: "same-origin" };
    if (method !== "GET") {
      options.headers["Content-Type"] = "application/json";
      options.headers["X-CSRF-Token"] = csrf;
      options.body = JSON.stringify(body || {});
    }
    let response;
    try {
      response = await fetch(path, options);
    } catch (e) {
      return { status: 0, data: { error: "The store cannot be reached" } };
    }
    let data = {};
    try { data = await response.json(); } catch (e) { data = {}; }
    // A session that has ended (logged out elsewhere, idle too long) goes
    // back to the log-in.
    if (response.status === 401 && csrf && path !== "/api/login") {
      csrf = "";
      $("who").hidden = true;
      say("Your session has ended; please log in again.");
      show("login");
    }
    return { status: response.status, data };
  }

  function money(cents) {
    const sign = cents < 0 ? "-" : "";
    const c = Math.abs(cents);
    return sign + "$" + Math.floor(c / 100) + "." + String(c % 100).padStart(2, "0");
  }

  // ---- logging in ----
  async function login(signUp) {
    const name = $("login-name").value;
    const password = $("login-password").value;
    $("login-error").textContent = "";
    const body = { name, password };
    if (signUp) {
      body.again = $("login-again").value;
      if (body.again !== password) {
        $("login-error").textContent = "Please type the same password twice to sign up.";
        $("login-again").focus();
        return;
      }
    }
    const r = await call("POST", signUp ? "/api/register" : "/api/login", body);
    if (r.status !== 200) {
      $("login-error").textContent = r.data.error || "The log-in failed";
      return;
    }
    $("login-password").value = "";
    $("login-again").value = "";
    await enter(r.data);
  }

  async function enter(session) {
    csrf = session.csrf;
    $("who-name").textContent = session.name;
    $("who").hidden = false;
    await openStore();
  }

  async function logout() {
    await call("POST", "/api/logout", {});
    csrf = "";
    store = null;
    $("who").hidden = true;
    say("You have logged out.");
    show("login");
  }

  // ---- the catalogue ----
  async function openStore() {
    const r = await call("POST", "/api/store", {});
    if (r.status === 401) { show("login"); return; }
    if (r.status !== 200) { say(r.data.error || "The store cannot be opened"); return; }
    store = r.data;
    $("title").textContent = store.title || "Vendoria";
    document.title = store.title || "Vendoria";
    $("start-text-1").textContent = store.startText1;
    $("start-text-2").textContent = store.startText2;
    $("info").textContent = store.info;
    const list = $("items");
    list.replaceChildren();
    let textOnly = false;
    for (const item of store.items) {
      const li = document.createElement("li");
      const label = document.createElement("label");
      const box = document.createElement("input");
      box.type = "checkbox";
      box.id = "item-" + item.number;
      box.value = String(item.number);
      box.dataset.cents = String(item.cents);
      const name = document.createElement("span");
      name.className = "name";
      name.textContent = item.number + ". " + item.name;
      const price = document.createElement("span");
      price.className = "price";
      price.textContent = "$" + item.price;
      if (item.textVisitOnly) {
        textOnly = true;
        box.disabled = true;
        li.className = "text-only";
        const note = document.createElement("small");
        note.textContent = "Sold in a text visit only";
        name.append(note);
      }
      label.append(box, name, price);
      li.append(label);
      list.append(li);
    }
    $("text-only-note").hidden = !textOnly;
    updateTotal();
    say("");
    show("catalogue");
  }

  function chosenItems() {
    return [...$("items").querySelectorAll("input:checked")].map((b) => Number(b.value));
  }

  function totalCents() {
    let cents = 0;
    for (const b of $("items").querySelectorAll("input:checked")) cents += Number(b.dataset.cents);
    return cents;
  }

  function updateTotal() { $("total").textContent = money(totalCents()); }

  // ---- the form ----
  function formBody() {
    const body = {
      business: $("kind-business").checked,
      joint: $("joint").checked,
      useSocialSecurity: $("use-ssn").checked,
      items: chosenItems(),
    };
    for (const key of draftKeys.concat(identityKeys)) body[key] = $(key).value;
    return body;
  }

  function updateChoices() {
    const business = $("kind-business").checked;
    $("wrap-company").hidden = !business;
    $("joint-choice").hidden = business;
    $("wrap-joint").hidden = business || !$("joint").checked;
    const ssn = $("use-ssn").checked;
    $("wrap-licence").hidden = ssn;
    $("wrap-ssn").hidden = !ssn;
  }

  // Shows the server's messages at their fields (only those of `keys`);
  // returns the first field with a message.
  function showErrors(errors, keys) {
    let first = null;
    for (const key of keys) {
      const message = errors[key] || "";
      $("error-" + key).textContent = message;
      $(key).setAttribute("aria-invalid", message ? "true" : "false");
      if (message && !first) first = key;
    }
    return first;
  }

  async function check(keys, errorBox) {
    const r = await call("POST", "/api/check", formBody());
    if (r.status !== 200) {
      $(errorBox).textContent = r.data.error || "The form cannot be checked now";
      return false;
    }
    const errors = r.data.errors || {};
    $(errorBox).textContent = "";
    if (errors.items) {
      $("items-error").textContent = errors.items;
      show("catalogue");
      return false;
    }
    const first = showErrors(errors, keys);
    if (first) {
      $(errorBox).textContent = "Please correct the marked fields.";
      $(first).focus();
      return false;
    }
    return true;
  }

  async function continueDraft() {
    if (await check(draftKeys, "draft-error")) show("authorize");
  }

  async function continueAuthorize() {
    if (!$("agree").checked) {
      $("authorize-error").textContent = "Please agree to the statement to go on.";
      $("agree").focus();
      return;
    }
    if (!(await check(identityKeys, "authorize-error"))) return;
    const lines = $("confirm-items");
    lines.replaceChildren();
    for (const n of chosenItems()) {
      const item = store.items[n - 1];
      const li = document.createElement("li");
      li.textContent = item.name + " \u2014 $" + item.price;
      lines.append(li);
    }
    $("confirm-total").textContent = money(totalCents());
    $("confirm-check").textContent = "number " + $("checkNumber").value;
    $("confirm-payee").textContent = store.payee;
    $("confirm-error").textContent = "";
    show("confirm");
  }

  async function placeOrder() {
    const button = $("place-order");
    button.disabled = true;
    const body = formBody();
    body.authorized = true;
    body.confirmed = true;
    const r = await call("POST", "/api/order", body);
    button.disabled = false;
    if (r.status === 200 || r.status === 202) {
      showReceipt(r.data);
      return;
    }
    const errors = r.data.errors || {};
    if (errors.items) {
      $("items-error").textContent = errors.items;
      show("catalogue");
    } else if (showErrors(errors, draftKeys)) {
      $("draft-error").textContent = "Please correct the marked fields.";
      show("draft");
    } else if (showErrors(errors, identityKeys)) {
      show("authorize");
    } else {
      $("confirm-error").textContent = r.data.error || "The order could not be placed";
    }
  }

  function showReceipt(r) {
    receiptText = r.receipt;
    $("receipt").textContent = receiptText;
    for (const b of $("items").querySelectorAll("input:checked")) b.checked = false;
    $("agree").checked = false;
    updateTotal();
    say("Thank you! Your order has been placed.");
    show("receipt");
  }

  function saveReceipt() {
    const blob = new Blob([receiptText], { type: "text/plain" });
    const a = document.createElement("a");
    a.href = URL.createObjectURL(blob);
    a.download = "receipt.txt";
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 1000);
  }

  // ---- wiring ----
  document.addEventListener("DOMContentLoaded", async () => {
    $("login-form").addEventListener("submit", (e) => { e.preventDefault(); login(false); });
    $("signup-button").addEventListener("click", () => login(true));
    $("logout").addEventListener("click", logout);
    $("items").addEventListener("change", () => { $("items-error").textContent = ""; updateTotal(); });
    $("catalogue-form").addEventListener("submit", (e) => {
      e.preventDefault();
      if (chosenItems().length === 0) {
        $("items-error").textContent = "Please choose at least one item.";
        return;
      }
      $("items-error").textContent = "";
      show("draft");
    });
    for (const id of ["kind-personal", "kind-business", "joint", "use-licence", "use-ssn"]) {
      $(id).addEventListener("change", updateChoices);
    }
    $("draft-form").addEventListener("submit", (e) => { e.preventDefault(); continueDraft(); });
    $("authorize-form").addEventListener("submit", (e) => { e.preventDefault(); continueAuthorize(); });
    $("place-order").addEventListener("click", placeOrder);
    $("print-receipt").addEventListener("click", () => window.print());
    $("save-receipt").addEventListener("click", saveReceipt);
    for (const b of document.querySelectorAll("[data-back]")) {
      b.addEventListener("click", () => {
        if (b.dataset.back === "catalogue") say("");
        show(b.dataset.back);
      });
    }
    updateChoices();
    const r = await call("GET", "/api/session");
    if (r.status === 200) {
      await enter(r.data);
    } else {
      show("login");
    }
  });
})();
