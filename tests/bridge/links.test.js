"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { APP, page } = require("./helpers");

const GRACE = 1500;
const AFTER_GRACE = 1600;

test("links that are not sorvanta: links are ignored", async () => {
  for (const value of [42, null, undefined, {}, `${APP}/chat/1`, "SORVANTA://x", " sorvanta://x"]) {
    const p = await page(`${APP}/start`);
    const got = [];
    p.api._deliver(value);
    assert.equal(p.clock.pending(), 0, String(value));
    p.api.onDeepLink((link) => got.push(link));
    p.api._deliver(value);
    await p.clock.tick(AFTER_GRACE);
    assert.deepEqual(got, [], String(value));
    assert.equal(p.where(), "/start");
  }
});

// Through the grace period, with nobody subscribed: the link's app path.
for (const [link, start, path] of [
  ["sorvanta://chat/123?x=1", "/", "/chat/123?x=1"],
  ["sorvanta:chat/1", "/", "/chat/1"],
  ["sorvanta:///a#b", "/", "/a#b"],
  ["sorvanta:", "/start", "/"],
  ["sorvanta:?q=1", "/start", "/?q=1"],
  ["sorvanta:////evil.example/x", "/", "/evil.example/x"],
  ["sorvanta://Chat/%41b", "/", "/Chat/%41b"],
  ["sorvanta:/a//b", "/", "/a//b"],
]) {
  test(`an unclaimed ${link} opens ${path} in the web app`, async () => {
    const p = await page(`${APP}${start}`);
    p.api._deliver(link);
    await p.clock.tick(GRACE - 1);
    assert.equal(p.where(), start);
    await p.clock.tick(1);
    assert.equal(p.window.location.origin, APP);
    assert.equal(p.where(), path);
    assert.equal(p.window.history.length, 2);
    assert.equal(p.popstates.length, 1);
    assert.equal(p.popstates[0].state, null);
    assert.ok(p.popstates[0] instanceof p.window.PopStateEvent);
  });
}

test("a link to where the page already is adds no history entry and no popstate", async () => {
  const p = await page(`${APP}/chat/1?x=1#m`);
  p.api._deliver("sorvanta://chat/1?x=1#m");
  await p.clock.tick(AFTER_GRACE);
  assert.equal(p.window.history.length, 1);
  assert.equal(p.popstates.length, 0);

  p.api._deliver("sorvanta://chat/1?x=1#n");
  await p.clock.tick(AFTER_GRACE);
  assert.equal(p.where(), "/chat/1?x=1#n");
  assert.equal(p.window.history.length, 2);
  assert.equal(p.popstates.length, 1);
});

test("the same link twice within the grace period opens once and leaves nothing queued", async () => {
  const p = await page(`${APP}/`);
  p.api._deliver("sorvanta://chat/1");
  await p.clock.tick(700);
  p.api._deliver("sorvanta://chat/1");
  await p.clock.tick(GRACE + 700);
  assert.equal(p.where(), "/chat/1");
  assert.equal(p.window.history.length, 2);
  assert.equal(p.popstates.length, 1);

  const got = [];
  p.api.onDeepLink((link) => got.push(link));
  await p.clock.tick(0);
  assert.deepEqual(got, []);
});

test("two different unclaimed links are opened in order and the later one decides", async () => {
  const p = await page(`${APP}/`);
  const seen = [];
  p.window.addEventListener("popstate", () => seen.push(p.where()));
  p.api._deliver("sorvanta://chat/1");
  p.api._deliver("sorvanta://chat/2?m=5");
  await p.clock.tick(AFTER_GRACE);
  assert.deepEqual(seen, ["/chat/1", "/chat/2?m=5"]);
  assert.equal(p.where(), "/chat/2?m=5");
  assert.equal(p.window.history.length, 3);
});

test("a subscriber within the grace period gets the queued links after subscribing, and the bridge opens none", async () => {
  const p = await page(`${APP}/`);
  p.api._deliver("sorvanta://chat/1");
  p.api._deliver("sorvanta://chat/2");
  p.api._deliver("sorvanta://chat/1");
  await p.clock.tick(1000);

  const got = [];
  p.api.onDeepLink((link) => got.push(link));
  assert.deepEqual(got, []);
  await p.clock.tick(0);
  assert.deepEqual(got, ["sorvanta://chat/1", "sorvanta://chat/2", "sorvanta://chat/1"]);

  await p.clock.tick(2 * GRACE);
  assert.equal(p.where(), "/");
  assert.equal(p.window.history.length, 1);
  assert.equal(p.popstates.length, 0);
});

test("a subscriber arriving after the grace period gets nothing replayed", async () => {
  const p = await page(`${APP}/`);
  p.api._deliver("sorvanta://chat/1");
  await p.clock.tick(AFTER_GRACE);
  assert.equal(p.where(), "/chat/1");

  const got = [];
  p.api.onDeepLink((link) => got.push(link));
  await p.clock.tick(AFTER_GRACE);
  assert.deepEqual(got, []);
});

test("a subscriber that leaves before the replay sends the links back through the grace period", async () => {
  const p = await page(`${APP}/`);
  p.api._deliver("sorvanta://chat/1");
  const got = [];
  const unsubscribe = p.api.onDeepLink((link) => got.push(link));
  unsubscribe();
  await p.clock.tick(0);
  assert.deepEqual(got, []);
  await p.clock.tick(GRACE - 1);
  assert.equal(p.where(), "/");
  await p.clock.tick(1);
  assert.equal(p.where(), "/chat/1");
});

