// Page bridge: injected at document start into every top-level page of the
// main window, right after the line that sets window.__SORVANTA_SHELL__.
// The build fills in the constants below; they stay inside string literals
// so the unfilled template is valid JavaScript too.
(function () {
  "use strict";

  var BUILTIN_APP_URL = "@SORVANTA_APP_ORIGIN@";
  var WEB_DOMAIN = "@SORVANTA_WEB_DOMAIN@";
  var CHECKOUT_DOMAIN = "@SORVANTA_CHECKOUT_DOMAIN@";
  var LOADER_SCHEME = "@SHELL_LOADER_SCHEME@";
  var LOADER_HOST = "@SHELL_LOADER_HOST@";
  var IPC = "@SHELL_IPC_GLOBAL@";
  var NATIVE = "@NAME_NATIVE_GLOBAL@";
  var SHELL = "@NAME_SHELL_GLOBAL@";

  var LINK_PREFIX = "@SORVANTA_SCHEME@" + ":";
  // Long enough for the web app to subscribe after it boots; after that the
  // bridge navigates itself so a link is never lost.
  var GRACE_MS = 1500;
  var MAX_UNREAD = 4294967295;

  // A reload of the script into the same document, or a frame, must not
  // shadow or duplicate the top page's bridge.
  if (NATIVE in window || window !== window.top) {
    return;
  }

  var shell = window[SHELL];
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
    return invoke("@NAME_NOTIFY_COMMAND@", {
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
    return invoke("@NAME_SET_UNREAD_COUNT_COMMAND@", { count: count });
  }

  function openExternal(url) {
    var resolved;
    try {
      resolved = new URL(String(url), location.href);
    } catch (err) {
      return Promise.reject(new Error("invalid link"));
    }
    return invoke("@NAME_OPEN_EXTERNAL_COMMAND@", { url: resolved.href });
  }

  // ---- Notification replacement -------------------------------------------

  // Newest first kept; a page that never closes its notifications must not
  // grow the table without bound.
  var MAX_NOTIFICATIONS = 100;

  var notifications = new Map();
  var notificationIds = [];
  var notificationSeq = 0;

  function forgetNotification(id) {
    notifications.delete(id);
    notificationIds = notificationIds.filter(function (entry) {
      return entry !== id;
    });
  }

  // Built in the page's own code so that the web app's Notification calls
  // become desktop notifications whatever the webview itself supports.
  function SorvantaNotification(title, options) {
    if (new.target === undefined) {
      throw new TypeError("Failed to construct 'Notification': use 'new'");
    }
    var opts = options === undefined || options === null ? {} : options;
    var self = this;

    self.title = textOf(title);
    self.body = textOf(opts.body);
    self.tag = textOf(opts.tag);
    self.icon = opts.icon ? opts.icon : "";
    self.data = opts.data === undefined || opts.data === null ? null : opts.data;
    self.silent = !!opts.silent;
    self.onclick = null;
    self.onshow = null;
    self.onclose = null;
    self.onerror = null;
    self._listeners = Object.create(null);

    notificationSeq += 1;
    self._id = pageNonce + "-" + notificationSeq;

    notifications.set(self._id, self);
    notificationIds.push(self._id);
    while (notificationIds.length > MAX_NOTIFICATIONS) {
      notifications.delete(notificationIds.shift());
    }

    var route = null;
    if (typeof self.data === "object" && self.data !== null) {
      route = self.data.url || self.data.route;
    }

    notify(self.title, self.body === "" ? null : self.body, { id: self._id, route: route, tag: self.tag }).then(
      function () {
        self._fire("show");
      },
      function (err) {
        console.error("sorvanta: notification failed", err);
        self._fire("error");
      }
    );
  }

  SorvantaNotification.permission = "granted";
  SorvantaNotification.maxActions = 0;

  // The shell shows notifications without asking, so there is nothing to ask.
  SorvantaNotification.requestPermission = function (callback) {
    if (typeof callback === "function") {
      setTimeout(function () {
        callback("granted");
      }, 0);
    }
    return Promise.resolve("granted");
  };

  SorvantaNotification.prototype._fire = function (type) {
    var name = textOf(type);
    if (name === "") {
      return;
    }
    var self = this;
    var event = {
      type: name,
      target: self,
      currentTarget: self,
      preventDefault: function () {},
    };
    try {
      var handler = self["on" + name];
      if (typeof handler === "function") {
        handler.call(self, event);
      }
      // A listener may remove itself while being called.
      var list = (self._listeners[name] || []).slice();
      for (var i = 0; i < list.length; i++) {
        list[i].call(self, event);
      }
    } catch (err) {
      console.error("sorvanta: notification " + name + " handler failed", err);
    }
  };

  SorvantaNotification.prototype.addEventListener = function (type, fn) {
    var name = String(type);
    if (!this._listeners[name]) {
      this._listeners[name] = [];
    }
    this._listeners[name].push(fn);
  };

  SorvantaNotification.prototype.removeEventListener = function (type, fn) {
    var name = String(type);
    var list = this._listeners[name];
    if (list) {
      this._listeners[name] = list.filter(function (entry) {
        return entry !== fn;
      });
    }
  };

  SorvantaNotification.prototype.dispatchEvent = function (event) {
    if (event) {
      this._fire(event.type);
    }
    return true;
  };

  // Stays on the page: the desktop notification is the user's to dismiss.
  SorvantaNotification.prototype.close = function () {
    if (!notifications.has(this._id)) {
      return;
    }
    forgetNotification(this._id);
    this._fire("close");
  };

  // Runs before SorvantaNative is defined so the API object can be frozen
  // with its final click handlers.
  function installNotificationShim() {
    try {
      Object.defineProperty(window, "Notification", {
        value: SorvantaNotification,
        configurable: true,
        writable: true,
        enumerable: false,
      });
    } catch (err) {
      window.Notification = SorvantaNotification;
    }
  }

  function lookupNotification(id) {
    return id === undefined || id === null ? undefined : notifications.get(id);
  }

  function notificationClicked(id, route) {
    var found = lookupNotification(id);
    var handled =
      found !== undefined &&
      (typeof found.onclick === "function" || (found._listeners.click || []).length > 0);
    if (handled) {
      found._fire("click");
      return;
    }
    // Without a handler, or after a reload lost the object, the click still
    // takes the user where the notification pointed.
    if (isApp) {
      var path = appRouteOf(route);
      if (path !== null) {
        openInApp(LINK_PREFIX + "/" + path);
      }
    }
  }

  function notificationClosed(id) {
    var found = lookupNotification(id);
    if (found !== undefined) {
      found.close();
    }
  }

  // ---- Link interception ---------------------------------------------------

  function isExternal(url) {
    if (url.protocol === "mailto:") {
      return true;
    }
    if (url.protocol !== "http:" && url.protocol !== "https:") {
      return false;
    }
    if (url.origin === appOrigin || isSorvantaHost(url.hostname)) {
      return false;
    }
    // The checkout is embedded in the shell, so it stays in the window.
    if (
      CHECKOUT_DOMAIN !== "" &&
      (url.hostname === CHECKOUT_DOMAIN || url.hostname.endsWith("." + CHECKOUT_DOMAIN))
    ) {
      return false;
    }
    return true;
  }

  function linkOf(node) {
    for (var el = node; el; el = el.parentNode) {
      if (el.nodeType === 1 && el.localName === "a" && el.hasAttribute("href")) {
        return el;
      }
    }
    return null;
  }

  // The shell would send these links to the system browser anyway; opening
  // them at once keeps the page from navigating away or opening a blank window.
  function installLinkInterception() {
    // Bubbling phase: the web app's router goes first and may claim the click.
    window.addEventListener(
      "click",
      function (event) {
        if (event.defaultPrevented || event.button > 1) {
          return;
        }
        var link = linkOf(event.target);
        if (link === null || link.hasAttribute("download")) {
          return;
        }
        var url;
        try {
          url = new URL(link.getAttribute("href"), location.href);
        } catch (err) {
          return;
        }
        if (!isExternal(url)) {
          return;
        }
        event.preventDefault();
        openExternal(url.href).catch(function (err) {
          console.error("sorvanta: could not open link", err);
        });
      },
      false
    );
  }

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
        invoke("@NAME_QUIT_APP_COMMAND@").catch(function () {});
      },
      true
    );
  }

  // ---- Handshake -----------------------------------------------------------

  // Collects the links the shell received before this page could take them
  // (e.g. the one the program was started with).
  function handshake() {
    try {
      invoke("@NAME_BRIDGE_READY_COMMAND@")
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

  Object.defineProperty(window, NATIVE, {
    value: Object.freeze({
      platform: "desktop",
      os: os,
      version: version,
      notify: notify,
      setUnreadCount: setUnreadCount,
      openExternal: openExternal,
      onDeepLink: onDeepLink,
      "@NAME_DELIVER_ENTRY@": function (url) {
        deliver(url);
      },
      "@NAME_NOTIFICATION_CLICKED_ENTRY@": notificationClicked,
      "@NAME_NOTIFICATION_CLOSED_ENTRY@": notificationClosed,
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
