"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { APP, WEB_DOMAIN, CHECKOUT_DOMAIN, LOADER, CONSTANTS, page, flush } = require("./helpers");

const APP_HOST = new URL(APP).host;
const LOADER_HOST = CONSTANTS.SHELL_LOADER_HOST;
// The domain above the checkout provider's is no part of the checkout.
const CHECKOUT_PARENT = CHECKOUT_DOMAIN.split(".").slice(1).join(".");

const opened = (p) => p.calls.filter(([command]) => command === "open_external").map(([, args]) => args.url);
const messages = (p) => p.errors.filter(([text]) => typeof text === "string" && text.startsWith("sorvanta: "));

// Adds a link to the page and clicks the element inside it, as a user would.
function click(p, href, { attrs = {}, init = {}, inner = true } = {}) {
  const doc = p.window.document;
  const link = doc.createElement("a");
  if (href !== null) link.setAttribute("href", href);
  for (const [name, value] of Object.entries(attrs)) link.setAttribute(name, value);
  let target = link;
  if (inner) {
    target = doc.createElement("span");
    target.textContent = "open";
    link.appendChild(target);
  }
  doc.body.appendChild(link);
  const event = new p.window.MouseEvent("click", { bubbles: true, cancelable: true, button: 0, ...init });
  target.dispatchEvent(event);
  return event;
}

for (const [at, href, url] of [
  [`${APP}/chat/1`, "https://other.example/a b?x=1#f", "https://other.example/a%20b?x=1#f"],
  [`${APP}/chat/1`, "http://other.example/", "http://other.example/"],
  [`${APP}/chat/1`, "//other.example/page", "https://other.example/page"],
  [`${APP}/chat/1`, `mailto:help@${WEB_DOMAIN}?subject=Hi`, `mailto:help@${WEB_DOMAIN}?subject=Hi`],
  [`${APP}/chat/1`, "MAILTO:someone@other.example", "mailto:someone@other.example"],
  [`${APP}/chat/1`, `https://not${WEB_DOMAIN}/`, `https://not${WEB_DOMAIN}/`],
  [`${APP}/chat/1`, `https://${WEB_DOMAIN}.evil.example/`, `https://${WEB_DOMAIN}.evil.example/`],
  [`${APP}/chat/1`, `https://not${CHECKOUT_DOMAIN}/`, `https://not${CHECKOUT_DOMAIN}/`],
  [`${APP}/chat/1`, `https://${CHECKOUT_DOMAIN}.evil.example/`, `https://${CHECKOUT_DOMAIN}.evil.example/`],
  [`${APP}/chat/1`, `https://${CHECKOUT_PARENT}/pay`, `https://${CHECKOUT_PARENT}/pay`],
  [`${APP}/chat/1`, `https://${LOADER_HOST}.evil.example/`, `https://${LOADER_HOST}.evil.example/`],
  [LOADER, "https://other.example/", "https://other.example/"],
  [`https://www.${WEB_DOMAIN}/pricing`, "https://other.example/", "https://other.example/"],
]) {
  test(`a click on ${href} at ${at} opens ${url} outside`, async () => {
    const p = await page(at);
    const before = p.window.location.href;
    const event = click(p, href);
    assert.equal(event.defaultPrevented, true);
    await flush();
    assert.deepEqual(opened(p), [url]);
    assert.equal(p.window.location.href, before);
    assert.deepEqual(messages(p), []);
  });
}

for (const [at, href] of [
  [`${APP}/chat/1`, "/help"],
  [`${APP}/chat/1`, "help"],
  [`${APP}/chat/1`, "#top"],
  [`${APP}/chat/1`, `${APP}/chat/2`],
  [`${APP}/chat/1`, `http://${APP_HOST}/chat/2`],
  [`${APP}/chat/1`, `https://${APP_HOST}:8443/chat/2`],
  [`${APP}/chat/1`, `https://${WEB_DOMAIN}/terms`],
  [`${APP}/chat/1`, `https://www.${WEB_DOMAIN}/pricing`],
  [`${APP}/chat/1`, `https://docs.${WEB_DOMAIN}/`],
  [`${APP}/chat/1`, `https://${CHECKOUT_DOMAIN}/pay`],
  [`${APP}/chat/1`, `https://session.${CHECKOUT_DOMAIN}/1`],
  [LOADER, `https://${WEB_DOMAIN}/terms`],
  [LOADER, `${APP}/`],
  [`${APP}/chat/1`, "sorvanta://chat/2"],
  [`${APP}/chat/1`, "tel:+123456"],
  [`${APP}/chat/1`, "ftp://files.example/x"],
  [`${APP}/chat/1`, "data:text/plain,hi"],
  [`${APP}/chat/1`, "javascript:void(0)"],
  [`${APP}/chat/1`, "blob:https://other.example/123"],
  [`${APP}/chat/1`, "file:///etc/hosts"],
  [`${APP}/chat/1`, "http://["],
]) {
  test(`a click on ${href} at ${at} is left to the page`, async () => {
    const p = await page(at);
    const event = click(p, href);
    assert.equal(event.defaultPrevented, false);
    await flush();
    assert.deepEqual(opened(p), []);
    assert.deepEqual(messages(p), []);
  });
}

test("a link with a download attribute is left to the page", async () => {
  for (const value of ["", "file.pdf"]) {
    const p = await page(`${APP}/`);
    const event = click(p, "https://other.example/file.pdf", { attrs: { download: value } });
    assert.equal(event.defaultPrevented, false);
    await flush();
    assert.deepEqual(opened(p), []);
  }
});

