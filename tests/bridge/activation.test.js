"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const {
  TEMPLATE,
  BRIDGE,
  CONSTANTS,
  APP,
  WEB_DOMAIN,
  CHECKOUT_DOMAIN,
  LOADER,
  LOADER_HTTP,
  SHELL_GLOBAL,
  page,
} = require("./helpers");

const CTRL_Q = { ctrlKey: true, key: "q", code: "KeyQ" };

test("the template uses every build constant and nothing else is left over", () => {
  for (const name of Object.keys(CONSTANTS)) {
    assert.ok(TEMPLATE.includes(`"@${name}@"`), `${name} missing or not a string literal`);
  }
  assert.doesNotMatch(BRIDGE, /@[A-Z0-9_]+@/);
});

test("a second run in the same document changes nothing", async () => {
  const p = await page(`${APP}/`);
  const first = p.api;
  p.run();
  assert.equal(p.window.SorvantaNative, first);
  p.key(CTRL_Q);
  assert.deepEqual(p.names(), ["bridge_ready", "quit_app"]);
  assert.deepEqual(p.errors, []);
});

test("a frame gets nothing, even on the web app's origin", async () => {
  const p = await page(`${APP}/embedded`, { frame: true });
  assert.equal("SorvantaNative" in p.window, false);
  p.key(CTRL_Q);
  assert.deepEqual(p.calls, []);
});

for (const url of [
  "https://idp.example/login",
  `https://${CHECKOUT_DOMAIN}/`,
  `https://not${WEB_DOMAIN}/`,
  `https://${WEB_DOMAIN}.evil.example/`,
  `http://${CONSTANTS.SHELL_LOADER_HOST}.evil.example/index.html`,
]) {
  test(`a foreign page stays a plain browser page: ${url}`, async () => {
    const own = function Notification() {};
    const p = await page(url, { before: (w) => (w.Notification = own) });
    assert.equal("SorvantaNative" in p.window, false);
    assert.equal(p.window.eval('window.SorvantaNative && window.SorvantaNative._deliver("sorvanta://x")'), undefined);
    assert.equal(p.window.Notification, own);
    const event = p.key(CTRL_Q);
    assert.equal(event.defaultPrevented, false);
    assert.deepEqual(p.calls, []);
    assert.equal(p.clock.pending(), 0);
  });
}

for (const url of [
  LOADER,
  LOADER_HTTP,
  `https://www.${WEB_DOMAIN}/pricing`,
  `https://${WEB_DOMAIN}/x`,
  `https://docs.${WEB_DOMAIN}/`,
]) {
  test(`a loader or maker page keeps links until someone subscribes: ${url}`, async () => {
    const p = await page(url);
    assert.equal(typeof p.api, "object");
    assert.deepEqual(p.calls, []);
    const before = p.window.location.href;

    p.api._deliver("sorvanta://chat/1");
    p.api._deliver("sorvanta://chat/2");
    assert.equal(p.clock.pending(), 0);
    await p.clock.tick(5000);
    assert.equal(p.window.location.href, before);
    assert.equal(p.window.history.length, 1);

    const got = [];
    p.api.onDeepLink((link) => got.push(link));
    await p.clock.tick(0);
    assert.deepEqual(got, ["sorvanta://chat/1", "sorvanta://chat/2"]);
  });
}

// Whether a page counts as the web app follows the page global's appUrl.
for (const [url, shell, handshake] of [
  [`${APP}/`, { appUrl: APP }, true],
  [`${APP}/`, { appUrl: `${APP}/some/path?q=1` }, true],
  [`${APP}/`, { appUrl: "" }, true],
  [`${APP}/`, {}, true],
  [`${APP}/`, null, true],
  [`${APP}/`, { appUrl: `https://staging.${WEB_DOMAIN}` }, false],
  [`${APP}/`, { appUrl: "not a url" }, false],
  [`https://staging.${WEB_DOMAIN}/`, { appUrl: `https://staging.${WEB_DOMAIN}` }, true],
  ["http://localhost:5173/", { appUrl: "http://localhost:5173/" }, true],
  [LOADER, { appUrl: new URL(LOADER).origin }, false],
  [`https://${new URL(APP).host}:8443/`, { appUrl: APP }, false],
]) {
  test(`handshake ${handshake ? "runs" : "does not run"} on ${url} with ${JSON.stringify(shell)}`, async () => {
    const p = await page(url, { shell });
    assert.equal(typeof p.api, "object");
    assert.deepEqual(p.calls, handshake ? [["bridge_ready", {}]] : []);
  });
}

test("SorvantaNative is a fixed, hidden, frozen property", async () => {
  const p = await page(`${APP}/`);
  const descriptor = Object.getOwnPropertyDescriptor(p.window, "SorvantaNative");
  assert.equal(descriptor.enumerable, false);
  assert.equal(descriptor.writable, false);
  assert.equal(descriptor.configurable, false);
  assert.equal(Object.isFrozen(p.api), true);
  assert.equal(Object.keys(p.window).includes("SorvantaNative"), false);
  assert.throws(() => p.window.eval('"use strict"; window.SorvantaNative = {};'), p.window.TypeError);
  assert.throws(() => p.window.eval('"use strict"; SorvantaNative.notify = null;'), p.window.TypeError);
  assert.equal(p.window.eval("delete window.SorvantaNative"), false);
  assert.equal(p.window.SorvantaNative, p.api);
});

test("SorvantaNative members", async () => {
  const p = await page(`${APP}/`);
  assert.deepEqual(Object.keys(p.api).sort(), [
    "_deliver",
    "_notificationClicked",
    "_notificationClosed",
    "notify",
    "onDeepLink",
    "openExternal",
    "platform",
    "setUnreadCount",
    "version",
    "os",
  ].sort());
  assert.equal(p.api.platform, "desktop");
  assert.equal(p.api.os, "linux");
  assert.equal(p.api.version, SHELL_GLOBAL.version);
  assert.equal(p.api._deliver("sorvanta://x"), undefined);
  assert.equal(p.api._notificationClicked("abc-1", "/chat/1"), undefined);
  assert.equal(p.api._notificationClosed("abc-1"), undefined);
  assert.equal(p.names().length, 1);
});

for (const shell of [null, {}, { os: "", version: "" }, { os: null, version: null }]) {
  test(`without os and version in the page global (${JSON.stringify(shell)})`, async () => {
    const p = await page(`${APP}/`, { shell });
    assert.equal(p.api.os, "");
    assert.equal(p.api.version, "");
    assert.deepEqual(p.names(), ["bridge_ready"]);
    const event = p.key(CTRL_Q);
    assert.equal(event.defaultPrevented, true);
    assert.deepEqual(p.names(), ["bridge_ready", "quit_app"]);
  });
}
