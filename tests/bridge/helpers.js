"use strict";

const fs = require("node:fs");
const path = require("node:path");
const jsdom = require("jsdom");
const { JSDOM, VirtualConsole } = jsdom;

const ROOT = path.join(__dirname, "..", "..");
const source = (file) => fs.readFileSync(path.join(ROOT, file), "utf8");

const TEMPLATE = source("bridge/bridge.js");

// The string constants of a header, read as the build reads them (cmake/header_names.cmake).
function headerConstants(file) {
  const found = {};
  for (const [, name, value] of source(file).matchAll(/^inline constexpr const char\* ([A-Z0-9_]+) = "([^"\\]*)";/gm)) {
    found[name] = value;
  }
  return new Proxy(found, {
    get(target, name) {
      if (!(name in target)) throw new Error(`${file} defines no ${String(name)}`);
      return target[name];
    },
  });
}

// The values a production build fills in, from the files it takes them from
// (cmake/config.cmake, src/lib/CMakeLists.txt).
const CONF = JSON.parse(source("sorvanta.conf.json"));
const LOADER_NAMES = headerConstants("src/core/webview_events.h");
const IPC_NAMES = headerConstants("src/shell/ipc.h");
const CONSTANTS = {
  SORVANTA_APP_ORIGIN: CONF.deployment.appUrl.replace(/\/+$/, ""),
  SORVANTA_WEB_DOMAIN: CONF.deployment.webDomain,
  SORVANTA_CHECKOUT_DOMAIN: CONF.deployment.checkoutDomain,
  SHELL_LOADER_SCHEME: LOADER_NAMES.LOADER_SCHEME,
  SHELL_LOADER_HOST: LOADER_NAMES.LOADER_HOST,
  SHELL_IPC_GLOBAL: IPC_NAMES.IPC_GLOBAL,
  SORVANTA_SCHEME: CONF.plugins["deep-link"].desktop.schemes[0],
};
for (const [name, value] of Object.entries(CONSTANTS)) {
  if (typeof value !== "string") throw new Error(`sorvanta.conf.json gives no ${name}`);
}

// The names the bridge shares with the program.
const NAMES = headerConstants("src/rules/bridge_names.h");
for (const [name, value] of Object.entries({ ...NAMES })) {
  CONSTANTS[`NAME_${name}`] = value;
}

const BRIDGE = TEMPLATE.replace(/@([A-Z0-9_]+)@/g, (marker, name) => {
  if (!(name in CONSTANTS)) throw new Error(`unknown build constant ${marker}`);
  return CONSTANTS[name];
});

const APP = CONSTANTS.SORVANTA_APP_ORIGIN;
const WEB_DOMAIN = CONSTANTS.SORVANTA_WEB_DOMAIN;
const CHECKOUT_DOMAIN = CONSTANTS.SORVANTA_CHECKOUT_DOMAIN;
// The loader page, under the shell's scheme and under the host of a shell without one.
const LOADER = `${LOADER_NAMES.LOADER_ORIGIN}/index.html`;
const LOADER_HTTP = `http://${LOADER_NAMES.LOADER_HOST}/index.html`;
const SHELL_GLOBAL = { appUrl: APP, os: "linux", version: CONF.version };

// Lets the page's queued work (promise reactions, handshake) run to the end.
const flush = () => new Promise((resolve) => setImmediate(resolve));

// A controllable clock for the page, so the 1.5 s grace period costs nothing.
function makeClock() {
  let now = 0;
  let next = 1;
  const timers = new Map();
  return {
    setTimeout(fn, ms, ...args) {
      const id = next++;
      timers.set(id, { at: now + Math.max(0, Number(ms) || 0), fn, args });
      return id;
    },
    clearTimeout(id) {
      timers.delete(id);
    },
    pending() {
      return timers.size;
    },
    async tick(ms) {
      const end = now + ms;
      await flush();
      for (;;) {
        let due = null;
        for (const [id, t] of timers) {
          if (t.at <= end && (due === null || t.at < due[1].at)) due = [id, t];
        }
        if (due === null) break;
        timers.delete(due[0]);
        now = due[1].at;
        due[1].fn(...due[1].args);
        await flush();
      }
      now = end;
    },
  };
}

// Answers every request of the page with a small HTML document: through a
// request interceptor from jsdom 28 on, through a resource loader before
// (Debian 12's node-jsdom is 20).
function frameResources() {
  const html = "<!doctype html><title>frame</title>";
  if (typeof jsdom.requestInterceptor === "function") {
    const respond = () => new Response(html, { headers: { "Content-Type": "text/html" } });
    return { interceptors: [jsdom.requestInterceptor(respond)] };
  }
  class FrameLoader extends jsdom.ResourceLoader {
    fetch() {
      return Promise.resolve(Buffer.from(html));
    }
  }
  return new FrameLoader();
}

// A page at `url` with the bridge injected as the shell does it.
//   shell:   the page global, or null for none
//   answers: command -> reply, or a function(args) returning the reply or
//            throwing the rejection
//   ipc:     false for a page without the IPC entry point
//   frame:   run the bridge in an iframe of the same address instead
//   before:  called with the window before the bridge runs
async function page(url, { shell = SHELL_GLOBAL, answers = {}, ipc = true, frame = false, before } = {}) {
  const errors = [];
  const virtualConsole = new VirtualConsole();
  virtualConsole.on("error", (...args) => errors.push(args));
  virtualConsole.on("jsdomError", (err) => errors.push(["jsdomError", err]));

  const dom = new JSDOM("<!doctype html><html><body></body></html>", {
    url,
    runScripts: "outside-only",
    pretendToBeVisual: true,
    virtualConsole,
    resources: frame ? frameResources() : undefined,
  });
  let window = dom.window;
  if (frame) {
    const iframe = window.document.createElement("iframe");
    const loaded = new Promise((resolve) => iframe.addEventListener("load", resolve));
    iframe.src = url;
    window.document.body.appendChild(iframe);
    await loaded;
    window = iframe.contentWindow;
  }

  const clock = makeClock();
  window.setTimeout = clock.setTimeout;
  window.clearTimeout = clock.clearTimeout;

  const calls = [];
  if (ipc) {
    window[CONSTANTS.SHELL_IPC_GLOBAL] = {
      invoke(command, args) {
        calls.push([command, args === undefined ? undefined : JSON.parse(JSON.stringify(args))]);
        return new Promise((resolve) => {
          const answer = answers[command];
          resolve(typeof answer === "function" ? answer(args) : answer === undefined ? null : answer);
        });
      },
    };
  }
  if (before) before(window);

  const run = () => {
    const prefix = shell === null ? "" : `window.${NAMES.SHELL_GLOBAL} = ${JSON.stringify(shell)};\n`;
    window.eval(prefix + BRIDGE);
  };
  run();
  await flush();

  const popstates = [];
  window.addEventListener("popstate", (event) => popstates.push(event));

  return {
    window,
    api: window[NAMES.NATIVE_GLOBAL],
    calls,
    errors,
    clock,
    popstates,
    run,
    where: () => window.location.pathname + window.location.search + window.location.hash,
    names: () => calls.map((call) => call[0]),
    key(init) {
      const event = new window.KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
      window.document.body.dispatchEvent(event);
      return event;
    },
  };
}

module.exports = {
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
  flush,
};
