"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { APP, WEB_DOMAIN, LOADER, LOADER_HTTP, page, flush } = require("./helpers");

const MAKER = `https://www.${WEB_DOMAIN}/pricing`;

const notifies = (p) => p.calls.filter(([command]) => command === "notify").map(([, args]) => args);
const messages = (p) => p.errors.filter(([text]) => typeof text === "string" && text.startsWith("sorvanta: "));
const make = (p, title, options) => new p.window.Notification(title, options);

// What the shell evaluates in the page for a click or a close.
const shellClick = (p, id, route) =>
  p.window.eval(
    `window.SorvantaNative && window.SorvantaNative._notificationClicked(${JSON.stringify(id)}, ${JSON.stringify(route)})`
  );
const shellClose = (p, id) =>
  p.window.eval(`window.SorvantaNative && window.SorvantaNative._notificationClosed(${JSON.stringify(id)})`);

for (const url of [`${APP}/`, LOADER, LOADER_HTTP, MAKER]) {
  test(`the page's Notification is replaced on ${url}`, async () => {
    const own = function Notification() {};
    const p = await page(url, { before: (w) => (w.Notification = own) });
    const descriptor = Object.getOwnPropertyDescriptor(p.window, "Notification");
    assert.notEqual(descriptor.value, own);
    assert.equal(descriptor.value.name, "SorvantaNotification");
    assert.equal(descriptor.configurable, true);
    assert.equal(descriptor.writable, true);
    assert.equal(descriptor.enumerable, false);
  });
}

test("a Notification property that cannot be redefined is assigned instead", async () => {
  const p = await page(`${APP}/`, {
    before: (w) =>
      Object.defineProperty(w, "Notification", { value: function () {}, writable: true, configurable: false }),
  });
  assert.equal(p.window.Notification.name, "SorvantaNotification");
  assert.deepEqual(messages(p), []);
});

test("calling Notification without new throws a TypeError", async () => {
  const p = await page(`${APP}/`);
  assert.throws(
    () => p.window.Notification("Hi"),
    (err) => {
      assert.ok(err instanceof p.window.TypeError);
      assert.equal(err.message, "Failed to construct 'Notification': use 'new'");
      return true;
    }
  );
  assert.throws(() => p.window.eval('Notification("Hi")'), p.window.TypeError);
  assert.deepEqual(notifies(p), []);
});

test("permission is granted without asking", async () => {
  const p = await page(`${APP}/`);
  const N = p.window.Notification;
  assert.equal(N.permission, "granted");
  assert.equal(N.maxActions, 0);

  const got = [];
  const answer = N.requestPermission((value) => got.push(value));
  assert.ok(answer instanceof p.window.Promise);
  assert.deepEqual(got, [], "the callback waits for a zero-delay timer");
  assert.equal(await answer, "granted");
  await p.clock.tick(0);
  assert.deepEqual(got, ["granted"]);

  assert.equal(await N.requestPermission(), "granted");
  assert.equal(await N.requestPermission("not a function"), "granted");
  await p.clock.tick(0);
  assert.equal(N.permission, "granted");
  assert.deepEqual(p.names(), ["bridge_ready"]);
});

test("a new notification has its properties and is sent with its page id", async () => {
  const p = await page(`${APP}/`);
  const n = make(p, "Anna", { body: "Hello", tag: "chat-1", icon: "/a.png", data: { route: "/chat/1" }, silent: 1 });
  assert.equal(n.title, "Anna");
  assert.equal(n.body, "Hello");
  assert.equal(n.tag, "chat-1");
  assert.equal(n.icon, "/a.png");
  assert.deepEqual(n.data, { route: "/chat/1" });
  assert.equal(n.silent, true);
  for (const handler of ["onclick", "onshow", "onclose", "onerror"]) assert.equal(n[handler], null);
  assert.match(n._id, /^[0-9a-z]{1,8}-1$/);
  assert.ok(n instanceof p.window.Notification);

  await flush();
  assert.deepEqual(notifies(p), [{ title: "Anna", body: "Hello", id: n._id, route: "/chat/1", tag: "chat-1" }]);
});