for (const [button, intercepted] of [
  [0, true],
  [1, true],
  [2, false],
  [3, false],
  [4, false],
]) {
  test(`a click with button ${button} ${intercepted ? "is" : "is not"} intercepted`, async () => {
    const p = await page(`${APP}/`);
    const event = click(p, "https://other.example/", { init: { button } });
    assert.equal(event.defaultPrevented, intercepted);
    await flush();
    assert.deepEqual(opened(p), intercepted ? ["https://other.example/"] : []);
  });
}

test("modifier keys do not matter", async () => {
  for (const init of [{ ctrlKey: true }, { shiftKey: true }, { altKey: true }, { metaKey: true }]) {
    const p = await page(`${APP}/`);
    const event = click(p, "https://other.example/", { init });
    assert.equal(event.defaultPrevented, true, JSON.stringify(init));
    await flush();
    assert.deepEqual(opened(p), ["https://other.example/"]);
  }
});

test("a click whose default action the page prevented is left alone", async () => {
  for (const capture of [false, true]) {
    const p = await page(`${APP}/`);
    p.window.document.body.addEventListener("click", (event) => event.preventDefault(), capture);
    const event = click(p, "https://other.example/");
    assert.equal(event.defaultPrevented, true);
    await flush();
    assert.deepEqual(opened(p), []);
  }
});

test("the page's own handlers see the click before the interception", async () => {
  const p = await page(`${APP}/`);
  const seen = [];
  p.window.document.body.addEventListener("click", (event) => seen.push(event.defaultPrevented));
  click(p, "https://other.example/");
  assert.deepEqual(seen, [false]);
});

test("the link is the nearest a element with an href", async () => {
  const p = await page(`${APP}/`);
  const doc = p.window.document;
  const outer = doc.createElement("a");
  outer.setAttribute("href", "https://outer.example/");
  const inner = doc.createElement("a");
  const leaf = doc.createElement("b");
  leaf.appendChild(doc.createTextNode("x"));
  inner.appendChild(leaf);
  outer.appendChild(inner);
  doc.body.appendChild(outer);
  leaf.dispatchEvent(new p.window.MouseEvent("click", { bubbles: true, cancelable: true }));
  leaf.firstChild.dispatchEvent(new p.window.MouseEvent("click", { bubbles: true, cancelable: true }));
  await flush();
  assert.deepEqual(opened(p), ["https://outer.example/", "https://outer.example/"]);
});

test("clicks outside links and on links without href are left alone", async () => {
  const p = await page(`${APP}/`);
  const doc = p.window.document;
  const event = click(p, null);
  assert.equal(event.defaultPrevented, false);
  const div = doc.createElement("div");
  div.setAttribute("href", "https://other.example/");
  doc.body.appendChild(div);
  div.dispatchEvent(new p.window.MouseEvent("click", { bubbles: true, cancelable: true }));
  doc.body.dispatchEvent(new p.window.MouseEvent("click", { bubbles: true, cancelable: true }));
  p.window.dispatchEvent(new p.window.MouseEvent("click", { bubbles: true, cancelable: true }));
  doc.dispatchEvent(new p.window.Event("click", { bubbles: true, cancelable: true }));
  await flush();
  assert.deepEqual(opened(p), []);
  assert.deepEqual(messages(p), []);
});

test("the href attribute is resolved against the page's address", async () => {
  const p = await page(`https://www.${WEB_DOMAIN}/pricing/`);
  const base = p.window.document.createElement("base");
  base.setAttribute("href", "https://other.example/");
  p.window.document.head.appendChild(base);
  const event = click(p, "plans");
  assert.equal(event.defaultPrevented, false, "resolved against the page, so a maker page");
  await flush();
  assert.deepEqual(opened(p), []);
});

test("a failed open keeps the default prevented and is reported", async () => {
  const p = await page(`${APP}/`, {
    answers: {
      open_external: () => {
        throw "scheme not allowed";
      },
    },
  });
  const before = p.window.location.href;
  const event = click(p, "https://other.example/");
  assert.equal(event.defaultPrevented, true);
  await flush();
  assert.deepEqual(opened(p), ["https://other.example/"]);
  assert.deepEqual(messages(p), [["sorvanta: could not open link", "scheme not allowed"]]);
  assert.equal(p.window.location.href, before);
});

test("without the shell, an external link is reported as not opened", async () => {
  const p = await page(LOADER, { ipc: false });
  const event = click(p, "mailto:a@other.example");
  assert.equal(event.defaultPrevented, true);
  await flush();
  const reported = messages(p);
  assert.equal(reported.length, 1);
  assert.equal(reported[0][0], "sorvanta: could not open link");
  assert.equal(reported[0][1].message, "Sorvanta shell is not available");
});

test("foreign pages and frames get no interception", async () => {
  for (const [url, options] of [
    ["https://idp.example/login", {}],
    [`https://${CHECKOUT_DOMAIN}/`, {}],
    [`https://session.${CHECKOUT_DOMAIN}/`, {}],
    [`${APP}/embedded`, { frame: true }],
  ]) {
    const p = await page(url, options);
    const event = click(p, "https://other.example/");
    assert.equal(event.defaultPrevented, false, url);
    await flush();
    assert.deepEqual(p.calls, []);
  }
});
