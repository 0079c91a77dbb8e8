// Page bridge: injected at document start into every top-level page of the
// main window, right after the line that sets window.__SORVANTA_SHELL__.
// The build fills in the constants below; they stay inside string literals
// so the unfilled template is valid JavaScript too.
(function () {
  "use strict";

  var BUILTIN_APP_URL = "@SORVANTA_APP_ORIGIN@";
  var WEB_DOMAIN = "@SORVANTA_WEB_DOMAIN@";
  // Not read yet: checkout pages get their own handling later.
  var CHECKOUT_DOMAIN = "@SORVANTA_CHECKOUT_DOMAIN@";
  var LOADER_SCHEME = "@SHELL_LOADER_SCHEME@";
  var LOADER_HOST = "@SHELL_LOADER_HOST@";
  var IPC = "@SHELL_IPC_GLOBAL@";

  var LINK_PREFIX = "sorvanta:";
  // Long enough for the web app to subscribe after it boots; after that the
  // bridge navigates itself so a link is never lost.
  var GRACE_MS = 1500;
  var MAX_UNREAD = 4294967295;

  // A reload of the script into the same document, or a frame, must not
  // shadow or duplicate the top page's bridge.
  if ("SorvantaNative" in window || window !== window.top) {
    return;
  }

  var shell = window.__SORVANTA_SHELL__;
  if (typeof shell !== "object" || shell === null) {
    shell = {};
  }

  function textOf(value) {
    return value === undefined || value === null || value === "" ? "" : String(value);
  }

  // An opaque origin ("null") names no site, so it must not match pages
  // that also have one, such as the loader page.
  function originOf(text) {
    try {
      var origin = new URL(text).origin;
      return origin === "null" ? "" : origin;
    } catch (err) {
      return "";
    }
  }

  function isSorvantaHost(host) {
    return WEB_DOMAIN !== "" && (host === WEB_DOMAIN || host.endsWith("." + WEB_DOMAIN));
  }

  var appOrigin = originOf(textOf(shell.appUrl) || BUILTIN_APP_URL);
  var isLoader = location.protocol === LOADER_SCHEME + ":" || location.hostname === LOADER_HOST;
  var isApp = location.origin === appOrigin;

  // Third-party pages (sign-in providers, checkout) must see a plain browser.
  if (!isLoader && !isApp && !isSorvantaHost(location.hostname)) {
    return;
  }

  var os = textOf(shell.os);
  var version = textOf(shell.version);

  var listeners = [];
  var queued = [];
  // Makes notification ids unique per document, so a click meant for an
  // earlier document cannot be taken for one of this document's.
  var pageNonce = Math.random().toString(36).slice(2, 10);

  // The shell's own init script may run before or after this one, so the
  // entry point is looked up at every call, never cached.
  function invoke(command, args) {
    var ipc = window[IPC];
    if (!ipc || typeof ipc.invoke !== "function") {
      return Promise.reject(new Error("Sorvanta shell is not available"));
    }
    try {
      return Promise.resolve(ipc.invoke(command, args === undefined ? {} : args));
    } catch (err) {
      // Callers rely on a promise; a throwing entry point must not break them.
      return Promise.reject(err);
    }
  }

  // ---- Links -------------------------------------------------------------

  function appPathOf(text) {
    var i = LINK_PREFIX.length;
    while (text.charAt(i) === "/") {
      i++;
    }
    return "/" + text.slice(i);
  }

  // The web app is a single-page app: push the route and let its router
  // react to popstate, instead of reloading the whole app.
  function openInApp(url) {
    var path = appPathOf(url);
    if (path === location.pathname + location.search + location.hash) {
      return;
    }
    history.pushState(null, "", path);
    var event =
      typeof PopStateEvent === "function"
        ? new PopStateEvent("popstate", { state: null })
        : new Event("popstate");
    window.dispatchEvent(event);
  }

  function graceExpired(url) {
    if (listeners.length > 0 || queued.indexOf(url) === -1) {
      return;
    }
    queued = queued.filter(function (entry) {
      return entry !== url;
    });
    openInApp(url);
  }

  function deliver(url) {
    if (typeof url !== "string" || !url.startsWith(LINK_PREFIX)) {
      return;
    }
    if (listeners.length > 0) {
      // A listener may unsubscribe itself while being called.
      var current = listeners.slice();
      for (var i = 0; i < current.length; i++) {
        try {
          current[i](url);
        } catch (err) {
          console.error("sorvanta: deep link handler failed", err);
        }
      }
      return;
    }
    queued.push(url);
    if (isApp) {
      setTimeout(function () {
        graceExpired(url);
      }, GRACE_MS);
    }
  }

  function onDeepLink(fn) {
    if (typeof fn !== "function") {
      return function () {};
    }
    listeners.push(fn);
    if (queued.length > 0) {
      var taken = queued;
      queued = [];
      // Replayed later so the subscriber's own setup finishes first.
      setTimeout(function () {
        for (var i = 0; i < taken.length; i++) {
          deliver(taken[i]);
        }
      }, 0);
    }
    return function () {
      listeners = listeners.filter(function (entry) {
        return entry !== fn;
      });
    };
  }

  // ---- Commands ------------------------------------------------------------

  function appRouteOf(value) {
    if (typeof value !== "string" || value === "") {
      return null;
    }
    var url;
    try {
      url = new URL(value, appOrigin + "/");
    } catch (err) {
      return null;
    }
    if (url.origin !== appOrigin) {
      return null;
    }
    return url.pathname + url.search + url.hash;
  }

  function notify(title, body, options) {
    var opts = options === undefined || options === null ? {} : options;
    return invoke("notify", {
      title: title === undefined || title === null ? "" : String(title),
      body: body === undefined || body === null ? null : String(body),
      id: opts.id === undefined || opts.id === null ? null : String(opts.id),
      route: appRouteOf(opts.route),
      tag: opts.tag ? String(opts.tag) : null,
    });
  }

  function setUnreadCount(n) {
    var count = Number(n);
    if (Number.isNaN(count)) {
      count = 0;
    }
    count = Math.min(Math.max(Math.floor(count), 0), MAX_UNREAD);
    return invoke("set_unread_count", { count: count });
  }

  function openExternal(url) {
    var resolved;
    try {
      resolved = new URL(String(url), location.href);
    } catch (err) {
      return Promise.reject(new Error("invalid link"));
    }
    return invoke("open_external", { url: resolved.href });
  }

  // ---- Hooks for the notification replacement and link interception -------

  // Slot for the Notification replacement. It runs before SorvantaNative is
  // defined so the API object can be frozen with its final click handlers.
  function installNotificationShim() {}

  function notificationClicked(id, route) {}

  function notificationClosed(id) {}

  // Slot for sending clicks on external links to the system browser; it needs
  // SorvantaNative.openExternal, hence after the definition.
  function installLinkInterception() {}

  // ---- Keyboard ------------------------------------------------------------

  // WebKitGTK has no application menu to carry the quit accelerator.
  function installQuitShortcut() {
    window.addEventListener(
      "keydown",
      function (event) {
        if (!event.ctrlKey || event.altKey || event.shiftKey || event.metaKey) {
          return;
        }
        // code covers non-Latin layouts, key covers remapped ones.
        if (event.code !== "KeyQ" && event.key !== "q" && event.key !== "Q") {
          return;
        }
        event.preventDefault();
        invoke("quit_app").catch(function () {});
      },
      true
    );
  }

  // ---- Handshake -----------------------------------------------------------

  // Collects the links the shell received before this page could take them
  // (e.g. the one the program was started with).
  function handshake() {
    try {
      invoke("bridge_ready")
        .then(function (reply) {
          var links = reply === undefined || reply === null ? [] : reply;
          if (!Array.isArray(links)) {
            throw new TypeError("bridge_ready reply is not a list");
          }
          for (var i = 0; i < links.length; i++) {
            deliver(links[i]);
          }
        })
        .catch(function (err) {
          console.error("sorvanta: shell handshake failed", err);
        });
    } catch (err) {
      console.error("sorvanta: shell handshake failed", err);
    }
  }

  // ---- Activation ----------------------------------------------------------

  installNotificationShim();

  Object.defineProperty(window, "SorvantaNative", {
    value: Object.freeze({
      platform: "desktop",
      os: os,
      version: version,
      notify: notify,
      setUnreadCount: setUnreadCount,
      openExternal: openExternal,
      onDeepLink: onDeepLink,
      _deliver: function (url) {
        deliver(url);
      },
      _notificationClicked: notificationClicked,
      _notificationClosed: notificationClosed,
    }),
    enumerable: false,
    writable: false,
    configurable: false,
  });

  installLinkInterception();

  if (os !== "macos") {
    installQuitShortcut();
  }

  if (isApp) {
    handshake();
  }
})();