test("ids count up from 1 behind one nonce per document", async () => {
  const p = await page(`${APP}/`);
  const ids = [make(p, "a"), make(p, "b"), make(p, "c")].map((n) => n._id);
  const nonce = ids[0].slice(0, -2);
  assert.deepEqual(ids, [`${nonce}-1`, `${nonce}-2`, `${nonce}-3`]);
  const other = await page(`${APP}/`);
  assert.notEqual(make(other, "a")._id, ids[0]);
});

test("missing values become empty texts and null; empty body and tag are sent as null", async () => {
  const p = await page(`${APP}/`);
  const bare = make(p);
  assert.deepEqual(
    [bare.title, bare.body, bare.tag, bare.icon, bare.data, bare.silent],
    ["", "", "", "", null, false]
  );
  const empty = make(p, null, { body: "", tag: "", icon: "", data: null });
  assert.deepEqual([empty.title, empty.body, empty.tag, empty.icon, empty.data], ["", "", "", "", null]);
  const numbers = make(p, 1, { body: 2, tag: 3, icon: 0 });
  assert.deepEqual([numbers.title, numbers.body, numbers.tag, numbers.icon], ["1", "2", "3", ""]);

  await flush();
  assert.deepEqual(notifies(p), [
    { title: "", body: null, id: bare._id, route: null, tag: null },
    { title: "", body: null, id: empty._id, route: null, tag: null },
    { title: "1", body: "2", id: numbers._id, route: null, tag: "3" },
  ]);
});

for (const [data, route] of [
  [{ url: "/chat/1" }, "/chat/1"],
  [{ route: "/chat/2?m=1#e" }, "/chat/2?m=1#e"],
  [{ url: `${APP}/chat/3`, route: "/chat/4" }, "/chat/3"],
  [{ url: "", route: "/chat/5" }, "/chat/5"],
  [{ url: "https://other.example/chat/1", route: "/chat/6" }, null],
  [{ url: "sorvanta://chat/1" }, null],
  [{ url: 7 }, null],
  [{}, null],
  ["/chat/7", null],
  [42, null],
  [null, null],
]) {
  test(`data ${JSON.stringify(data)} sends the route ${route}`, async () => {
    const p = await page(`${APP}/`);
    make(p, "Hi", { data });
    await flush();
    assert.equal(notifies(p)[0].route, route);
  });
}

test("show fires when the shell has shown the notification", async () => {
  const p = await page(`${APP}/`, { answers: { notify: "shown" } });
  const seen = [];
  const n = make(p, "Hi");
  n.onshow = function (event) {
    seen.push(["onshow", this === n, event.type, event.target === n, event.currentTarget === n]);
  };
  n.addEventListener("show", (event) => seen.push(["listener", event.type]));
  n.addEventListener("error", () => seen.push(["error"]));
  assert.deepEqual(seen, [], "the constructor returns before the command settles");
  await flush();
  assert.deepEqual(seen, [["onshow", true, "show", true, true], ["listener", "show"]]);
  assert.deepEqual(messages(p), []);
});

test("error fires after the console message when the shell fails", async () => {
  const p = await page(`${APP}/`, {
    answers: {
      notify: () => {
        throw "no notifications";
      },
    },
  });
  const seen = [];
  const n = make(p, "Hi");
  n.onerror = (event) => seen.push(["onerror", event.type, messages(p).length]);
  n.onshow = () => seen.push(["show"]);
  await flush();
  assert.deepEqual(seen, [["onerror", "error", 1]]);
  assert.deepEqual(messages(p), [["sorvanta: notification failed", "no notifications"]]);
});

test("without the shell, a notification fails with error", async () => {
  const p = await page(`${APP}/`, { ipc: false });
  const n = make(p, "Hi");
  let errors = 0;
  n.onerror = () => errors++;
  await flush();
  assert.equal(errors, 1);
  const failed = messages(p).filter(([text]) => text === "sorvanta: notification failed");
  assert.equal(failed.length, 1);
  assert.equal(failed[0][1].message, "Sorvanta shell is not available");
});

