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
