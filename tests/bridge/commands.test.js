"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { APP, WEB_DOMAIN, LOADER, page, flush } = require("./helpers");

// Commands sent after activation, i.e. without the handshake.
const sent = (p) => p.calls.filter(([command]) => command !== "bridge_ready");

const reject = (text) => () => {
  throw text;
};

for (const [value, count] of [
  [5, 5],
  [7.9, 7],
  ["7.9", 7],
  [-3, 0],
  [-0.5, 0],
  [undefined, 0],
  ["abc", 0],
  [null, 0],
  ["", 0],
  [1e12, 4294967295],
  [4294967295, 4294967295],
  [Infinity, 4294967295],
  [-Infinity, 0],
]) {
  test(`setUnreadCount(${String(value)}) sends ${count}`, async () => {
    const p = await page(`${APP}/`);
    await p.api.setUnreadCount(value);
    assert.deepEqual(sent(p), [["set_unread_count", { count }]]);
  });
}

for (const [at, url, href] of [
  [`${APP}/chat/1`, "/help", `${APP}/help`],
  [`${APP}/chat/1`, "help", `${APP}/chat/help`],
  [`https://www.${WEB_DOMAIN}/pricing/`, "plans?x=1", `https://www.${WEB_DOMAIN}/pricing/plans?x=1`],
  [`${APP}/`, "https://other.example/a b", "https://other.example/a%20b"],
  [`${APP}/`, `mailto:help@${WEB_DOMAIN}`, `mailto:help@${WEB_DOMAIN}`],
  [LOADER, `https://${WEB_DOMAIN}/terms`, `https://${WEB_DOMAIN}/terms`],
]) {
  test(`openExternal(${url}) on ${at} sends ${href}`, async () => {
    const p = await page(at);
    await p.api.openExternal(url);
    assert.deepEqual(sent(p), [["open_external", { url: href }]]);
  });
}

test("openExternal of an unparsable link rejects and sends nothing", async () => {
  for (const url of ["http://[", "https://exa mple.com/"]) {
    const p = await page(`${APP}/`);
    await assert.rejects(p.api.openExternal(url), (err) => {
      assert.ok(err instanceof p.window.Error);
      assert.equal(err.message, "invalid link");
      return true;
    });
    assert.deepEqual(sent(p), []);
  }
});

const NONE = { body: null, id: null, route: null, tag: null };
for (const [args, expected] of [
  [["Hi"], { title: "Hi", ...NONE }],
  [[], { title: "", ...NONE }],
  [[null, null, null], { title: "", ...NONE }],
  [[42, 7], { title: "42", ...NONE, body: "7" }],
  [["Hi", ""], { title: "Hi", ...NONE, body: "" }],
  [["Hi", "b", { tag: "" }], { title: "Hi", ...NONE, body: "b" }],
  [["Hi", "b", { tag: 0 }], { title: "Hi", ...NONE, body: "b" }],
  [["Hi", "b", { tag: false }], { title: "Hi", ...NONE, body: "b" }],
  [["Hi", "b", { tag: "t1" }], { title: "Hi", ...NONE, body: "b", tag: "t1" }],
  [["Hi", "b", { tag: 3 }], { title: "Hi", ...NONE, body: "b", tag: "3" }],
  [["Hi", "b", { id: 0 }], { title: "Hi", ...NONE, body: "b", id: "0" }],
  [["Hi", "b", { id: "" }], { title: "Hi", ...NONE, body: "b", id: "" }],
  [["Hi", "b", { id: null }], { title: "Hi", ...NONE, body: "b" }],
  [["Hi", "b", { route: "/chat/1?m=2#e" }], { title: "Hi", ...NONE, body: "b", route: "/chat/1?m=2#e" }],
  [["Hi", "b", { route: "chat/1" }], { title: "Hi", ...NONE, body: "b", route: "/chat/1" }],
  [["Hi", "b", { route: `${APP}/chat/9?x=1` }], { title: "Hi", ...NONE, body: "b", route: "/chat/9?x=1" }],
  [["Hi", "b", { route: "https://other.example/chat/1" }], { title: "Hi", ...NONE, body: "b" }],
  [["Hi", "b", { route: "//other.example/chat/1" }], { title: "Hi", ...NONE, body: "b" }],
  [["Hi", "b", { route: "sorvanta://chat/1" }], { title: "Hi", ...NONE, body: "b" }],
  [["Hi", "b", { route: "http://[" }], { title: "Hi", ...NONE, body: "b" }],
  [["Hi", "b", { route: "" }], { title: "Hi", ...NONE, body: "b" }],
  [["Hi", "b", { route: 5 }], { title: "Hi", ...NONE, body: "b" }],
]) {
  test(`notify(${JSON.stringify(args).slice(1, -1)}) sends ${JSON.stringify(expected)}`, async () => {
    const p = await page(`https://www.${WEB_DOMAIN}/elsewhere/`);
    await p.api.notify(...args);
    assert.deepEqual(sent(p), [["notify", expected]]);
  });
}