test("a reported click fires click on a notification with onclick, and it stays", async () => {
  const p = await page(`${APP}/start`);
  const n = make(p, "Hi", { data: { route: "/chat/1" } });
  const seen = [];
  n.onclick = function (event) {
    event.preventDefault();
    seen.push([this === n, event.type, event.target === n, event.currentTarget === n]);
  };
  assert.equal(shellClick(p, n._id, "/chat/1"), undefined);
  shellClick(p, n._id, "/chat/1");
  assert.deepEqual(seen, [
    [true, "click", true, true],
    [true, "click", true, true],
  ]);
  assert.equal(p.where(), "/start");
  assert.equal(p.popstates.length, 0);
});

test("a click listener alone counts as a handler; listeners run in order, duplicates too", async () => {
  const p = await page(`${APP}/start`);
  const n = make(p, "Hi");
  const seen = [];
  const first = (event) => seen.push(["first", event.type]);
  n.addEventListener("click", first);
  n.addEventListener("click", function () {
    seen.push(["second", this === n]);
  });
  n.addEventListener("click", first);
  shellClick(p, n._id, "/chat/1");
  assert.deepEqual(seen, [["first", "click"], ["second", true], ["first", "click"]]);
  assert.equal(p.where(), "/start");
});

test("onclick runs before the click listeners", async () => {
  const p = await page(`${APP}/`);
  const n = make(p, "Hi");
  const seen = [];
  n.addEventListener("click", () => seen.push("listener"));
  n.onclick = () => seen.push("onclick");
  shellClick(p, n._id, null);
  assert.deepEqual(seen, ["onclick", "listener"]);
});

test("removeEventListener removes every occurrence, and then the click opens the route", async () => {
  const p = await page(`${APP}/start`);
  const n = make(p, "Hi", { data: { url: "/chat/9" } });
  const seen = [];
  const fn = () => seen.push("fn");
  const other = () => seen.push("other");
  n.addEventListener("click", fn);
  n.addEventListener("click", other);
  n.addEventListener("click", fn);
  n.removeEventListener("click", fn);
  shellClick(p, n._id, "/chat/9");
  assert.deepEqual(seen, ["other"]);
  n.removeEventListener("click", other);
  n.removeEventListener("show", other);
  shellClick(p, n._id, "/chat/9");
  assert.deepEqual(seen, ["other"]);
  assert.equal(p.where(), "/chat/9");
  assert.equal(p.popstates.length, 1);
});

test("a throwing onclick stops the listeners and is reported once", async () => {
  const p = await page(`${APP}/start`);
  const n = make(p, "Hi");
  const failure = new Error("boom");
  const seen = [];
  n.onclick = () => {
    throw failure;
  };
  n.addEventListener("click", () => seen.push("listener"));
  shellClick(p, n._id, "/chat/1");
  assert.deepEqual(seen, []);
  assert.deepEqual(messages(p), [["sorvanta: notification click handler failed", failure]]);
  assert.equal(p.where(), "/start");

  // The shim goes on working.
  n.onclick = null;
  shellClick(p, n._id, null);
  assert.deepEqual(seen, ["listener"]);
  const later = make(p, "Later");
  let closes = 0;
  later.onclose = () => closes++;
  later.close();
  assert.equal(closes, 1);
  assert.equal(messages(p).length, 1);
});

test("a throwing listener stops the later ones; a non-function listener counts as throwing", async () => {
  const p = await page(`${APP}/`);
  const n = make(p, "Hi");
  const seen = [];
  n.addEventListener("close", () => seen.push("first"));
  n.addEventListener("close", "not a function");
  n.addEventListener("close", () => seen.push("third"));
  n.close();
  assert.deepEqual(seen, ["first"]);
  const reported = messages(p);
  assert.equal(reported.length, 1);
  assert.equal(reported[0][0], "sorvanta: notification close handler failed");
  assert.ok(reported[0][1] instanceof p.window.TypeError);
});

test("a click without a handler opens its route in the web app", async () => {
  const p = await page(`${APP}/start`);
  const n = make(p, "Hi", { data: { url: "/chat/42?x=1#m" } });
  await flush();
  shellClick(p, n._id, notifies(p)[0].route);
  assert.equal(p.where(), "/chat/42?x=1#m");
  assert.equal(p.popstates.length, 1);
  assert.equal(p.popstates[0].state, null);
  assert.equal(p.window.history.length, 2);
  assert.deepEqual(p.names(), ["bridge_ready", "notify"]);
});

