// What every stand-in page tells the test: where it is and what it sees.
window.report = function (event, extra) {
  var body = Object.assign({
    event: event,
    href: location.href,
    historyLength: history.length,
    hasNative: typeof window.SorvantaNative === "object",
    shell: window.__SORVANTA_SHELL__ || null,
    zoom: window.devicePixelRatio
  }, extra || {});
  return fetch("/report", { method: "POST", body: JSON.stringify(body), keepalive: true });
};

// The shell handles page messages in the order they are sent: once this one is answered, so is
// the handshake the bridge sent when the document started. No page may call the command, so it
// changes nothing.
window.reportShellReady = function (extra) {
  var done = function () { return report("shell-ready", extra); };
  return window.__SHELL_IPC__.invoke("shell_ready_marker", {}).then(done, done);
};