test("notify routes follow the page global's appUrl", async () => {
  const p = await page(`https://staging.${WEB_DOMAIN}/`, { shell: { appUrl: `https://staging.${WEB_DOMAIN}` } });
  await p.api.notify("Hi", "b", { route: `${APP}/chat/1` });
  await p.api.notify("Hi", "b", { route: `https://staging.${WEB_DOMAIN}/chat/2` });
  assert.deepEqual(sent(p).map(([, args]) => args.route), [null, "/chat/2"]);
});

test("commands resolve with the shell's reply", async () => {
  const p = await page(`${APP}/`, { answers: { notify: "n-1", set_unread_count: 3, open_external: true } });
  assert.equal(await p.api.notify("Hi"), "n-1");
  assert.equal(await p.api.setUnreadCount(3), 3);
  assert.equal(await p.api.openExternal("/x"), true);
});

test("a rejected command rejects the caller's promise with the shell's error", async () => {
  const answers = {
    notify: reject("notify denied"),
    set_unread_count: reject("count denied"),
    open_external: reject("open denied"),
  };
  const p = await page(`${APP}/`, { answers });
  await assert.rejects(p.api.notify("Hi"), (err) => err === "notify denied");
  await assert.rejects(p.api.setUnreadCount(1), (err) => err === "count denied");
  await assert.rejects(p.api.openExternal("/x"), (err) => err === "open denied");
});

for (const [what, entry] of [
  ["missing", undefined],
  ["without invoke", {}],
  ["with a non-function invoke", { invoke: "no" }],
]) {
  test(`with the IPC entry point ${what}, every command rejects`, async () => {
    const p = await page(`${APP}/`, { ipc: false, before: (w) => (w.__SHELL_IPC__ = entry) });
    for (const call of [() => p.api.notify("Hi"), () => p.api.setUnreadCount(1), () => p.api.openExternal("/x")]) {
      await assert.rejects(call(), (err) => {
        assert.ok(err instanceof p.window.Error);
        assert.equal(err.message, "Sorvanta shell is not available");
        return true;
      });
    }
  });
}

test("the IPC entry point is looked up at each call", async () => {
  const p = await page(`${APP}/`, { ipc: false });
  const calls = [];
  p.window.__SHELL_IPC__ = { invoke: (command, args) => Promise.resolve(calls.push([command, args])) };
  await p.api.setUnreadCount(2);
  p.window.__SHELL_IPC__ = undefined;
  await assert.rejects(p.api.setUnreadCount(3), /Sorvanta shell is not available/);
  assert.equal(calls.length, 1);
  assert.equal(calls[0][0], "set_unread_count");
  assert.equal(calls[0][1].count, 2);
});

test("an entry point that throws is seen as a rejection", async () => {
  const failure = new Error("broken");
  const p = await page(`${APP}/`, {
    ipc: false,
    before: (w) => (w.__SHELL_IPC__ = { invoke: () => { throw failure; } }),
  });
  await assert.rejects(p.api.notify("Hi"), (err) => err === failure);
  await flush();
  assert.equal(p.errors.length, 1);
  assert.equal(p.errors[0][0], "sorvanta: shell handshake failed");
  assert.equal(p.errors[0][1], failure);
});