for (const [route, path] of [
  ["/chat/1", "/chat/1"],
  ["//chat/2", "/start"],
  ["chat/3", "/chat/3"],
  [`${APP}/chat/4?a=b`, "/chat/4?a=b"],
  ["/", "/"],
  ["https://other.example/chat/5", "/start"],
  ["sorvanta://chat/6", "/start"],
  ["", "/start"],
  [null, "/start"],
]) {
  test(`a click without a handler and route ${JSON.stringify(route)} leaves the web app on ${path}`, async () => {
    const p = await page(`${APP}/start`);
    const n = make(p, "Hi");
    shellClick(p, n._id, route);
    assert.equal(p.where(), path);
    assert.deepEqual(messages(p), []);
  });
}

test("several leading slashes of a route collapse into one", async () => {
  const p = await page(`${APP}/start`);
  p.api._notificationClicked("unknown-1", `${APP}///chat/7?x=1`);
  assert.equal(p.where(), "/chat/7?x=1");
  const q = await page(`${APP}/start`);
  q.api._notificationClicked("unknown-1", "/./chat/8/%2Fx");
  assert.equal(q.where(), "/chat/8/%2Fx");
});

test("the route of the same page as the current one adds no history entry", async () => {
  const p = await page(`${APP}/chat/1`);
  const n = make(p, "Hi");
  shellClick(p, n._id, "/chat/1");
  assert.equal(p.window.history.length, 1);
  assert.equal(p.popstates.length, 0);
});

for (const url of [LOADER, LOADER_HTTP, MAKER, `https://docs.${WEB_DOMAIN}/guide`]) {
  test(`a click without a handler does nothing on ${url}`, async () => {
    const p = await page(url);
    const before = p.window.location.href;
    const n = make(p, "Hi", { data: { url: "/chat/1" } });
    await flush();
    assert.equal(notifies(p)[0].route, "/chat/1");
    shellClick(p, n._id, "/chat/1");
    shellClick(p, "unknown-1", "/chat/1");
    assert.equal(p.window.location.href, before);
    assert.equal(p.window.history.length, 1);
    assert.equal(p.popstates.length, 0);
    assert.deepEqual(p.names(), ["notify"]);
  });
}

test("a data.url of another origin gives no route, and a click without a handler does nothing", async () => {
  const p = await page(`${APP}/start`);
  const n = make(p, "Hi", { data: { url: "https://other.example/chat/1", route: "/chat/1" } });
  await flush();
  const sentRoute = notifies(p)[0].route;
  assert.equal(sentRoute, null);
  shellClick(p, n._id, sentRoute);
  assert.equal(p.where(), "/start");
  assert.equal(p.popstates.length, 0);
});

test("a click for an unknown, null or earlier document's id opens the route without a handler", async () => {
  const earlier = await page(`${APP}/`);
  const old = make(earlier, "Old");
  const p = await page(`${APP}/start`);
  const current = make(p, "Current");
  let clicks = 0;
  current.onclick = () => clicks++;

  shellClick(p, old._id, "/chat/1");
  assert.equal(p.where(), "/chat/1");
  shellClick(p, null, "/chat/2");
  assert.equal(p.where(), "/chat/2");
  p.api._notificationClicked(undefined, "/chat/3");
  assert.equal(p.where(), "/chat/3");
  p.api._notificationClicked(current._id.split("-")[1], "/chat/4");
  assert.equal(p.where(), "/chat/4");
  assert.equal(clicks, 0);
});

test("close() fires close once and forgets the notification", async () => {
  const p = await page(`${APP}/start`);
  const n = make(p, "Hi");
  const seen = [];
  n.onclose = function (event) {
    seen.push(["onclose", this === n, event.type]);
  };
  n.addEventListener("close", () => seen.push(["listener"]));
  let clicks = 0;
  n.onclick = () => clicks++;
  assert.equal(n.close(), undefined);
  n.close();
  assert.deepEqual(seen, [["onclose", true, "close"], ["listener"]]);

  // Gone from the table: the shell's reports no longer reach it.
  shellClose(p, n._id);
  assert.equal(seen.length, 2);
  shellClick(p, n._id, "/chat/1");
  assert.equal(clicks, 0);
  assert.equal(p.where(), "/chat/1");
  assert.deepEqual(p.names(), ["bridge_ready", "notify"], "close() does not reach the shell");
});