test("a subscriber that leaves after the replay leaves nothing for the bridge to open", async () => {
  const p = await page(`${APP}/`);
  p.api._deliver("sorvanta://chat/1");
  const got = [];
  const unsubscribe = p.api.onDeepLink((link) => got.push(link));
  await p.clock.tick(0);
  unsubscribe();
  await p.clock.tick(AFTER_GRACE);
  assert.deepEqual(got, ["sorvanta://chat/1"]);
  assert.equal(p.where(), "/");
});

test("subscribers get each link at once, in subscription order, duplicates included", async () => {
  const p = await page(`${APP}/`);
  const got = [];
  const a = (link) => got.push(["a", link]);
  const b = (link) => got.push(["b", link]);
  p.api.onDeepLink(a);
  p.api.onDeepLink(b);
  const offA = p.api.onDeepLink(a);
  p.api._deliver("sorvanta://chat/1");
  assert.deepEqual(got, [["a", "sorvanta://chat/1"], ["b", "sorvanta://chat/1"], ["a", "sorvanta://chat/1"]]);

  got.length = 0;
  offA();
  p.api._deliver("sorvanta://chat/2");
  assert.deepEqual(got, [["b", "sorvanta://chat/2"]]);
  assert.equal(p.clock.pending(), 0);
});

test("unsubscribing every listener sends links to the queue again", async () => {
  const p = await page(`${APP}/`);
  const got = [];
  const fn = (link) => got.push(link);
  p.api.onDeepLink(fn);
  const off = p.api.onDeepLink(fn);
  assert.equal(off(), undefined);
  p.api._deliver("sorvanta://chat/1");
  assert.deepEqual(got, []);
  await p.clock.tick(AFTER_GRACE);
  assert.equal(p.where(), "/chat/1");
});

test("listeners changing the list while called take effect from the next link on", async () => {
  const p = await page(`${APP}/`);
  const got = [];
  const off = p.api.onDeepLink((link) => {
    got.push(["first", link]);
    p.api.onDeepLink((later) => got.push(["third", later]));
    off();
  });
  p.api.onDeepLink((link) => got.push(["second", link]));
  p.api._deliver("sorvanta://chat/1");
  p.api._deliver("sorvanta://chat/2");
  assert.deepEqual(got, [
    ["first", "sorvanta://chat/1"],
    ["second", "sorvanta://chat/1"],
    ["second", "sorvanta://chat/2"],
    ["third", "sorvanta://chat/2"],
  ]);
});

test("onDeepLink with something other than a function subscribes nothing", async () => {
  for (const value of [undefined, null, "fn", 1, {}]) {
    const p = await page(`${APP}/`);
    const off = p.api.onDeepLink(value);
    assert.equal(typeof off, "function");
    assert.equal(off(), undefined);
    p.api._deliver("sorvanta://chat/1");
    await p.clock.tick(AFTER_GRACE);
    assert.equal(p.where(), "/chat/1", String(value));
  }
});

test("a throwing listener is reported and the next one still runs", async () => {
  const p = await page(`${APP}/`);
  const failure = new Error("boom");
  const got = [];
  p.api.onDeepLink(() => {
    throw failure;
  });
  p.api.onDeepLink((link) => got.push(link));
  p.api._deliver("sorvanta://chat/1");
  assert.deepEqual(got, ["sorvanta://chat/1"]);
  assert.equal(p.errors.length, 1);
  assert.equal(p.errors[0][0], "sorvanta: deep link handler failed");
  assert.equal(p.errors[0][1], failure);
});

test("links from the handshake wait for the grace period like any other", async () => {
  const p = await page(`${APP}/`, { answers: { bridge_ready: ["sorvanta://chat/1", "sorvanta://chat/2"] } });
  assert.deepEqual(p.calls, [["bridge_ready", {}]]);
  await p.clock.tick(GRACE - 1);
  assert.equal(p.where(), "/");
  await p.clock.tick(1);
  assert.equal(p.where(), "/chat/2");
  assert.equal(p.window.history.length, 3);
  assert.deepEqual(p.errors, []);
});

test("links from the handshake are replayed to an early subscriber", async () => {
  const p = await page(`${APP}/`, { answers: { bridge_ready: ["sorvanta://chat/1", "https://x.example/", "sorvanta://chat/2"] } });
  const got = [];
  p.api.onDeepLink((link) => got.push(link));
  await p.clock.tick(AFTER_GRACE);
  assert.deepEqual(got, ["sorvanta://chat/1", "sorvanta://chat/2"]);
  assert.equal(p.where(), "/");
});

for (const reply of [null, undefined, []]) {
  test(`a handshake reply of ${JSON.stringify(reply)} delivers nothing and reports nothing`, async () => {
    const p = await page(`${APP}/`, { answers: { bridge_ready: () => reply } });
    assert.deepEqual(p.calls, [["bridge_ready", {}]]);
    assert.equal(p.clock.pending(), 0);
    assert.deepEqual(p.errors, []);
  });
}

for (const [what, options, message] of [
  ["a rejected handshake", { answers: { bridge_ready: () => { throw "not allowed"; } } }, "not allowed"],
  ["a handshake without the IPC entry point", { ipc: false }, "Sorvanta shell is not available"],
  ["a handshake reply that is not a list", { answers: { bridge_ready: "sorvanta://chat/1" } }, "bridge_ready reply is not a list"],
]) {
  test(`${what} is reported`, async () => {
    const p = await page(`${APP}/`, options);
    assert.equal(p.errors.length, 1);
    assert.equal(p.errors[0][0], "sorvanta: shell handshake failed");
    const err = p.errors[0][1];
    assert.equal(typeof err === "string" ? err : err.message, message);
    assert.equal(p.clock.pending(), 0);
  });
}
