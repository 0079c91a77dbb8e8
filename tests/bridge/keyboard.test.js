"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { APP, LOADER, SHELL_GLOBAL, page, flush } = require("./helpers");

const quits = (p) => p.calls.filter(([command]) => command === "quit_app");

for (const [keys, quit] of [
  [{ ctrlKey: true, key: "q", code: "KeyQ" }, true],
  [{ ctrlKey: true, key: "Q", code: "KeyQ" }, true],
  [{ ctrlKey: true, key: "q", code: "" }, true],
  [{ ctrlKey: true, key: "й", code: "KeyQ" }, true],
  [{ ctrlKey: true, key: "q", code: "KeyA" }, true],
  [{ ctrlKey: true, shiftKey: true, key: "Q", code: "KeyQ" }, false],
  [{ ctrlKey: true, altKey: true, key: "q", code: "KeyQ" }, false],
  [{ ctrlKey: true, metaKey: true, key: "q", code: "KeyQ" }, false],
  [{ key: "q", code: "KeyQ" }, false],
  [{ metaKey: true, key: "q", code: "KeyQ" }, false],
  [{ ctrlKey: true, key: "w", code: "KeyW" }, false],
]) {
  test(`keydown ${JSON.stringify(keys)} ${quit ? "quits" : "does not quit"}`, async () => {
    const p = await page(`${APP}/`);
    const event = p.key(keys);
    assert.equal(event.defaultPrevented, quit);
    assert.deepEqual(quits(p), quit ? [["quit_app", {}]] : []);
  });
}

test("Ctrl+Q quits even when the page stops the event on its way", async () => {
  const p = await page(`${APP}/`);
  p.window.document.body.addEventListener("keydown", (event) => event.stopImmediatePropagation(), true);
  p.key({ ctrlKey: true, key: "q", code: "KeyQ" });
  assert.deepEqual(quits(p), [["quit_app", {}]]);
});

for (const [what, options] of [
  ["a rejected quit_app", { answers: { quit_app: () => { throw "no"; } } }],
  ["no IPC entry point", { ipc: false }],
]) {
  test(`Ctrl+Q with ${what} fails silently`, async () => {
    const unhandled = [];
    const onUnhandled = (reason) => unhandled.push(reason);
    process.on("unhandledRejection", onUnhandled);
    try {
      const p = await page(LOADER, options);
      const event = p.key({ ctrlKey: true, key: "q", code: "KeyQ" });
      assert.equal(event.defaultPrevented, true);
      await flush();
      await new Promise((resolve) => setTimeout(resolve, 20));
      assert.deepEqual(unhandled, []);
      assert.deepEqual(p.errors, []);
    } finally {
      process.off("unhandledRejection", onUnhandled);
    }
  });
}

test("on macOS the bridge leaves Ctrl+Q alone", async () => {
  const p = await page(`${APP}/`, { shell: { ...SHELL_GLOBAL, os: "macos" } });
  const event = p.key({ ctrlKey: true, key: "q", code: "KeyQ" });
  assert.equal(event.defaultPrevented, false);
  assert.deepEqual(quits(p), []);
  assert.equal(p.api.os, "macos");
});