test("the shell's close report fires close on a live notification", async () => {
  const p = await page(`${APP}/`);
  const n = make(p, "Hi");
  const other = make(p, "Other");
  const seen = [];
  n.onclose = () => seen.push("n");
  other.onclose = () => seen.push("other");
  assert.equal(shellClose(p, n._id), undefined);
  shellClose(p, n._id);
  assert.deepEqual(seen, ["n"]);
  other.close();
  assert.deepEqual(seen, ["n", "other"]);
});

test("a close report for an id not in the table does nothing", async () => {
  const p = await page(`${APP}/`);
  const n = make(p, "Hi");
  let closes = 0;
  n.onclose = () => closes++;
  for (const id of ["unknown-1", null, undefined, 1, n._id.split("-")[0], `${n._id}0`]) {
    assert.equal(p.api._notificationClosed(id), undefined);
  }
  shellClose(p, null);
  assert.equal(closes, 0);
  assert.deepEqual(messages(p), []);
});

test("with 101 notifications the first one leaves the table without an event", async () => {
  const p = await page(`${APP}/start`);
  const seen = [];
  const all = [];
  for (let i = 1; i <= 101; i++) {
    const n = make(p, `n${i}`, { data: { route: `/chat/${i}` } });
    n.onclick = () => seen.push(["click", i]);
    n.onclose = () => seen.push(["close", i]);
    all.push(n);
  }
  assert.deepEqual(seen, []);
  const [first, second] = all;
  assert.match(all[100]._id, /-101$/);

  shellClick(p, first._id, "/chat/1");
  assert.deepEqual(seen, [], "the first one's onclick is not called");
  assert.equal(p.where(), "/chat/1");
  first.close();
  shellClose(p, first._id);
  assert.deepEqual(seen, []);

  shellClick(p, second._id, "/chat/2");
  assert.deepEqual(seen, [["click", 2]]);
  assert.equal(p.where(), "/chat/1");
  shellClose(p, all[100]._id);
  assert.deepEqual(seen, [["click", 2], ["close", 101]]);

  await flush();
  assert.equal(notifies(p).length, 101);
});

test("closing makes room, so the newest 100 stay", async () => {
  const p = await page(`${APP}/`);
  const all = [];
  for (let i = 1; i <= 100; i++) all.push(make(p, `n${i}`));
  all[49].close();
  const extra = make(p, "extra");
  let clicks = 0;
  all[0].onclick = () => clicks++;
  extra.onclick = () => clicks++;
  shellClick(p, all[0]._id, null);
  shellClick(p, extra._id, null);
  assert.equal(clicks, 2);
});

test("dispatchEvent fires the event's type and returns true", async () => {
  const p = await page(`${APP}/`);
  const n = make(p, "Hi");
  const seen = [];
  n.onshow = (event) => seen.push(["onshow", event.type]);
  n.addEventListener("custom", (event) => seen.push(["custom", event.type, event.target === n]));
  assert.equal(n.dispatchEvent({ type: "custom" }), true);
  assert.equal(n.dispatchEvent(new p.window.Event("show")), true);
  assert.equal(n.dispatchEvent(), true);
  assert.equal(n.dispatchEvent({}), true);
  assert.deepEqual(seen, [["custom", "custom", true], ["onshow", "show"]]);
});

test("_fire without a type does nothing", async () => {
  const p = await page(`${APP}/`);
  const n = make(p, "Hi");
  const seen = [];
  n.on = () => seen.push("on");
  n.addEventListener("", () => seen.push("listener"));
  n._fire("");
  n._fire();
  n._fire(null);
  assert.deepEqual(seen, []);
});

test("notification state belongs to each document", async () => {
  const p = await page(`${APP}/start`);
  const n = make(p, "Hi");
  let clicks = 0;
  n.onclick = () => clicks++;
  const q = await page(`${APP}/start`);
  shellClick(q, n._id, "/chat/1");
  assert.equal(clicks, 0);
  assert.equal(q.where(), "/chat/1");
  assert.equal(p.where(), "/start");
});
